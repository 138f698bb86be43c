/*
 * Opens a GTK window around a WebKit view and turns the page's DOM events, messages and downloads
 * into calls on C++ handlers. Element lookups and subscriptions hop to the main thread, run a
 * script in an isolated world and wait for its answer. Each subscription gets a number that the
 * page posts back with the event, and that number leads to the stored handler. Closing the window
 * nulls the widget pointers, which later calls test first, and ends the event loop. A page
 * counter, raised on each finished load, keeps elements from an earlier page from being used on a
 * later one.
 */
#include "server/window_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/messages.h"

namespace ck::server {

namespace {

// The shell's own scripts run in an isolated world: they share the page's DOM but none of its
// globals, so the page cannot see or disturb them.
constexpr const char* kShellWorld = "corvane-kelvo-shell";
// Registered only in the shell's world, so just the listeners that subscribe() installs there can
// post to it.
constexpr const char* kMessageChannel = "ckShellEvent";
// Tells the page, before its own scripts run, that a download will ask where to save it and
// report back through window.__corvaneDownloadResult.
constexpr const char* kShellMarkScript = "window.__corvaneShell = 'gtk';";

// True only while the calling thread owns the default context, as it does inside gtk_main. Before
// the loop starts it is false even on the main thread; g_main_context_invoke then acquires the
// context and runs the function in place, so callers still work.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `fn` on the main thread and waits for it.
template <typename Fn>
void run_on_main_thread(Fn&& fn) {
  // Queuing and then waiting here would deadlock, since this is the thread that would have to run
  // the queued call.
  if (on_main_thread()) {
    fn();
    return;
  }
  // Lives on the waiting caller's stack. That works because the caller does not leave before done
  // is set.
  struct Call {
    Fn* fn;
    std::exception_ptr error;
    bool done = false;
    GMutex mutex;
    GCond cond;
  } call{&fn, nullptr, false, {}, {}};
  g_mutex_init(&call.mutex);
  g_cond_init(&call.cond);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        try {
          (*call->fn)();
        } catch (...) {
          // An exception must not unwind through GLib's C frames, so it is carried back and
          // rethrown in the caller's thread.
          call->error = std::current_exception();
        }
        g_mutex_lock(&call->mutex);
        call->done = true;
        g_cond_signal(&call->cond);
        g_mutex_unlock(&call->mutex);
        return G_SOURCE_REMOVE;
      },
      &call);
  // The flag is tested under the lock before waiting, so a call that finished early is not missed
  // and a spurious wakeup just waits again.
  g_mutex_lock(&call.mutex);
  while (!call.done) g_cond_wait(&call.cond, &call.mutex);
  g_mutex_unlock(&call.mutex);
  g_mutex_clear(&call.mutex);
  g_cond_clear(&call.cond);
  if (call.error) std::rethrow_exception(call.error);
}

// Evaluates a script in the shell's world and waits for its value (main thread only); the
// main loop keeps turning meanwhile. Throws with the page's message when the script fails.
core::Json evaluate_in_shell_world(WebKitWebView* view, const std::string& script) {
  // The callback writes into this stack object, so the function must not return before done is
  // set, not even on failure.
  struct Pending {
    bool done = false;
    std::string error;
    std::string json;
  } pending;
  // Other events are dispatched while this waits: a load may finish, a handler may run or the
  // window may close. Callers should not assume that the window's state is the same afterwards.
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), kShellWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          pending->error = error != nullptr ? error->message : messages::kScriptFailed;
          if (error != nullptr) g_error_free(error);
        } else {
          // A value with no JSON form, such as undefined, gives a null pointer here and is
          // reported as JSON null.
          char* text = jsc_value_to_json(value, 0);
          pending->json = text != nullptr ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        pending->done = true;
      },
      &pending);
  while (!pending.done) g_main_context_iteration(nullptr, TRUE);
  if (!pending.error.empty()) throw std::runtime_error(pending.error);
  // Parsing with exceptions off yields a discarded value for bad text, so callers check the type
  // before using the result.
  return core::Json::parse(pending.json, nullptr, false);
}

// A JSON string literal is also a JavaScript one, so quotes and backslashes in the text cannot end
// the literal early. The selector a[title="x"] becomes "a[title=\"x\"]", outer quotes included.
std::string js_string(const std::string& text) { return core::dump_compact(core::Json(text)); }

class GtkShellWindow;

// A handle to an element kept on the page's side: index_ is its place in window.__ckShell.els and
// page_ the load it was found in. The index means nothing for another load, so both travel
// together to GtkShellWindow::subscribe. The weak pointer lets a handle outlive its window without
// keeping it alive.
class GtkPageElement : public PageElement {
 public:
  GtkPageElement(std::weak_ptr<GtkShellWindow> window, int index, unsigned page)
      : window_(std::move(window)), index_(index), page_(page) {}
  void subscribe(const std::string& event_name, bool prevent_default, bool stop_propagation,
                 EventHandler handler) override;

 private:
  std::weak_ptr<GtkShellWindow> window_;
  int index_;
  unsigned page_;
};

// The widgets belong to the main thread; the public operations that may come from elsewhere get
// there through run_on_main_thread or a queued call. The signal handlers receive a raw this, so
// the destructor has to disconnect them. It must be owned by a shared_ptr, because
// weak_from_this() is what queued scripts, launches and downloads hold.
class GtkShellWindow : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(const std::string& title, const std::string& url, int width, int height,
                 bool resizable) {
    // The channel, its signal and the marker script are set up before the view exists, so they are
    // in place when the first page starts loading.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageChannel,
                                                                         kShellWorld);
    g_signal_connect(content, (std::string("script-message-received::") + kMessageChannel).c_str(),
                     G_CALLBACK(&GtkShellWindow::message_received), this);
    WebKitUserScript* mark =
        webkit_user_script_new(kShellMarkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, mark);
    webkit_user_script_unref(mark);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    // The view holds its own reference, so content_ is a borrowed pointer that is good only as
    // long as the view. Methods test view_ before using it.
    g_object_unref(content);
    content_ = content;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window_), resizable);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShellWindow::destroyed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShellWindow::load_changed), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkShellWindow::drag_data_received),
                     this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShellWindow::decide_policy), this);
    // The context can serve several views, which is why download_started compares the download's
    // view with its own.
    context_ = webkit_web_view_get_context(view_);
    g_signal_connect(context_, "download-started", G_CALLBACK(&GtkShellWindow::download_started),
                     this);
    // Set before loading starts, because decide_policy compares the first navigation with it too.
    origin_ = origin_of(url);
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show_all(window_);
  }

  ~GtkShellWindow() override {
    // Once the user has closed the window, destroyed() has nulled window_ and the widgets are
    // gone, so there is nothing left to disconnect or destroy.
    if (window_ != nullptr) {
      // Handlers go before the widget: otherwise gtk_widget_destroy would call destroyed() on a
      // half-destroyed object and quit the main loop.
      g_signal_handlers_disconnect_by_data(window_, this);
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(content_, this);
      // These signals carry the address of their PageChannel as data, not this, so disconnecting
      // by data above does not find them.
      for (const PageChannel& channel : page_channels_) {
        g_signal_handler_disconnect(content_, channel.signal);
      }
      g_signal_handlers_disconnect_by_data(context_, this);
      gtk_widget_destroy(window_);
    }
  }

  void on_page_loaded(std::function<void()> handler) override {
    load_handlers_.push_back(std::move(handler));
  }

  std::shared_ptr<PageElement> find_element(const std::string& selector) override {
    std::shared_ptr<PageElement> element;
    run_on_main_thread([&] {
      if (view_ == nullptr) throw std::runtime_error(messages::kWindowClosed);
      // Keeps the found element in an array on the shell world's own window object and returns its
      // index: 0 for the first lookup on a page, 1 for the next, -1 for no match. A new document
      // starts with a new array. Looking up the same element twice stores it twice.
      std::string script = "(function(){var e=document.querySelector(" + js_string(selector) +
                           ");if(!e)return -1;var s=window.__ckShell||(window.__ckShell={els:[]});"
                           "s.els.push(e);return s.els.length-1;})()";
      core::Json index = evaluate_in_shell_world(view_, script);
      // -1 or a non-integer answer leaves element null, which is how the caller learns that
      // nothing matched. An invalid selector makes the script throw instead, and that arrives as a
      // runtime_error.
      if (!index.is_number_integer() || index.get<int>() < 0) return;
      element = std::make_shared<GtkPageElement>(weak_from_this(), index.get<int>(), page_);
    });
    return element;
  }

  void evaluate_script(const std::string& script) override {
    // Holds the window weakly, since the script may run after the caller has let go of it. If the
    // window is gone or closed by then, the script is dropped silently.
    std::weak_ptr<GtkShellWindow> weak = weak_from_this();
    auto run = [weak, script] {
      auto self = weak.lock();
      if (!self || self->view_ == nullptr) return;
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    };
    if (on_main_thread()) {
      run();
      return;
    }
    // Allocated on the heap because this call returns without waiting. The destroy callback given
    // to GLib frees it once the function has run.
    auto* queued = new std::function<void()>(run);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void add_message_handler(const std::string& name, MessageHandler handler) override {
    run_on_main_thread([&] {
      if (view_ == nullptr) throw std::runtime_error(messages::kWindowClosed);
      // In the page's own world, where its scripts can reach it.
      webkit_user_content_manager_register_script_message_handler(content_, name.c_str());
      // The channel is stored first so that the signal can take its address, and the connection id
      // is filled in afterwards for the destructor.
      auto& channel = page_channels_.emplace_back(PageChannel{std::move(handler), 0});
      channel.signal =
          g_signal_connect(content_, ("script-message-received::" + name).c_str(),
                           G_CALLBACK(&GtkShellWindow::page_message_received), &channel);
    });
  }

  void open_with_default_app(const std::string& path, LaunchDone done) override {
    run_on_main_thread([&] {
      struct Launch {
        std::weak_ptr<GtkShellWindow> window;
        LaunchDone done;
      };
      // Owned by the completion callback, which takes it into a unique_ptr and so frees it on each
      // of its return paths.
      auto* launch = new Launch{weak_from_this(), std::move(done)};
      GFile* file = g_file_new_for_path(path.c_str());
      gchar* uri = g_file_get_uri(file);
      g_object_unref(file);
      GdkAppLaunchContext* context =
          window_ != nullptr ? gdk_display_get_app_launch_context(gtk_widget_get_display(window_))
                             : nullptr;
      g_app_info_launch_default_for_uri_async(
          uri, context != nullptr ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
          [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
            GError* error = nullptr;
            const bool opened = g_app_info_launch_default_for_uri_finish(result, &error);
            std::string reason;
            // An empty reason means success to the caller, so a failure without a GError still
            // gets a fallback text.
            if (!opened) reason = error != nullptr ? error->message : messages::kOpenUnknownReason;
            if (error != nullptr) g_error_free(error);
            auto self = launch->window.lock();
            if (!self || self->view_ == nullptr) return;
            report_failure(messages::kPageEventHandler, [&] { launch->done(reason); });
          },
          launch);
      if (context != nullptr) g_object_unref(context);
      g_free(uri);
    });
  }

  void subscribe(int index, unsigned page, const std::string& event_name, bool prevent_default,
                 bool stop_propagation, PageElement::EventHandler handler) {
    run_on_main_thread([&] {
      if (view_ == nullptr) throw std::runtime_error(messages::kWindowClosed);
      // An index from an earlier load could point at a different element now. An element found
      // while page_ was 1 is refused once a reload has made it 2.
      if (page != page_) throw std::runtime_error(messages::kPageReloaded);
      int id = next_subscription_++;
      // The listener copies only plain fields, because an event object cannot be posted. Files
      // shrink to name, size and type, and message_received adds their paths later. A missing
      // element throws in the page, so evaluate_in_shell_world raises it here and no handler is
      // stored.
      std::string script =
          "(function(){var s=window.__ckShell,e=s&&s.els[" + std::to_string(index) +
          "];if(!e)throw new Error('element is gone');e.addEventListener(" + js_string(event_name) +
          ",function(ev){" + (prevent_default ? "ev.preventDefault();" : "") +
          (stop_propagation ? "ev.stopPropagation();" : "") +
          "var o={type:ev.type},dt=ev.dataTransfer;if(dt){var f=[],l=dt.files||[];"
          "for(var i=0;i<l.length;i++)f.push({name:l[i].name,size:l[i].size,type:l[i].type});"
          "o.dataTransfer={files:f};}window.webkit.messageHandlers." +
          kMessageChannel + ".postMessage(JSON.stringify({id:" + std::to_string(id) +
          ",event:o}));});return true;})()";
      evaluate_in_shell_world(view_, script);
      // Stored only after the page has accepted the listener. An id used up by a failed attempt is
      // simply skipped.
      subscriptions_[id] = std::move(handler);
    });
  }

 private:
  static void destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Null pointers tell the remaining methods that the window is closed, while the object itself
    // lives on as long as someone holds it.
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->subscriptions_.clear();
    gtk_main_quit();
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* self = static_cast<GtkShellWindow*>(data);
    // Raised before the handlers run, so the elements they look up carry the new number. The old
    // page's listeners went with its document, so their handlers are dropped as well.
    ++self->page_;
    self->subscriptions_.clear();
    // A copy, because a handler that looks up elements lets the main loop turn, and one may also
    // register another load handler.
    auto handlers = self->load_handlers_;
    for (auto& handler : handlers) report_failure(messages::kPageLoadHandler, handler);
  }

  // The window shows the interface and nothing else: a dropped file or an outside link must not
  // replace it. Web links and new windows open in the user's default browser instead.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* self = static_cast<GtkShellWindow*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = target != nullptr ? target : "";
    bool own_page = uri.rfind(self->origin_ + "/", 0) == 0 || uri == self->origin_ ||
                    uri.rfind("blob:" + self->origin_ + "/", 0) == 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_page) return FALSE;
    // Reached by foreign targets and by new windows, even those on the page's own origin. Only
    // http and https go on to the browser; other schemes, such as file:, are just ignored.
    webkit_policy_decision_ignore(decision);
    if (self->window_ != nullptr &&
        (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0)) {
      gtk_show_uri_on_window(GTK_WINDOW(self->window_), uri.c_str(), GDK_CURRENT_TIME, nullptr);
    }
    return TRUE;
  }

  // A download (the report's JSON export) asks where to save it; the page then hears where it
  // went, or that it was cancelled or failed.
  struct DownloadState {
    std::weak_ptr<GtkShellWindow> window;
    std::string name;
    std::string outcome;  // "" while running, then "cancelled" or "failed"
    std::string error;
  };

  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (webkit_download_get_web_view(download) != self->view_) return;
    // Attached to the download object, which deletes it when finalized, so the state outlives the
    // window if need be and the three signal handlers can share it.
    auto* state = new DownloadState{self->weak_from_this(), "", "", ""};
    g_object_set_data_full(G_OBJECT(download), "ck-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(&GtkShellWindow::decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(&GtkShellWindow::download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(&GtkShellWindow::download_finished), state);
  }

  static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    state->name = suggested != nullptr ? suggested : "";
    auto self = state->window.lock();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        messages::kSaveReportTitle, self && self->window_ ? GTK_WINDOW(self->window_) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, messages::kSave, messages::kCancel);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_current_name(files, state->name.c_str());
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (folder == nullptr || !g_file_test(folder, G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
    gtk_file_chooser_set_current_folder(files, folder);
    gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    gchar* uri = answer == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(files) : nullptr;
    g_object_unref(chooser);
    if (uri == nullptr) {
      // Recorded before the cancel, so that the later "finished" handler reports a cancellation
      // and not a saved file.
      state->outcome = "cancelled";
      webkit_download_cancel(download);
      return TRUE;
    }
    // The chooser has already asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }

  static void download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      state->outcome = "cancelled";
    } else {
      state->outcome = "failed";
      state->error = error != nullptr ? error->message : "";
    }
  }

  // WebKit emits "finished" after "failed" as well, so this single place reports all three
  // outcomes. An outcome still empty here means the file was saved. The page gets status and name,
  // plus path when saved or error when there is a message.
  static void download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    auto self = state->window.lock();
    if (!self) return;
    core::Json result = {{"status", state->outcome.empty() ? "saved" : state->outcome},
                         {"name", state->name}};
    if (state->outcome.empty()) {
      const char* destination = webkit_download_get_destination(download);
      std::string path = destination != nullptr ? destination : "";
      // Turns a file URI into a readable path. If the destination is not such a URI, the
      // conversion gives null and the text is passed on unchanged.
      gchar* local = g_filename_from_uri(path.c_str(), nullptr, nullptr);
      if (local != nullptr) {
        gchar* shown = g_filename_display_name(local);
        path = shown;
        g_free(shown);
        g_free(local);
      }
      result["path"] = path;
    }
    if (!state->error.empty()) result["error"] = state->error;
    // Runs in the page's own world, where the callback is defined; a page without it ignores the
    // result. The JSON text is used directly as a JavaScript object literal.
    self->evaluate_script("window.__corvaneDownloadResult && window.__corvaneDownloadResult(" +
                          core::dump_compact(result) + ")");
  }

  // "scheme://host:port" of a URL.
  static std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    auto path_start = url.find('/', scheme_end + 3);
    return path_start == std::string::npos ? url : url.substr(0, path_start);
  }

  // WebKit gives the page a dropped file's name but not its path: the full paths come from the
  // drag's own URI list, which arrives before the page sees the drop.
  static void drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                 guint, guint, gpointer self_data) {
    auto* self = static_cast<GtkShellWindow*>(self_data);
    // Cleared first, so a drag without URIs does not inherit the paths of the one before. Entries
    // that are not local files, such as web links, are skipped.
    self->dropped_paths_.clear();
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
      if (path != nullptr) self->dropped_paths_.emplace_back(path);
      g_free(path);
    }
    g_strfreev(uris);
  }

  static void message_received(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // The shell's listener posts text it has already serialised, so the value is read as a string.
    // Page channels carry objects and are converted to JSON instead.
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    core::Json message = core::Json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer())
      return;
    auto found = self->subscriptions_.find(message["id"].get<int>());
    // Ids are not reused, so a late event from a replaced page finds no entry and is dropped.
    if (found == self->subscriptions_.end()) return;
    core::Json event = message.value("event", core::Json::object());
    self->attach_dropped_paths(event);
    // Copied because the handler may let the main loop turn, and a load finishing then clears
    // subscriptions_ while the handler is still running.
    auto handler = found->second;
    report_failure(messages::kPageEventHandler, [&] { handler(event); });
  }

  static void page_message_received(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
    auto* channel = static_cast<PageChannel*>(data);
    char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    // A value that is not valid JSON arrives at the handler as a discarded Json, so handlers have
    // to check what they get.
    core::Json message = core::Json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    auto handler = channel->handler;
    report_failure(messages::kPageEventHandler, [&] { handler(message); });
  }

  // Gives each dropped file the path of the first unused URI whose last component is its name.
  // WebKitGTK often hands the page a file drag as a bare URI list with no files at all; the
  // files are then the local files of the drag itself.
  void attach_dropped_paths(core::Json& event) {
    if (!event.contains("dataTransfer")) return;
    auto& files = event["dataTransfer"]["files"];
    if (!files.is_array() || files.empty()) {
      files = core::Json::array();
      for (const auto& path : dropped_paths_) {
        files.push_back({{"name", base_name(path)}, {kDroppedFilePathKey, path}});
      }
    } else {
      // Marks paths already given out, so equal names get different paths: with /a/x.txt and
      // /b/x.txt dropped, the first x.txt gets /a/x.txt and the second /b/x.txt. A file with no
      // matching path is left without the key.
      std::vector<bool> used(dropped_paths_.size(), false);
      for (auto& file : files) {
        // Anything that is not an object gets an empty name, which matches no path because
        // g_path_get_basename does not return an empty string. It is therefore not indexed below.
        std::string name = file.is_object() ? file.value("name", "") : "";
        for (std::size_t i = 0; i < dropped_paths_.size(); ++i) {
          if (used[i] || base_name(dropped_paths_[i]) != name) continue;
          file[kDroppedFilePathKey] = dropped_paths_[i];
          used[i] = true;
          break;
        }
      }
    }
    // Used up by the first event that has a dataTransfer, so old paths do not show up in a later
    // one.
    dropped_paths_.clear();
  }

  static std::string base_name(const std::string& path) {
    // Ignores a trailing slash, so a dropped folder /home/docs/ still gives docs.
    gchar* base = g_path_get_basename(path.c_str());
    std::string name = base;
    g_free(base);
    return name;
  }

  // Handlers run inside GTK callbacks, where nothing may be thrown.
  template <typename Fn>
  static void report_failure(const char* what, Fn&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::cerr << what << messages::kHandlerFailed << e.what() << std::endl;
    }
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::function<void()>> load_handlers_;
  std::map<int, PageElement::EventHandler> subscriptions_;
  // Channels the page posts to; a list, so that the signals' data stays where it is.
  struct PageChannel {
    MessageHandler handler;
    gulong signal;
  };
  std::list<PageChannel> page_channels_;
  std::vector<std::string> dropped_paths_;
  std::string origin_;
  // Number of finished loads; elements remember the value from their lookup.
  unsigned page_ = 0;
  // Not reset on a new page, which keeps each id unique for the window's lifetime.
  int next_subscription_ = 0;
};

void GtkPageElement::subscribe(const std::string& event_name, bool prevent_default,
                               bool stop_propagation, EventHandler handler) {
  auto window = window_.lock();
  if (!window) throw std::runtime_error(messages::kWindowClosed);
  window->subscribe(index_, page_, event_name, prevent_default, stop_propagation,
                    std::move(handler));
}

// Keeps a shared reference to every window it creates, so a window object stays alive until the
// shell goes, even if the caller drops its pointer.
class GtkWindowShell : public WindowShell {
 public:
  std::shared_ptr<ShellWindow> create_window(const std::string& title, const std::string& url,
                                             int width, int height, bool resizable) override {
    auto window = std::make_shared<GtkShellWindow>(title, url, width, height, resizable);
    windows_.push_back(window);
    return window;
  }

  // Returns when destroyed() calls gtk_main_quit, so closing any one window ends the loop.
  void run_event_loop() override { gtk_main(); }

 private:
  std::vector<std::shared_ptr<GtkShellWindow>> windows_;
};

}  // namespace

std::unique_ptr<WindowShell> make_gtk_window_shell() {
  // The checking variant returns false when no display can be opened, where gtk_init would end the
  // process. The caller gets the null pointer and can go on without a window.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkWindowShell>();
}

}  // namespace ck::server
