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
#include <optional>
#include <thread>

#include "audit/document_jobs.h"
#include "audit/evidence_routes.h"
#include "core/http_route.h"
#include "libraries/services.h"
#include "runtime/settings.h"
#include "server/http_service.h"
#include "server/messages.h"
#include "server/route_registry.h"
#include "server/startup_hooks.h"

namespace ck::server {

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

namespace {

// Starts the serve loop on a thread of its own. That thread, and the connection and job
// threads started from it, never take SIGINT or SIGTERM: both reach the main thread, which
// waits for them in the window step. (A handler run on a thread parked in accept can leave the
// wake-up unseen, as under ThreadSanitizer.)
std::thread start_serving(const std::shared_ptr<LocalThreadingHTTPServer>& server) {
  sigset_t stop_signals;
  sigset_t previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
  std::thread serving([server] { server->serve_forever(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return serving;
}

// The service on the first free port, or nothing (with the reason printed).
std::optional<LocalServer> bind_service(std::shared_ptr<const core::Router> router,
                                        const libraries::Services& services) {
  try {
    return create_local_server(std::move(router), services);
  } catch (const AllPortsInUse& failure) {
    print_line(failure.what());
  } catch (const std::exception& failure) {
    print_error_line(std::string(messages::kStartFailed) + failure.what());
  }
  return std::nullopt;
}

// Serves until the window step returns, then ends in order: no new connection, running jobs
// asked to stop, open connections ended and waited for, then the job threads.
void serve_until_the_window_closes(libraries::Services& services, audit::Workspace& workspace,
                                   const LocalServer& local, const WindowStep& window_step) {
  const std::shared_ptr<LocalThreadingHTTPServer>& server = local.server;
  std::thread serving = start_serving(server);
  window_step(
      services.settings.HOST, local.port,
      [&services, &workspace](const std::string& path) {
        return audit::DocumentJobs(services, nullptr, audit::audit_options_for(&workspace))
            .start_local_file_job(path);
      },
      [&services, &workspace](const std::string& job_id, long long point,
                              const std::optional<std::string>& file) {
        return audit::evidence_pdf_path(workspace.insights, job_result_lookup(services), job_id,
                                        point, file);
      });
  server->server_close();
  serving.join();
  services.runner.request_stop();
  server->end_connections();
  services.runner.stop_and_wait();
}

}  // namespace

std::optional<runtime::Settings> enter_resource_folder() {
  runtime::Settings settings;
  try {
    settings = runtime::program_settings();
  } catch (const std::exception& failure) {
    print_error_line(std::string(messages::kNoProgramFolder) + failure.what());
    return std::nullopt;
  }
  if (::chdir(settings.ROOT.c_str()) != 0) {
    print_error_line(messages::kNoResourceFolderHead + settings.ROOT.string() +
                     messages::kNoResourceFolderSeparator + std::strerror(errno));
    return std::nullopt;
  }
  return settings;
}

ProgramServices::ProgramServices(runtime::Settings settings)
    : services(std::move(settings)), workspace(services.settings) {
  audit::connect_workspace(services, workspace);
}

ProgramServices::~ProgramServices() { services.runner.stop_and_wait(); }

int run_startup(const WindowStep& window_step) {
  // A peer or a console pipe that has gone away must fail a write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<runtime::Settings> settings = enter_resource_folder();
  if (!settings) return 1;

  print_zotero_banner();

  ProgramServices program(std::move(*settings));
  libraries::Services& services = program.services;
  audit::Workspace& workspace = program.workspace;
  auto router = std::make_shared<core::Router>();
  register_all_routes(*router, services, workspace);

  const std::optional<LocalServer> local = bind_service(router, services);
  if (!local) return 1;
  if (local->port != services.settings.PORT) {
    print_line(messages::kPortSwitchedHead + std::to_string(services.settings.PORT) +
               messages::kPortSwitchedMiddle + std::to_string(local->port) +
               messages::kPortSwitchedTail);
  }
  serve_until_the_window_closes(services, workspace, *local, window_step);
  return 0;
}

}  // namespace ck::server
