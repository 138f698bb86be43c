#pragma once
// The window step of start-up: shows the interface in a desktop window on the main thread and
// returns when the window has closed (on macOS, after an early close, only once the browser
// fallback's wait has been interrupted).
#include <functional>
#include <memory>
#include <string>

#include "server/drop_bridge.h"
#include "server/open_bridge.h"
#include "server/window_shell.h"
#ifdef CK_HAVE_GTK_WINDOW
#include "server/window_gtk.h"
#endif

namespace ck::server {

// What the step needs from the platform, injected so that tests choose the platform and clock.
struct WindowStepPlatform {
  bool is_macos = false;
  std::function<double()> now;                                  // Unix seconds
  std::function<void(const std::string& url)> open_in_browser;  // `open URL`, waited for
  std::function<void()> wait_for_interrupt;                     // returns after SIGINT
};

// The platform this program runs on, with the real clock, `open` and interrupt wait.
WindowStepPlatform native_window_platform();

// "http://{host}:{port}/?v={whole seconds}"
std::string window_url(const std::string& host, int port, double now_seconds);

// A window closed this soon (seconds, strictly less) counts as closed too early on macOS.
inline constexpr double kEarlyCloseSeconds = 30.0;

// The page's drops start jobs through start_job; its "open in the system's viewer" finds the
// file through resolve_pdf (none: the page is told the file cannot be found).
void run_window_step(WindowShell& shell, const std::string& host, int port,
                     const WindowStepPlatform& platform, StartLocalFileJob start_job,
                     ResolveEvidencePdf resolve_pdf = nullptr);

// Makes the desktop window shell, or nullptr when it cannot start (no usable display).
using WindowShellFactory = std::function<std::unique_ptr<WindowShell>()>;

// True when a desktop session is reachable: DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool desktop_display_available();

// The step start-up runs: the desktop window when a display and a shell are available (the
// factory is empty in builds without one), otherwise the headless step.
void choose_window_step(const std::string& host, int port, const WindowShellFactory& factory,
                        const StartLocalFileJob& start_job,
                        const ResolveEvidencePdf& resolve_pdf = nullptr);

// The window step that start-up is given. It sees whether this program was built with the GTK
// shell (CK_HAVE_GTK_WINDOW comes with the ck_window library), hence internal linkage.
static inline void desktop_window_step(const std::string& host, int port,
                                       const StartLocalFileJob& start_job,
                                       const ResolveEvidencePdf& resolve_pdf) {
#ifdef CK_HAVE_GTK_WINDOW
  choose_window_step(
      host, port, [] { return make_gtk_window_shell(); }, start_job, resolve_pdf);
#else
  choose_window_step(host, port, nullptr, start_job, resolve_pdf);
#endif
}

}  // namespace ck::server
