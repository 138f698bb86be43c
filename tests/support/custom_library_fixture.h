#pragma once
// A test fixture that builds the services over a fresh temporary resource root and data folder,
// with helpers for the custom library's routes and jobs. Header-only: it uses the services,
// which the test support library does not link.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/hashing.h"
#include "core/http_route.h"
#include "core/json_style.h"
#include "libraries/custom_library_routes.h"
#include "libraries/services.h"
#include "runtime/job_runner.h"
#include "runtime/job_table.h"
#include "runtime/settings.h"

namespace ck::test {

class CustomLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's own services over root_ and app_; TearDown ends their jobs first.
  libraries::Services& services() { return *services_; }
  libraries::CustomLibrary& library() { return services_->custom_library; }
  runtime::JobTable& jobs() { return services_->jobs; }
  const runtime::Settings& settings() const { return services_->settings; }
  // Builds the services anew over changed settings (limits, say).
  void use_settings(const runtime::Settings& s);
  // Runs a job body on this thread for a job already created, with the job's failure wording.
  void run_job(const std::string& job_id, const runtime::JobFailure& failure,
               const runtime::JobBody& body);

  std::filesystem::path root_;  // ROOT (demo PDFs under demo_zotero/storage)
  std::filesystem::path app_;   // APP_DIR
  std::unique_ptr<libraries::Services> services_;
  std::filesystem::path library_dir() const;
  std::filesystem::path pdf_dir() const;
  std::filesystem::path index_path() const;

  // The index file parsed; fails the test when it is missing or invalid.
  core::Json read_index() const;
  void write_index_text(const std::string& text) const;
};

// An upload object {"name", "data_base64"} (and "relative_path" when given).
core::Json upload(const std::string& name, const std::string& bytes,
                  const std::string& relative_path = "");

// A request with the method, path and body.
core::Request make_request(const std::string& method, const std::string& path,
                           const std::string& body = "");

// Calls the custom library route registered for method and path, as the server would.
core::Response call_library_route(libraries::Services& services, const std::string& method,
                                  const std::string& path, const std::string& body = "");

// Blocks until the job's status is "done" or "error" and returns its record.
core::Json wait_for_job(const runtime::JobTable& jobs, const std::string& job_id);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

inline void CustomLibraryTest::SetUp() {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("ck-library-" + core::uuid4_hex());
  root_ = base / "root";
  app_ = base / "app";
  std::filesystem::create_directories(root_);
  use_settings(runtime::make_settings(root_, app_));
}

inline void CustomLibraryTest::TearDown() {
  services_.reset();
  std::error_code ec;
  std::filesystem::remove_all(root_.parent_path(), ec);
}

inline void CustomLibraryTest::use_settings(const runtime::Settings& s) {
  services_.reset();
  services_ = std::make_unique<libraries::Services>(s);
}

inline void CustomLibraryTest::run_job(const std::string& job_id,
                                       const runtime::JobFailure& failure,
                                       const runtime::JobBody& body) {
  services_->runner.run(job_id, failure, body);
}

inline std::filesystem::path CustomLibraryTest::library_dir() const {
  return app_ / "custom_library";
}
inline std::filesystem::path CustomLibraryTest::pdf_dir() const { return library_dir() / "pdfs"; }
inline std::filesystem::path CustomLibraryTest::index_path() const {
  return library_dir() / "custom_index.json";
}

inline core::Json CustomLibraryTest::read_index() const {
  return core::Json::parse(read_file(index_path()));
}

inline void CustomLibraryTest::write_index_text(const std::string& text) const {
  write_file(index_path(), text);
}

inline core::Json upload(const std::string& name, const std::string& bytes,
                         const std::string& relative_path) {
  core::Json file = core::Json::object();
  file["name"] = name;
  if (!relative_path.empty()) file["relative_path"] = relative_path;
  file["data_base64"] = core::base64_encode(bytes);
  return file;
}

inline core::Request make_request(const std::string& method, const std::string& path,
                                  const std::string& body) {
  core::Request request;
  request.method = method;
  request.path = path;
  request.body_text = body;
  return request;
}

inline core::Response call_library_route(libraries::Services& services, const std::string& method,
                                         const std::string& path, const std::string& body) {
  core::Router router;
  libraries::register_custom_library_routes(router, services);
  const core::RouteHandler* handler = router.find(method, path);
  if (!handler) throw std::runtime_error("no route " + method + " " + path);
  return core::call_route(*handler, make_request(method, path, body));
}

inline core::Json wait_for_job(const runtime::JobTable& jobs, const std::string& job_id) {
  for (;;) {
    auto record = jobs.job_record(job_id);
    if (record) {
      const std::string status = record->value("status", "");
      if (status == "done" || status == "error") return *record;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ck::test
