#pragma once
// The start-up sequence of the program.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audit/workspace.h"
#include "libraries/services.h"
#include "runtime/settings.h"
#include "server/drop_bridge.h"
#include "server/open_bridge.h"

namespace ck::server {

// The window step: shows the interface served at host:port and returns when the user is done
// with it (the window closed, or the process was asked to stop). A file dropped onto the
// window starts its job through start_job; an evidence PDF the page asks the window to open is
// found through resolve_pdf.
using WindowStep =
    std::function<void(const std::string& host, int port, const StartLocalFileJob& start_job,
                       const ResolveEvidencePdf& resolve_pdf)>;

// Working directory, Zotero banner, the services, port, serve thread, window step; then the
// listening socket is closed, running jobs are asked to stop, open connections are ended, and
// every connection and job thread has ended before it returns. Returns the process's exit
// status: 0 after the window step, 1 when start-up fails.
int run_startup(const WindowStep& window_step);

// The program's settings, with the working directory moved to its resource folder; nothing
// when either fails (the reason is printed on standard error).
std::optional<runtime::Settings> enter_resource_folder();

// What every run of the program audits with: the services and the audit workspace, connected.
// The app and the command line both build theirs here.
struct ProgramServices {
  explicit ProgramServices(runtime::Settings settings);
  // The job threads use the workspace: they end before it goes.
  ~ProgramServices();
  ProgramServices(const ProgramServices&) = delete;
  ProgramServices& operator=(const ProgramServices&) = delete;

  libraries::Services services;
  audit::Workspace workspace;
};

// A start-up line on standard output, flushed at once so that a pipe reader sees it.
void print_line(std::string_view line);

}  // namespace ck::server
