// Entry point; the start-up sequence lives in server/startup.
#include <cstdio>
#include <cstdlib>

#include "server/startup.h"
#include "server/window_step.h"

int main() {
  const int status = ck::server::run_startup(ck::server::desktop_window_step);
  std::fflush(nullptr);
  // Connection and job threads may still be running: end without running static destructors
  // underneath them.
  std::_Exit(status);
}
