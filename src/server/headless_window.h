#pragma once
// The window step for a machine without a display: print the address and keep serving until
// the process is asked to stop.
#include <string>

namespace ck::server {

// Prints the URL the service answers on, then waits until SIGINT or SIGTERM arrives and
// returns. The signals may be delivered to any thread.
void run_headless_window_step(const std::string& host, int port);

}  // namespace ck::server
