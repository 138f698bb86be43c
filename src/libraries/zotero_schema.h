#pragma once
// The queries against Zotero's own tables: the items with a PDF attachment, and the count
// of item rows the status reports.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "libraries/zotero.h"

namespace ck::libraries {

// The items of the database that have at least one PDF attachment on disk, in the order in
// which the field query first meets them. Throws SqliteError when the database cannot answer.
std::vector<ZoteroItemPtr> read_database_items(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& db);

// The number of rows of `items` with an item type. Remembered for the same file, untouched
// since; throws SqliteError when the database cannot answer.
std::int64_t count_database_items(const std::filesystem::path& db);

}  // namespace ck::libraries
