#pragma once
// The native file-drop bridge: a file dropped onto the page's drop zone is read from disk by a
// dropped-file job, and the page is told which job to follow.
#include <functional>
#include <memory>
#include <string>

#include "core/json_style.h"
#include "server/window_shell.h"

namespace ck::server {

// Starts the analysis job of a local file and returns its id (start_local_file_job in
// production; tests inject their own).
using StartLocalFileJob = std::function<std::string(const std::string& file_path)>;

// Subscribes on_loaded to the window's page-loaded event; returns at once.
void install_native_drop_bridge(const std::shared_ptr<ShellWindow>& window,
                                StartLocalFileJob start_job);

// After each page load: subscribes on_drop to the "drop" event of "#dropZone", with
// prevent-default and stop-propagation. A failure is printed and the page goes on without it.
void on_loaded(const std::shared_ptr<ShellWindow>& window, const StartLocalFileJob& start_job);

// One drop: starts a job for the first dropped file that carries a full path and tells the
// page through window.__corvaneNativeDropJob, or window.__corvaneNativeDropError on failure.
void on_drop(ShellWindow& window, const core::Json& event, const StartLocalFileJob& start_job);

}  // namespace ck::server
