/*
 * Turns a page message into an opened PDF and one reported outcome. The installed handler passes
 * each message to on_open_message, which checks its fields, asks the resolver for a path and hands
 * that to the window's opener. Every refusal, failed lookup and launch result goes back through
 * tell_page.
 */
#include "server/open_bridge.h"

#include <charconv>
#include <exception>

#include "server/messages.h"

namespace ck::server {

namespace {

void tell_page(ShellWindow& window, const core::Json& outcome) {
  // The && guard makes the script do nothing on a page that has not defined the callback.
  window.evaluate_script("window.__corvaneOpenResult && window.__corvaneOpenResult(" +
                         core::dump_compact(outcome) + ")");
}

void tell_failure(ShellWindow& window, const std::string& error) {
  tell_page(window, core::Json{{"ok", false}, {"error", error}});
}

// The point as the page sends it: a whole number, or its digits as text (a query parameter).
std::optional<long long> point_of(const core::Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  long long point = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), point);
  // Parsing must consume the whole text: "12" gives 12, while "12a" stops at "a" and is refused,
  // as are "", "+1" and a number too large for long long.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return point;
}

}  // namespace

void install_open_bridge(const std::shared_ptr<ShellWindow>& window, ResolveEvidencePdf resolve) {
  // The window owns its handlers, so they hold it weakly.
  std::weak_ptr<ShellWindow> weak = window;
  window->add_message_handler(kOpenChannel,
                              [weak, resolve = std::move(resolve)](const core::Json& message) {
                                // The locked pointer keeps the window alive for the whole call; a
                                // message arriving after the window is gone is dropped.
                                if (auto window = weak.lock()) {
                                  on_open_message(*window, message, resolve);
                                }
                              });
}

void on_open_message(ShellWindow& window, const core::Json& message,
                     const ResolveEvidencePdf& resolve) {
  if (!message.is_object()) return tell_failure(window, messages::kOpenBadRequest);
  const auto job = message.find("job");
  const auto point = message.find("point");
  const auto file = message.find("file");
  // Each end() test must come before the dereference beside it. A missing or null file is
  // accepted, but one of another type is refused.
  if (job == message.end() || !job->is_string() || job->get_ref<const std::string&>().empty() ||
      point == message.end() || !point_of(*point) ||
      (file != message.end() && !file->is_null() && !file->is_string())) {
    return tell_failure(window, messages::kOpenBadRequest);
  }
  std::optional<std::string> name;
  // An empty file name counts as none, so the resolver sees nothing rather than "".
  if (file != message.end() && file->is_string() && !file->get_ref<const std::string&>().empty()) {
    name = file->get<std::string>();
  }
  std::optional<std::filesystem::path> pdf;
  try {
    // A missing resolver or one that throws ends up as "not found", so the page still gets an
    // answer.
    pdf = resolve ? resolve(job->get<std::string>(), *point_of(*point), name) : std::nullopt;
  } catch (const std::exception&) {
    pdf.reset();
  }
  if (!pdf) return tell_failure(window, messages::kOpenNotFound);
  const std::string shown = name.value_or(pdf->filename().string());
  window.open_with_default_app(pdf->string(), [&window, shown](const std::string& error) {
    if (error.empty()) {
      tell_page(window, core::Json{{"ok", true}, {"name", shown}});
    } else {
      tell_failure(window, messages::kOpenLaunchFailed + error);
    }
  });
}

}  // namespace ck::server
