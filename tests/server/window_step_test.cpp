// The window step with a fake shell, an injected platform and a fake clock.
#include "server/window_step.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace ck::server {
namespace {

// Keeps the load handlers without running them and notes channel names, so a test can see what the
// window step installed but no page event ever fires.
class FakeWindow : public ShellWindow {
 public:
  void on_page_loaded(std::function<void()> handler) override {
    load_handlers.push_back(std::move(handler));
  }
  std::shared_ptr<PageElement> find_element(const std::string&) override { return nullptr; }
  void evaluate_script(const std::string&) override {}
  void add_message_handler(const std::string& name, MessageHandler) override {
    channels.push_back(name);
  }
  std::vector<std::function<void()>> load_handlers;
  std::vector<std::string> channels;
};

struct CreatedWindow {
  std::string title, url;
  int width, height;
  bool resizable;
};

// The event loop "runs" by moving the shell's fake clock on by the time the window stays open.
class FakeShell : public WindowShell {
 public:
  explicit FakeShell(double open_for) : open_for_(open_for) {}
  std::shared_ptr<ShellWindow> create_window(const std::string& title, const std::string& url,
                                             int width, int height, bool resizable) override {
    created.push_back({title, url, width, height, resizable});
    // The shell keeps a shared reference, so the test can still inspect the window after
    // run_window_step has returned.
    window = std::make_shared<FakeWindow>();
    return window;
  }
  void run_event_loop() override {
    ++loops;
    // No real time passes. Adding open_for_ here makes the window seem to have been open that many
    // seconds when the step next reads the clock.
    clock += open_for_;
  }
  // The fraction .75 exposes rounding: cut to whole seconds the URL carries 1765700000, whereas
  // rounding would give 1765700001.
  double clock = 1765700000.75;
  std::vector<CreatedWindow> created;
  std::shared_ptr<FakeWindow> window;
  int loops = 0;

 private:
  double open_for_;
};

struct Outcome {
  // Held on the heap so the shell keeps its address when the Outcome is moved.
  std::unique_ptr<FakeShell> shell;
  std::string printed;
  std::vector<std::string> opened;
  int interrupt_waits = 0;
};

// Runs the window step once with fakes and gathers what it did. The platform callbacks refer to
// the local outcome, which is sound because they are used during the call and platform does not
// outlive this function.
Outcome run_step(bool macos, double open_for, int port = 8080) {
  Outcome outcome;
  outcome.shell = std::make_unique<FakeShell>(open_for);
  FakeShell& shell = *outcome.shell;
  WindowStepPlatform platform;
  platform.is_macos = macos;
  // Reads the clock that run_event_loop moves on, so the open time the step measures equals
  // open_for.
  platform.now = [&shell] { return shell.clock; };
  platform.open_in_browser = [&outcome](const std::string& url) { outcome.opened.push_back(url); };
  platform.wait_for_interrupt = [&outcome] { ++outcome.interrupt_waits; };
  // Capture starts right before the step and ends right after it, so printed holds the step's own
  // output.
  testing::internal::CaptureStdout();
  run_window_step(shell, "127.0.0.1", port, platform,
                  [](const std::string&) { return std::string("job"); });
  outcome.printed = testing::internal::GetCapturedStdout();
  return outcome;
}

TEST(WindowStep, OpensTheInterfaceWindowWithTheBoundPort) {
  // Port 8081 differs from the helper's default of 8080, so a fixed port in the URL would be
  // noticed.
  Outcome outcome = run_step(false, 120, 8081);
  ASSERT_EQ(outcome.shell->created.size(), 1u);
  const auto& created = outcome.shell->created[0];
  EXPECT_EQ(created.title, "Corvane Kelvo");
  EXPECT_EQ(created.url, "http://127.0.0.1:8081/?v=1765700000");
  EXPECT_EQ(created.width, 1280);
  EXPECT_EQ(created.height, 800);
  EXPECT_TRUE(created.resizable);
  EXPECT_EQ(outcome.shell->loops, 1);
  EXPECT_EQ(outcome.shell->window->load_handlers.size(), 1u) << "the drop bridge is installed";
  EXPECT_EQ(outcome.shell->window->channels, std::vector<std::string>{"corvaneOpen"})
      << "the page can ask the window to open a PDF";
}

TEST(WindowStep, EarlyCloseFallsBackToTheBrowserOnlyOnMacOS) {
  struct Case {
    bool macos;
    double open_for;
    bool fallback;
  };
  // The limit is 30 seconds and excludes the limit itself: on macOS 29.999 still falls back and 30
  // does not. Elsewhere even half a second leads to no fallback.
  const std::vector<Case> cases = {
      {true, 0.5, true},   {true, 29, true},    {true, 29.999, true}, {true, 30, false},
      {true, 3600, false}, {false, 0.5, false}, {false, 29, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "macOS " << c.macos << ", open " << c.open_for << " s");
    Outcome outcome = run_step(c.macos, c.open_for);
    if (c.fallback) {
      EXPECT_EQ(outcome.printed,
                "⚠️  桌面窗口过早关闭，已保留本地服务并打开浏览器 "
                "fallback。\n");
      // The browser gets the URL with the opening second. With 29 seconds open the clock stands at
      // 1765700029.75, so a URL built afresh after closing would end in 1765700029 and fail here.
      EXPECT_EQ(outcome.opened, std::vector<std::string>{"http://127.0.0.1:8080/?v=1765700000"});
      // One wait for the interrupt shows that the step holds on after opening the browser, which
      // keeps the local service available.
      EXPECT_EQ(outcome.interrupt_waits, 1);
    } else {
      EXPECT_EQ(outcome.printed, "");
      EXPECT_TRUE(outcome.opened.empty());
      EXPECT_EQ(outcome.interrupt_waits, 0);
    }
  }
}

TEST(WindowStep, UrlCarriesWholeSeconds) {
  // The fraction is cut off, not rounded: .999 still gives 1700000000. The second check makes sure
  // a whole number is printed as "5", without a decimal point.
  EXPECT_EQ(window_url("127.0.0.1", 8080, 1700000000.999), "http://127.0.0.1:8080/?v=1700000000");
  EXPECT_EQ(window_url("127.0.0.1", 8099, 5.0), "http://127.0.0.1:8099/?v=5");
}

TEST(WindowStep, DesktopNeedsADisplayVariable) {
  struct Case {
    const char* display;
    const char* wayland;
    bool available;
  };
  // Either variable is enough, and an empty value counts the same as an unset one.
  const std::vector<Case> cases = {
      {nullptr, nullptr, false},    {"", "", false},         {":0", nullptr, true},
      {nullptr, "wayland-0", true}, {"", "wayland-0", true},
  };
  const char* saved_display = std::getenv("DISPLAY");
  const char* saved_wayland = std::getenv("WAYLAND_DISPLAY");
  // Copies the values because later setenv calls may invalidate the pointers from getenv. The
  // optional keeps "was unset" apart from "was empty", so the restore at the end is exact.
  std::optional<std::string> keep_display, keep_wayland;
  if (saved_display) keep_display = saved_display;
  if (saved_wayland) keep_wayland = saved_wayland;
  // Null removes the variable while "" sets it to empty, which the cases treat as two different
  // inputs. The environment belongs to the whole process, so later tests would see these values if
  // they were not put back.
  auto set = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const auto& c : cases) {
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    // EXPECT rather than ASSERT, so a failing case does not leave the test before the saved
    // variables are restored.
    EXPECT_EQ(desktop_display_available(), c.available)
        << (c.display ? c.display : "(unset)") << " / " << (c.wayland ? c.wayland : "(unset)");
  }
  set("DISPLAY", keep_display ? keep_display->c_str() : nullptr);
  set("WAYLAND_DISPLAY", keep_wayland ? keep_wayland->c_str() : nullptr);
}

}  // namespace
}  // namespace ck::server
