#pragma once
// Built-in settings: the loopback address and ports, the resource root, the data folder,
// the folders derived from them and the limits. Fixed at start; nothing here touches the disk.
#include <cstdint>
#include <filesystem>
#include <string>

namespace ck::runtime {

namespace fs = std::filesystem;

struct Settings {
  std::string HOST = "127.0.0.1";
  int PORT = 8080;
  int PORT_SCAN_LIMIT = 20;
  fs::path ROOT;
  fs::path APP_DIR;
  fs::path DEMO_PDF_DIR;        // ROOT/demo_zotero/storage
  fs::path CUSTOM_LIBRARY_DIR;  // APP_DIR/custom_library
  fs::path CUSTOM_PDF_DIR;      // CUSTOM_LIBRARY_DIR/pdfs
  fs::path CUSTOM_INDEX_PATH;   // CUSTOM_LIBRARY_DIR/custom_index.json
  std::int64_t MAX_PDF_BYTES = 83886080;
  int MAX_LIBRARY_FILES = 50;
  std::int64_t MAX_POST_BYTES = 377487360;
  int ZOTERO_QUICK_INDEX_PAGES = 5;
  double MAX_JOB_AGE_SECONDS = 3600;
};

fs::path resolve_resource_root();
// The running program's file, links followed.
fs::path running_executable();
fs::path resolve_app_data_dir();  // after ROOT is known

// Settings with every derived folder computed from the two base folders.
Settings make_settings(const fs::path& root, const fs::path& app_dir);

// The running program's settings, from resolve_resource_root and resolve_app_data_dir. Built
// once at start-up and passed to whatever needs them; throws when the folders cannot be found.
Settings program_settings();

// Where finished audits are kept (APP_DIR/reports): beside the library, and as private.
fs::path saved_reports_dir(const Settings& s);

// "80MB" style: bytes divided by 1024 twice, remainder dropped, then "MB".
std::string mib_text(std::int64_t bytes);

}  // namespace ck::runtime

namespace ck::runtime {
// Defined once per program build: build_mode_packaged.cpp or build_mode_dev.cpp.
bool is_packaged_build();
// Development run: the folder that the build places the interface files and demo folders in.
fs::path development_resource_root();
}  // namespace ck::runtime
