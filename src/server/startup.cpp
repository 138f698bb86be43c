#include "server/startup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/http_route.h"
#include "server/http_service.h"
#include "server/route_registry.h"
#include "runtime/settings.h"
#include "server/startup_hooks.h"

namespace ck::server {

using runtime::settings;

namespace {

void print_error_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

void print_line(std::string_view line) {
  static std::mutex stdout_lock;
  std::lock_guard<std::mutex> lock(stdout_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int run_startup(const WindowStep& window_step) {
  // A peer or a console pipe that has gone away must fail a write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const runtime::Settings* s = nullptr;
  try {
    s = &settings();
  } catch (const std::exception& failure) {
    print_error_line(std::string("❌ 无法确定程序目录：") + failure.what());
    return 1;
  }
  if (::chdir(s->ROOT.c_str()) != 0) {
    print_error_line("❌ 无法进入资源目录 " + s->ROOT.string() + "：" + std::strerror(errno));
    return 1;
  }

  print_zotero_banner();

  auto router = std::make_shared<core::Router>();
  register_all_routes(*router);

  LocalServer local;
  try {
    local = create_local_server(router);
  } catch (const AllPortsInUse& failure) {
    print_line(failure.what());
    return 1;
  } catch (const std::exception& failure) {
    print_error_line(std::string("❌ 本地服务启动失败：") + failure.what());
    return 1;
  }
  if (local.port != s->PORT) {
    print_line("ℹ️  端口 " + std::to_string(s->PORT) + " 已被占用，已切换到 " +
               std::to_string(local.port) + "。");
  }

  std::shared_ptr<LocalThreadingHTTPServer> server = local.server;
  {
    // The service thread, and the connection and job threads it starts, never take SIGINT or
    // SIGTERM: both reach this thread, which waits for them in the window step. (A handler
    // run on a thread parked in accept can leave the wake-up unseen, as under ThreadSanitizer.)
    sigset_t stop_signals;
    sigset_t previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    std::thread([server] { server->serve_forever(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  window_step(s->HOST, local.port);

  server->server_close();
  return 0;
}

}  // namespace ck::server
