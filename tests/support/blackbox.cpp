/*
 * Starts a copy of an installed program as a child process, captures its output in files and
 * exchanges raw HTTP bytes with it over loopback. Starting a RunningApp copies the folder, lets
 * the caller alter the copy, spawns the program and polls its standard output until a URL reveals
 * the port. That port then feeds the request helpers, which build text, send it on a fresh
 * connection, read until the server closes and parse the result. The process id, exit status and
 * port describe the latest start only. An exit status is collected once and cached, because a
 * child can be reaped only once.
 */
#include "support/blackbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/unicode.h"

// POSIX leaves it to the program to declare this variable; start_once() reads it to pass the
// environment on.
extern char** environ;

namespace ck::test {

namespace fs = std::filesystem;

namespace {

using core::ascii_lower;

// The port of the first "http://127.0.0.1:<port>/" in the text, or 0.
int printed_port(const std::string& text) {
  static constexpr std::string_view kPrefix = "http://127.0.0.1:";
  for (std::size_t at = text.find(kPrefix); at != std::string::npos;
       at = text.find(kPrefix, at + 1)) {
    std::size_t end = at + kPrefix.size();
    int port = 0;
    // The bound stops the loop once the value reaches 100000, so a long run of digits cannot
    // overflow the int.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && port < 100000)
      port = port * 10 + (text[end++] - '0');
    if (end > at + kPrefix.size() && end < text.size() && text[end] == '/') return port;
  }
  return 0;
}

using Clock = std::chrono::steady_clock;

// Only a guard against hanging forever: the program starts and answers in well under a second.
constexpr auto kPatience = std::chrono::seconds(60);
// The pause between two looks at the child's output and state.
constexpr auto kPollStep = std::chrono::milliseconds(20);

// Returns a connected socket that the caller must close, or -1. SOCK_CLOEXEC keeps it out of
// programs spawned later, which would otherwise hold the connection open.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // These limits apply to each single recv or send, not to the exchange as a whole.
  timeval patience{};
  patience.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPatience).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  return fd;
}

// Creates the folder and leaves its removal to the caller.
fs::path make_temp_dir(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
  // real name afterwards.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  return fs::path(pattern);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// Names keep their received spelling and order, and a repeated header appears repeatedly.
std::vector<std::string> HttpResponse::header_names() const {
  std::vector<std::string> names;
  for (const auto& [key, value] : headers) names.push_back(key);
  return names;
}

HttpResponse parse_http_response(const std::string& raw) {
  HttpResponse response;
  response.raw = raw;
  // Without the blank line that ends the headers, only raw is filled in: complete stays false and
  // status stays 0.
  const std::size_t end_of_head = raw.find("\r\n\r\n");
  if (end_of_head == std::string::npos) return response;
  response.complete = true;
  // The 4 skips the blank line itself. The rest is the body as received, with no check against a
  // Content-Length header.
  response.body = raw.substr(end_of_head + 4);
  std::istringstream head(raw.substr(0, end_of_head));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  response.status_line = line;
  // In "HTTP/1.0 200 OK" the first space is at index 8, so atoi starts at "200 OK" and stops after
  // 200.
  const std::size_t space = line.find(' ');
  if (space != std::string::npos) response.status = std::atoi(line.c_str() + space + 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  return response;
}

// A failed connection does not throw; it leaves fd_ at -1, which connected() reports.
RawConnection::RawConnection(int port) : fd_(connect_loopback(port)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// The kernel may take only part of the bytes, so the loop drops what was sent and goes on with the
// rest. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
// would end the test process.
bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closes only the sending half: the server sees the end of the input while its answer can still be
// read.
void RawConnection::shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

// Returns whatever arrived before the end, so a cut-off answer looks like a short one;
// parse_http_response() tells whether the headers were whole.
std::string RawConnection::read_all() {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;  // closed, reset or out of patience
  }
}

// A failed connection gives "", which parses as an incomplete response. A failed send still goes
// on to read, since the server may have answered before closing.
std::string exchange_raw(int port, std::string_view request) {
  RawConnection connection(port);
  if (!connection.connected()) return "";
  connection.send(request);
  return connection.read_all();
}

std::string build_request(int port, const std::string& method, const std::string& target,
                          const HeaderList& extra_headers, const std::string& body,
                          bool host_header) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  // A caller's own Host header replaces the default one, whatever its letter case.
  bool has_host = false;
  for (const auto& [name, value] : extra_headers) has_host |= ascii_lower(name) == "host";
  if (host_header && !has_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // The reader stops at the server's close, so a connection kept open would make it wait for its
  // timeout.
  request += "Connection: close\r\n";
  for (const auto& [name, value] : extra_headers) request += name + ": " + value + "\r\n";
  // A POST with an empty body still states "Content-Length: 0"; a GET without a body states no
  // length.
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request += body;
  return request;
}

HttpResponse http_get(int port, const std::string& target, const HeaderList& extra_headers) {
  return parse_http_response(exchange_raw(port, build_request(port, "GET", target, extra_headers)));
}

HttpResponse http_post(int port, const std::string& target, const std::string& body,
                       const HeaderList& extra_headers) {
  return parse_http_response(
      exchange_raw(port, build_request(port, "POST", target, extra_headers, body)));
}

// No connection is ever accepted here; listening is enough to keep the port in use. The returned
// object owns the socket.
std::optional<HeldPort> HeldPort::try_hold(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Connections of earlier runs still closing on the port must not count as a user of it.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Reads back the bound port, so that asking for port 0 yields the number the system chose.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return HeldPort(fd, ntohs(address.sin_port));
}

// The source gives up its descriptor, so only one of the two destructors closes it.
HeldPort::HeldPort(HeldPort&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) ::close(fd_);
}

// Binary mode keeps the bytes unchanged, which check_stored_copies() needs for hashing.
std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TempDir::TempDir(const std::string& prefix) : path_(make_temp_dir(prefix)) {}

// The error_code form keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

RunningApp::RunningApp(AppOptions options) : options_(std::move(options)) {
  // Checked before anything is created, so a wrong setup leaves no temporary folder behind.
  const char* install = std::getenv("CK_TEST_INSTALL_DIR");
  if (install == nullptr || !fs::exists(fs::path(install) / "corvane-kelvo")) {
    throw std::runtime_error("CK_TEST_INSTALL_DIR does not hold an installed corvane-kelvo");
  }
  temp_dir_ = make_temp_dir("ck-blackbox");
  app_dir_ = temp_dir_ / "app";
  home_dir_ = temp_dir_ / "home";
  stdout_path_ = temp_dir_ / "stdout.txt";
  stderr_path_ = temp_dir_ / "stderr.txt";
  fs::copy(install, app_dir_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(home_dir_);
  // Runs after the copy and before the first start, so changes reach the program but not the
  // installed folder. Retries and later runs do not call it again.
  if (options_.prepare) options_.prepare(app_dir_);
  start_with_retries();
}

// Repeats only while start_once() asks for it. When time runs out the last attempt stands, with
// port_ still 0.
void RunningApp::start_with_retries() {
  const auto give_up = Clock::now() + kPatience;
  while (!start_once()) {
    if (Clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Refuses while the program runs, as a second start would overwrite the only record of the first
// child's pid. Each start resets port_, so an old port cannot pass for a new one.
bool RunningApp::restart() {
  if (running()) return false;
  start_with_retries();
  return port_ > 0;
}

// A cached exit status means the child is already reaped and its pid may belong to another
// process, so it must not be signalled. Otherwise the child is killed and reaped before its folder
// is removed.
RunningApp::~RunningApp() {
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(temp_dir_, ec);
}

// Starts the program; false when it should be tried again because other runs held every port.
bool RunningApp::start_once() {
  std::vector<std::string> environment;
  for (char** entry = environ; options_.inherit_environment && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // HOME is set below; a display reaches the program only through options_.environment.
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "HOME") continue;
    bool replaced = false;
    // An inherited variable that the options also set is dropped, so the program does not get two
    // entries for one name.
    for (const auto& [extra, value] : options_.environment) replaced |= extra == name;
    if (!replaced) environment.emplace_back(text);
  }
  environment.push_back("HOME=" + home_dir_.string());
  for (const auto& [name, value] : options_.environment) environment.push_back(name + "=" + value);
  // These pointers refer into the strings of environment, which must stay unchanged until the
  // spawn.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC empties the file on each start, so a URL or message of an earlier run cannot be taken
  // for this one's.
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A signal mask and ignored signals are inherited across a spawn. Clearing both lets the signals
  // sent by stop() reach the program whatever the test process has set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The actions run in the order added, so the output files are opened before the folder changes.
  if (!options_.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options_.working_dir.c_str());
  const std::string program = (app_dir_ / "corvane-kelvo").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& argument : options_.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so the message below uses that and not errno.
  const int failed =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0)
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
  // Forgets the previous run; a leftover exit status would make running() report the new child as
  // ended.
  pid_ = pid;
  exit_status_.reset();
  port_ = 0;
  if (!options_.wait_after_start) return true;

  const auto give_up = Clock::now() + kPatience;
  while (Clock::now() < give_up) {
    if (options_.wait_for_url) {
      if (const int port = printed_port(stdout_text())) {
        port_ = port;
        return true;
      }
    }
    if (poll_exit()) {
      // With the default options, exit status 1 together with this message returns false and leads
      // to another try. Any other ending returns true and is left for the caller to judge.
      const bool ports_taken =
          *exit_status_ == 1 && stdout_text().find("均被占用") != std::string::npos;
      return !(ports_taken && options_.retry_when_ports_taken && options_.wait_for_url);
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // Time ran out with the program still running: it is not started again, and port_ stays 0.
  return true;
}

// Asks without blocking and reaps the child if it has ended.
std::optional<int> RunningApp::poll_exit() {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return std::nullopt;
  // An exit with 3 gives 3; an end by SIGINT, signal 2, gives 130.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_status_;
}

std::string RunningApp::stdout_text() const { return read_text_file(stdout_path_); }
std::string RunningApp::stderr_text() const { return read_text_file(stderr_path_); }

bool RunningApp::running() { return pid_ > 0 && !poll_exit(); }

// Has no time limit of its own. Returns -1 when no program was ever started; an interrupted
// waitpid is repeated.
int RunningApp::wait() {
  if (exit_status_) return *exit_status_;
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exit_status_;
}

// A program that has already ended gets no signal, and its earlier exit status is returned.
int RunningApp::stop(int signal_number) {
  if (running()) ::kill(pid_, signal_number);
  return wait();
}

bool RunningApp::wait_for_stderr(std::string_view text) {
  const auto give_up = Clock::now() + kPatience;
  while (Clock::now() < give_up) {
    if (stderr_text().find(text) != std::string::npos) return true;
    // Reads once more after the end, because the text may have been written between the check
    // above and the exit.
    if (!running()) return stderr_text().find(text) != std::string::npos;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// Returns -1 while the program still runs. The new arguments and the switched-off URL wait stay in
// options_, so they also apply to a later restart().
int RunningApp::run_again(std::vector<std::string> arguments) {
  if (running()) return -1;
  options_.arguments = std::move(arguments);
  options_.wait_for_url = false;
  start_with_retries();
  return wait();
}

CommandRun run_command(std::vector<std::string> arguments, AppOptions options) {
  options.arguments = std::move(arguments);
  options.wait_for_url = false;
  RunningApp app(std::move(options));
  CommandRun run;
  run.exit_status = app.wait();
  // Both outputs are read after the program's end, when they are complete, and before app goes out
  // of scope and deletes the files.
  run.out = app.stdout_text();
  run.err = app.stderr_text();
  return run;
}

}  // namespace ck::test
