#include "server/headless_window.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "server/messages.h"
#include "server/startup.h"

namespace ck::server {

namespace {

// Written by the signal handler, read by the waiting step: the only thing a handler may
// safely do is write a byte.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void run_headless_window_step(const std::string& host, int port) {
  if (stop_pipe[0] < 0 && ::pipe(stop_pipe) != 0) stop_pipe[0] = stop_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the read below returns on the signal, so the wake-up is seen even where the
  // handler's run is put off until the interrupted call returns (as under ThreadSanitizer).
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  print_line(messages::kServiceReadyHead + host + ":" + std::to_string(port) + "/");
  print_line(messages::kHeadlessHint);

  if (stop_pipe[0] < 0) {
    pause();  // without the pipe, wait for the handler to have run
    return;
  }
  char byte = 0;
  while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace ck::server
