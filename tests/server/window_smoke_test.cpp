// The real desktop window under Xvfb: the installed program opens its window, the page loads,
// and the process ends by itself once the window is closed.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/blackbox.h"

// After gtest and the harness: Xlib defines macros such as None that clash with their names.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a program with its output sent to two files and returns its process id, or -1. The child
// gets exactly the variables in env, while the program itself is looked up through the caller's
// PATH. The caller must reap the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& out, const fs::path& err, const fs::path& cwd) {
  std::vector<char*> args, envp;
  // The arrays borrow the strings' buffers, so argv and env must stay unchanged until the spawn
  // call returns. The cast only satisfies the C signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // Both arrays need a closing null pointer, since the call takes no lengths.
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the child in the order they were added, so out and err are opened before the
  // change of directory; relative paths would start from the caller's directory, not from cwd.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number instead of setting errno, and pid holds a usable value
  // only when that number is 0.
  return rc == 0 ? pid : -1;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls every 100 ms until pred holds or the limit passes. The last call after the loop catches a
// condition that became true during the final sleep. The limit does not interrupt a pred that is
// itself slow.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

// The few Xlib calls the test needs, taken from the library GTK has already loaded, so the test
// needs no link flags of its own.
struct Xlib {
  // Must stay the first member: members are initialised in declaration order, and the sym calls
  // below read the handle. The decltype expressions are not evaluated, so they create no link
  // dependency on Xlib.
  void* handle = dlopen("libX11.so.6", RTLD_NOW);
  decltype(&XOpenDisplay) open = sym<decltype(&XOpenDisplay)>("XOpenDisplay");
  decltype(&XCloseDisplay) close = sym<decltype(&XCloseDisplay)>("XCloseDisplay");
  decltype(&XQueryTree) query_tree = sym<decltype(&XQueryTree)>("XQueryTree");
  decltype(&XFetchName) fetch_name = sym<decltype(&XFetchName)>("XFetchName");
  decltype(&XFree) free = sym<decltype(&XFree)>("XFree");
  decltype(&XInternAtom) intern = sym<decltype(&XInternAtom)>("XInternAtom");
  decltype(&XSendEvent) send = sym<decltype(&XSendEvent)>("XSendEvent");
  decltype(&XFlush) flush = sym<decltype(&XFlush)>("XFlush");

  template <typename F>
  F sym(const char* name) {
    // Without a handle each pointer becomes null, so one call to ok() covers both a missing
    // library and a missing function.
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
  }
  bool ok() const {
    return open && close && query_tree && fetch_name && free && intern && send && flush;
  }

  // The top-level window whose name is `title`, or 0.
  Window find(Display* d, Window w, const std::string& title) {
    // Searches depth first, testing w itself before its children. Xlib allocates the name, so it
    // is compared before being released with XFree.
    char* name = nullptr;
    if (fetch_name(d, w, &name) && name) {
      bool same = title == name;
      free(name);
      if (same) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!query_tree(d, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // Stops at the first match, because found becomes non-zero and ends the loop.
    for (unsigned i = 0; i < count && !found; ++i) found = find(d, children[i], title);
    // The child list also belongs to the caller, and is null for a window without children.
    if (children) free(children);
    return found;
  }

  // Asks the window to close the way a window manager's close button does.
  void request_close(Display* d, Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = intern(d, "WM_PROTOCOLS", False);
    // Format 32 tells Xlib to read the data as longs, which is why the atom and the time go into
    // data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(intern(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask and no propagation, the X server delivers the event to the client
    // that created the window, here the program under test.
    send(d, w, False, NoEventMask, &event);
    // Xlib buffers requests, so without a flush the close message could stay in this process.
    flush(d);
  }
};

class WindowSmoke : public testing::Test {
 protected:
  void TearDown() override {
    // A result of 0 means Xvfb is still running, so it is killed and then reaped; if it had
    // already ended, this same call reaps it. The test for a positive id matters, because kill
    // with -1 would signal every process the user may signal.
    if (xvfb_ > 0 && waitpid(xvfb_, nullptr, WNOHANG) == 0) {
      kill(xvfb_, SIGKILL);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  // Starts Xvfb on a free display and returns its number, or -1.
  int start_xvfb() {
    // Xvfb writes the display number it picked to the pipe's write end, whose descriptor the child
    // inherits and is told through -displayfd.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd",  fd,          "-screen",
                                     "0",    "1280x800x24", "-nolisten", "tcp"};
    std::vector<std::string> env = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    xvfb_ = spawn(argv, env, work_ / "xvfb.out", work_ / "xvfb.err", work_);
    // The parent must drop its copy of the write end, or the read loop would never see end of file
    // if Xvfb failed to start.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // The text "99" followed by a newline gives 99. No digits before end of file means that Xvfb
    // never reported a display.
    return number.empty() ? -1 : std::atoi(number.c_str());
  }

  // Declared before work_, which refers to this directory's path and is initialised from it.
  ck::test::TempDir xvfb_dir_{"ck-window-smoke"};
  const fs::path& work_ = xvfb_dir_.path();
  pid_t xvfb_ = -1;
};

TEST_F(WindowSmoke, WindowOpensLoadsThePageAndClosingItEndsTheProgram) {
#ifndef CK_HAVE_GTK_WINDOW
  GTEST_SKIP() << "built without the GTK window shell";
#else
  if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
  Xlib x;
  ASSERT_TRUE(x.ok()) << "libX11 could not be loaded";

  int display = start_xvfb();
  ASSERT_GE(display, 0) << read_all(work_ / "xvfb.err");
  std::string display_name = ":" + std::to_string(display);

  ck::test::AppOptions options;
  options.inherit_environment = false;
  // DISPLAY names the server started above, so start_xvfb has to succeed before the program is
  // launched.
  options.environment = {{"DISPLAY", display_name}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  // A sanitizer run's settings (report files, the desktop libraries' leak list) reach the window.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) options.environment.emplace_back(name, value);
  }
  options.wait_after_start = false;
  ck::test::RunningApp app(std::move(options));

  // The web view fetches the page and its script: the request log shows both.
  bool loaded = wait_until(
      [&] {
        // Reads the log afresh on each poll. The page request alone would not show that the HTML
        // was processed; the request for its script does.
        std::string log = app.stderr_text();
        return log.find("GET /?v=") != std::string::npos &&
               log.find("GET /js/app.js") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(loaded) << "stdout:\n" << app.stdout_text() << "\nstderr:\n" << app.stderr_text();
  EXPECT_EQ(app.stdout_text().find("未打开桌面窗口"), std::string::npos)
      << "the program fell back to the headless step";

  Display* d = x.open(display_name.c_str());
  ASSERT_NE(d, nullptr);
  Window window = 0;
  // The lambda stores the window it finds, so the result of wait_until can be ignored and the next
  // assertion checks the stored value.
  wait_until([&] { return (window = x.find(d, DefaultRootWindow(d), "Corvane Kelvo")) != 0; }, 30s);
  ASSERT_NE(window, 0u) << "no window titled Corvane Kelvo";
  EXPECT_TRUE(app.running()) << "the program runs while its window is open";

  x.request_close(d, window);
  x.close(d);
  const bool ended = wait_until([&] { return !app.running(); }, 30s);
  // Waits for the exit status only once the program has ended, so a program that stays open fails
  // the test with -1 instead of hanging it.
  EXPECT_EQ(ended ? app.wait() : -1, 0) << "the program ends with its window; stderr:\n"
                                        << app.stderr_text();
#endif
}

}  // namespace
