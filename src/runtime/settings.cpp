/*
 * Works out where the program's files lie and derives the folders in Settings from two bases, the
 * resource root and the data folder. program_settings resolves both and passes them to
 * make_settings, which only joins paths. A development run uses one folder for both; a packaged
 * one starts from the executable's location, except that on macOS the data folder lies under the
 * home folder.
 */
#include "runtime/settings.h"

#include <system_error>

#include "core/paths.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace ck::runtime {

fs::path running_executable() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  // With no buffer to fill, this call just stores the needed length in size; the second call does
  // the copying.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  return core::resolve_path(fs::path(buffer.data()));
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw fs::filesystem_error("cannot locate the running program", "/proc/self/exe", ec);
  return core::resolve_path(exe);
#endif
}

fs::path resolve_resource_root() {
  if (!is_packaged_build()) return core::resolve_path(development_resource_root());
#ifdef __APPLE__
  // Contents/MacOS/<program> inside a bundle: the resources sit in Contents/Resources.
  return running_executable().parent_path().parent_path() / "Resources";
#else
  return running_executable().parent_path();
#endif
}

fs::path resolve_app_data_dir() {
  if (!is_packaged_build()) return resolve_resource_root();
#ifdef __APPLE__
  return core::home_dir() / "Library" / "Application Support" / "Corvane-Zivodezi";
#else
  return running_executable().parent_path();
#endif
}

fs::path saved_reports_dir(const Settings& s) { return s.APP_DIR / "reports"; }

Settings make_settings(const fs::path& root, const fs::path& app_dir) {
  Settings s;
  s.ROOT = root;
  s.APP_DIR = app_dir;
  s.DEMO_PDF_DIR = root / "demo_zotero" / "storage";
  s.CUSTOM_LIBRARY_DIR = app_dir / "custom_library";
  s.CUSTOM_PDF_DIR = s.CUSTOM_LIBRARY_DIR / "pdfs";
  s.CUSTOM_INDEX_PATH = s.CUSTOM_LIBRARY_DIR / "custom_index.json";
  return s;
}

Settings program_settings() {
  fs::path root = resolve_resource_root();
  return make_settings(root, resolve_app_data_dir());
}

// Integer division drops the remainder: 83886080 gives "80MB", one byte less gives "79MB".
std::string mib_text(std::int64_t bytes) { return std::to_string(bytes / 1024 / 1024) + "MB"; }

}  // namespace ck::runtime
