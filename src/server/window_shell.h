#pragma once
// The window shell: a native window hosting a web view, seen through the few operations the
// window step and the drop bridge need. The GTK/WebKitGTK shell implements it in
// window_gtk.cpp; tests use a fake.
#include <functional>
#include <memory>
#include <string>

#include "core/json_style.h"

namespace ck::server {

// The key under which the shell attaches a dropped file's full local path to each file
// object of a drop event ({"dataTransfer": {"files": [{"name": ..., "fullPath": ...}]}}).
inline constexpr const char* kDroppedFilePathKey = "fullPath";

// A page element found by a CSS selector. It belongs to the page that was loaded when it was
// looked up; after a reload it refers to nothing and its subscriptions are gone.
class PageElement {
 public:
  using EventHandler = std::function<void(const core::Json& event)>;
  virtual ~PageElement() = default;

  // Calls `handler` with the event as an object for every `event_name` event on the element.
  // Throws std::runtime_error when the subscription cannot be made.
  virtual void subscribe(const std::string& event_name, bool prevent_default, bool stop_propagation,
                         EventHandler handler) = 0;
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;

  // Calls `handler` after every completed page load, on the shell's event thread.
  virtual void on_page_loaded(std::function<void()> handler) = 0;
  // The first element matching `selector`, or nullptr when the page has none. Throws
  // std::runtime_error when the page cannot be asked.
  virtual std::shared_ptr<PageElement> find_element(const std::string& selector) = 0;
  // Runs `script` in the page; its result is not used. Safe to call from any thread.
  virtual void evaluate_script(const std::string& script) = 0;

  using MessageHandler = std::function<void(const core::Json& message)>;
  // Lets the page's own scripts post to window.webkit.messageHandlers.<name>; `handler` gets
  // each message (a posted object as JSON) on the shell's event thread. Call it before the page
  // loads. A shell without page messages ignores it.
  virtual void add_message_handler(const std::string& /*name*/, MessageHandler /*handler*/) {}

  // Opens a local file in the desktop's default application for its type, without waiting for
  // it; `done` later gets "" or the reason it failed, on the shell's event thread, unless the
  // window has gone by then. A shell that cannot says so at once.
  using LaunchDone = std::function<void(const std::string& error)>;
  virtual void open_with_default_app(const std::string& /*path*/, LaunchDone done) {
    done("no desktop");
  }
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual std::shared_ptr<ShellWindow> create_window(const std::string& title,
                                                     const std::string& url, int width, int height,
                                                     bool resizable) = 0;
  // Runs on the main thread until the window has been closed.
  virtual void run_event_loop() = 0;
};

}  // namespace ck::server
