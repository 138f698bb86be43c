// Entry point; the start-up sequence lives in server/startup.
#include <malloc.h>

#include "server/startup.h"
#include "server/window_step.h"

int main() {
  // Connections and jobs each run on a thread of their own. With glibc's default of an
  // allocator arena per thread (up to eight per core), what one audit frees stays in its
  // thread's arena and the next audit, on another thread, takes fresh memory.
  mallopt(M_ARENA_MAX, 2);
  return ck::server::run_startup(ck::server::desktop_window_step);
}
