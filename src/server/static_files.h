#pragma once
// Static files of the web interface, served from the resource root.
#include <filesystem>
#include <string>
#include <vector>

#include "core/http_route.h"

namespace ck::server {

// Answers a GET path ("/" serves "/index.html") from the files below root: 403 for a path that
// resolves outside root or a file that may not be read, 404 for anything that is not a regular
// file. Other read failures throw, like any failure inside a handler.
// `private_paths` are never served, whatever the spelling of the request: a file that resolves
// (links followed) to one of them or into a folder among them gets the 404 page.
core::Response serve_static_file(const std::filesystem::path& root, const std::string& path,
                                 const std::vector<std::filesystem::path>& private_paths = {});

}  // namespace ck::server
