/*
 * Turns a file dropped on the page into a native job and answers by running script in the page.
 * Control passes through three steps: the page-loaded handler calls on_loaded, which subscribes to
 * the drop zone, and that subscription calls on_drop. The handlers hold the window weakly and do
 * nothing once it is gone. The page functions are tested with && before the call, so a page that
 * lacks them ignores the answer.
 */
#include "server/drop_bridge.h"

#include <exception>
#include <iostream>
#include <string_view>

#include "server/messages.h"

namespace ck::server {

namespace {

// The message lands between single quotes without escaping, so kDropWithoutPath must hold no
// single quote, backslash or line break.
constexpr std::string_view kNoPathScriptHead =
    "window.__corvaneNativeDropError && window.__corvaneNativeDropError('";
constexpr std::string_view kNoPathScriptTail = "')";

// The files list of a drop event; anything missing or of the wrong shape is no file.
core::Json dropped_files(const core::Json& event) {
  // An empty array gives the loop in on_drop nothing to visit, so a malformed event ends in the
  // same page message as a drop without a path.
  if (!event.is_object()) return core::Json::array();
  auto transfer = event.find("dataTransfer");
  if (transfer == event.end() || !transfer->is_object()) return core::Json::array();
  auto files = transfer->find("files");
  if (files == transfer->end() || !files->is_array()) return core::Json::array();
  return *files;
}

std::string attached_path(const core::Json& file) {
  if (!file.is_object()) return "";
  auto path = file.find(kDroppedFilePathKey);
  if (path == file.end() || !path->is_string()) return "";
  return path->get<std::string>();
}

// The last component of the path, a trailing "/" ignored.
std::string path_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/tmp/docs/" gives "docs" and "paper.pdf" gives itself; "/" alone gives an empty name.
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void install_native_drop_bridge(const std::shared_ptr<ShellWindow>& window,
                                StartLocalFileJob start_job) {
  // The window owns its handlers, so they hold it weakly.
  std::weak_ptr<ShellWindow> weak = window;
  // The handler keeps its own start_job and on_loaded copies it into each subscription, so a
  // reloaded page still has one to use.
  window->on_page_loaded([weak, start_job = std::move(start_job)] {
    if (auto window = weak.lock()) on_loaded(window, start_job);
  });
}

void on_loaded(const std::shared_ptr<ShellWindow>& window, const StartLocalFileJob& start_job) {
  try {
    auto zone = window->find_element("#dropZone");
    if (!zone) return;
    std::weak_ptr<ShellWindow> weak = window;
    zone->subscribe("drop", true, true, [weak, start_job](const core::Json& event) {
      if (auto window = weak.lock()) on_drop(*window, event, start_job);
    });
  } catch (const std::exception& e) {
    std::cout << messages::kDropBridgeFailed << e.what() << std::endl;
  }
}

void on_drop(ShellWindow& window, const core::Json& event, const StartLocalFileJob& start_job) {
  std::string path;
  for (const auto& file : dropped_files(event)) {
    path = attached_path(file);
    if (!path.empty()) break;
  }
  if (path.empty()) {
    window.evaluate_script(std::string(kNoPathScriptHead) + messages::kDropWithoutPath +
                           std::string(kNoPathScriptTail));
    return;
  }
  try {
    std::string job_id = start_job(path);
    // JSON is also a JavaScript expression, so quotes and backslashes in a file name arrive
    // escaped.
    core::Json payload = {{"job_id", job_id}, {"name", path_name(path)}};
    window.evaluate_script("window.__corvaneNativeDropJob && window.__corvaneNativeDropJob(" +
                           core::dump_compact(payload) + ")");
  } catch (const std::exception& e) {
    window.evaluate_script("window.__corvaneNativeDropError && window.__corvaneNativeDropError(" +
                           core::dump_compact(core::Json(e.what())) + ")");
  }
}

}  // namespace ck::server
