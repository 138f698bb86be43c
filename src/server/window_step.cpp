/*
 * Shows the interface in a desktop window and blocks until that step is over, or hands over to the
 * headless step when there is no display or no shell. run_window_step times the event loop and,
 * after an early close on macOS, opens the same URL in the browser and waits for SIGINT. The
 * signal handler and that wait share interrupt_pipe, which has to exist before the handler is
 * installed.
 */
#include "server/window_step.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "core/time_format.h"
#include "server/headless_window.h"
#include "server/messages.h"

extern char** environ;

namespace ck::server {

namespace {

// Runs `open URL` and waits for it; a missing command or a failure is ignored.
void open_with_system_command(const std::string& url) {
  std::string program = "open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "open", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  // A signal can interrupt waitpid before the child ends; retrying on EINTR still reaps it, while
  // another error ends the loop.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// SIGINT may reach any thread, so its handler only writes to a pipe that the waiting thread
// polls, an hour at a time.
int interrupt_pipe[2] = {-1, -1};

void note_interrupt(int) {
  char byte = 1;
  [[maybe_unused]] auto written = write(interrupt_pipe[1], &byte, 1);
}

void wait_for_keyboard_interrupt() {
  if (pipe(interrupt_pipe) != 0) return;
  // With a full pipe a blocking write would hang inside the handler; here it fails at once, and
  // the bytes already queued are enough to wake the poll.
  fcntl(interrupt_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  pollfd waiting{interrupt_pipe[0], POLLIN, 0};
  // A timeout returns 0 and a call broken off by the signal returns -1 with revents still 0, so
  // both go round again; the next poll then finds the handler's byte.
  while (poll(&waiting, 1, 3600 * 1000) == 0 || (waiting.revents & POLLIN) == 0) {
  }
}

}  // namespace

WindowStepPlatform native_window_platform() {
  WindowStepPlatform platform;
#ifdef __APPLE__
  platform.is_macos = true;
#endif
  platform.now = core::now_unix;
  platform.open_in_browser = open_with_system_command;
  platform.wait_for_interrupt = wait_for_keyboard_interrupt;
  return platform;
}

// The fraction is cut, not rounded: 1700000000.9 gives v=1700000000.
std::string window_url(const std::string& host, int port, double now_seconds) {
  long long seconds = static_cast<long long>(std::trunc(now_seconds));
  return "http://" + host + ":" + std::to_string(port) + "/?v=" + std::to_string(seconds);
}

void run_window_step(WindowShell& shell, const std::string& host, int port,
                     const WindowStepPlatform& platform, StartLocalFileJob start_job,
                     ResolveEvidencePdf resolve_pdf) {
  std::string url = window_url(host, port, platform.now());
  auto window = shell.create_window("Corvane Kelvo", url, 1280, 800, true);
  install_native_drop_bridge(window, std::move(start_job));
  install_open_bridge(window, std::move(resolve_pdf));
  double opened_at = platform.now();
  shell.run_event_loop();
  double open_for = platform.now() - opened_at;
  // 29.9 seconds open counts as early, 30.0 does not.
  if (open_for < kEarlyCloseSeconds && platform.is_macos) {
    std::cout << messages::kWindowClosedEarly << std::endl;
    platform.open_in_browser(url);
    platform.wait_for_interrupt();
  }
}

bool desktop_display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

void choose_window_step(const std::string& host, int port, const WindowShellFactory& factory,
                        const StartLocalFileJob& start_job, const ResolveEvidencePdf& resolve_pdf) {
  std::unique_ptr<WindowShell> shell;
  // An empty factory is not called, and one that returns null leads to the headless step just like
  // a missing display.
  if (factory && desktop_display_available()) shell = factory();
  if (!shell) {
    run_headless_window_step(host, port);
    return;
  }
  run_window_step(*shell, host, port, native_window_platform(), start_job, resolve_pdf);
}

}  // namespace ck::server
