#pragma once
// Black-box harness: runs the installed program from a temporary copy of the packaged folder
// with a temporary HOME and (unless a test gives one) no display, and talks raw HTTP to it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ck::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  bool complete = false;    // a status line and the end of the headers were received
  std::string status_line;  // "HTTP/1.0 200 OK"
  int status = 0;
  HeaderList headers;  // in the order received
  std::string body;
  std::string raw;

  // First header with this name, without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

// Splits a whole response (everything up to the server's close) into its parts.
HttpResponse parse_http_response(const std::string& raw);

// A client connection to 127.0.0.1:port. Reads give up after a generous time so that a broken
// server fails the test instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the server has closed or reset the connection.
  bool send(std::string_view bytes);
  void shutdown_sending();
  // Everything until the server closes the connection.
  std::string read_all();

 private:
  int fd_ = -1;
};

// Sends the bytes and returns all the server answered before closing.
std::string exchange_raw(int port, std::string_view request);

// A request with "Host: 127.0.0.1:<port>" (unless extra_headers has a Host or host_header is
// false), "Connection: close", the extra headers, and for a body its Content-Length.
std::string build_request(int port, const std::string& method, const std::string& target,
                          const HeaderList& extra_headers = {}, const std::string& body = "",
                          bool host_header = true);
HttpResponse http_get(int port, const std::string& target, const HeaderList& extra_headers = {});
HttpResponse http_post(int port, const std::string& target, const std::string& body,
                       const HeaderList& extra_headers = {});

// A listening socket on 127.0.0.1:port held by the test, closed with the object.
class HeldPort {
 public:
  // Nothing when the port cannot be bound (another program has it).
  static std::optional<HeldPort> try_hold(int port);
  HeldPort(HeldPort&& other) noexcept;
  HeldPort& operator=(HeldPort&&) = delete;
  ~HeldPort();
  int port() const { return port_; }

 private:
  HeldPort(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

struct AppOptions {
  // Called with the copied program folder before the program starts.
  std::function<void(const std::filesystem::path& app_dir)> prepare;
  // Extra environment (name, value) for the program.
  HeaderList environment;
  // The program also gets this process's environment, less DISPLAY, WAYLAND_DISPLAY and HOME;
  // false: only HOME and `environment`.
  bool inherit_environment = true;
  // Wait for the printed URL; false when the program is expected to end on its own.
  bool wait_for_url = true;
  // False: the constructor returns once the program runs, and the test watches its output
  // itself (a windowed run prints no URL and does not end on its own).
  bool wait_after_start = true;
  // Start again a little later when every port of the range was taken (by other test runs).
  bool retry_when_ports_taken = true;
  // The arguments after the program's name (none: the app).
  std::vector<std::string> arguments;
  // The program's working folder; empty: this process's.
  std::filesystem::path working_dir;
};

// One run of the installed program ($CK_TEST_INSTALL_DIR copied to a temporary folder).
class RunningApp {
 public:
  explicit RunningApp(AppOptions options = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // The port read from the printed URL (0 when none was printed).
  int port() const { return port_; }
  const std::filesystem::path& app_dir() const { return app_dir_; }
  const std::filesystem::path& home_dir() const { return home_dir_; }
  std::string stdout_text() const;
  std::string stderr_text() const;

  bool running();
  // Waits for the program to end; returns its exit status, or 128 + signal number.
  int wait();
  // Sends the signal, then waits as above.
  int stop(int signal_number = SIGINT);
  // Starts the program again in the same folder with the same HOME once it has ended, so a
  // run can pick up what the previous one left on disk. False when it printed no URL.
  bool restart();

  // Waits until standard error contains the text; false when the program ended first or it
  // did not appear within a generous time.
  bool wait_for_stderr(std::string_view text);

  // Once the program has ended: runs it again in the same folder with the same HOME and these
  // arguments, and waits for it to end; returns its exit status.
  int run_again(std::vector<std::string> arguments);

 private:
  void start_with_retries();
  bool start_once();
  std::optional<int> poll_exit();

  AppOptions options_;
  std::filesystem::path temp_dir_, app_dir_, home_dir_, stdout_path_, stderr_path_;
  int pid_ = -1;
  std::optional<int> exit_status_;
  int port_ = 0;
};

// Tests of one suite sharing one run of the program, started before the suite's first test and
// ended after its last. A suite whose run needs options hides SetUpTestSuite with its own that
// calls start_app(options).
class SharedAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_app(); }
  static void TearDownTestSuite() { app_.reset(); }
  static void start_app(AppOptions options = {}) {
    app_ = std::make_unique<RunningApp>(std::move(options));
  }
  void SetUp() override {
    ASSERT_NE(app_, nullptr) << "the program did not start";
    ASSERT_GT(port(), 0) << app_->stdout_text() << app_->stderr_text();
  }

  static int port() { return app_->port(); }

  inline static std::unique_ptr<RunningApp> app_;
};

// One run of the command line to its end.
struct CommandRun {
  int exit_status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the installed program (a temporary copy, as RunningApp) with these arguments and waits
// for it to end. `options.arguments` and `wait_for_url` are set here.
CommandRun run_command(std::vector<std::string> arguments, AppOptions options = {});

// The text of a file, or "" when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

// A fresh empty folder below the system's temporary folder, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "ck-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ck::test
