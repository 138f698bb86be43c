#pragma once
// Zotero's attachment folder, walked on directory-entry types so that plain files are never
// stat'ed: counting its PDFs, the time of its newest attachment folder, and plain file checks
// that follow links.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace ck::libraries {

// How many "*.pdf" entries (case-sensitive) lie below storage; 0 when it is not a folder.
std::int64_t count_storage_pdfs(const std::filesystem::path& storage);

// Newest modification time among the folders directly in storage (links followed); nothing
// when storage cannot be listed or holds no folder.
std::optional<double> newest_storage_folder_time(const std::filesystem::path& storage);

// Modification time in fractional seconds, following links; nothing when stat fails.
std::optional<double> modification_time(const std::filesystem::path& p);

// A regular file, following a symbolic link.
bool is_regular_file_followed(const std::filesystem::path& p);

}  // namespace ck::libraries
