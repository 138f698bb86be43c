// Entry point: without arguments the app (start-up in server/startup), otherwise the command
// line (server/command_line).
#include <malloc.h>

#include "server/command_line.h"
#include "server/startup.h"
#include "server/window_step.h"

int main(int argc, char** argv) {
  // Connections and jobs each run on a thread of their own. With glibc's default of an
  // allocator arena per thread (up to eight per core), what one audit frees stays in its
  // thread's arena and the next audit, on another thread, takes fresh memory. Even two arenas
  // each kept an audit's worth of free fragments (repeated audits settled 10 MiB above the
  // first); one keeps them flat, for a few percent more processor time where helper threads
  // allocate at once (a library add).
  mallopt(M_ARENA_MAX, 1);
  if (argc <= 1) return ck::server::run_startup(ck::server::desktop_window_step);
  return ck::server::run_command_line(argc, argv);
}
