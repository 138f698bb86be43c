#pragma once
// The start-up sequence of the program.
#include <functional>
#include <string>
#include <string_view>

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

// A start-up line on standard output, flushed at once so that a pipe reader sees it.
void print_line(std::string_view line);

}  // namespace ck::server
