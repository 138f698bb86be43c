#include "server/static_files.h"

#include <system_error>

#include "core/paths.h"
#include "server/http_framing.h"
#include "server/messages.h"

namespace ck::server {

namespace fs = std::filesystem;

namespace {

// The library folder and the program sit under the resource root in the packaged layout; the
// decision is made on resolved paths so that case, "..", encodings and links change nothing.
bool is_private(const fs::path& file, const std::vector<fs::path>& private_paths) {
  for (const fs::path& hidden : private_paths) {
    if (hidden.empty()) continue;
    if (core::path_is_within(file, hidden)) return true;
    std::error_code ec;
    if (fs::equivalent(file, hidden, ec)) return true;  // a hard link to the program
  }
  return false;
}

}  // namespace

core::Response serve_static_file(const fs::path& root, const std::string& path,
                                 const std::vector<fs::path>& private_paths) {
  const std::string wanted = path == "/" ? "/index.html" : path;
  const core::Response not_found =
      error_response(404, messages::kFileNotFound, messages::kFileNotFoundDetail);
  // A NUL byte cannot name a file; the system calls would cut the name short.
  if (wanted.find('\0') != std::string::npos) return not_found;

  const fs::path base = core::resolve_path(root);
  const std::size_t first = wanted.find_first_not_of('/');
  const std::string relative = first == std::string::npos ? "" : wanted.substr(first);
  fs::path file;
  try {
    file = core::resolve_path(base / fs::path(relative));
  } catch (const fs::filesystem_error& e) {
    // A component longer than the system allows, or a ring of links, names no file at all.
    if (e.code() == std::errc::filename_too_long ||
        e.code() == std::errc::too_many_symbolic_link_levels) {
      return not_found;
    }
    throw;
  }
  if (!core::path_is_within(file, base)) {
    return error_response(403, messages::kAccessDenied, messages::kOutsideProjectDetail);
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return not_found;
  if (is_private(file, private_paths)) return not_found;

  std::string bytes;
  try {
    bytes = core::read_file_bytes(file);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::permission_denied) {
      return error_response(403, messages::kAccessDenied, messages::kNoReadPermissionDetail);
    }
    throw;
  }
  core::Response response;
  response.status = 200;
  response.content_type = mime_for(file);
  response.body = std::move(bytes);
  return response;
}

}  // namespace ck::server
