// Entry point: without arguments the app (start-up in server/startup), otherwise the command
// line (server/command_line).
#include <malloc.h>

#include "server/command_line.h"
#include "server/startup.h"
#include "server/window_step.h"

int main(int argc, char** argv) {
  // Connections and jobs each run on a thread of their own. With glibc's default of an
  // allocator arena per thread (up to eight per core), what one audit frees stays in its
  // thread's arena and the next audit, on another thread, takes fresh memory. With two, audits
  // on new threads alternated between the arenas and each kept the other's free fragments
  // (about 10 MiB); job threads are now kept for the next job (runtime/job_runner.h), so
  // repeated audits reuse one arena's places. One arena made helper threads wait for each
  // other's allocations (the command line's 40 audits took 2.0 s instead of 1.5 s).
  mallopt(M_ARENA_MAX, 2);
  if (argc <= 1) return ck::server::run_startup(ck::server::desktop_window_step);
  return ck::server::run_command_line(argc, argv);
}
