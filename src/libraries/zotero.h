#pragma once
// The user's Zotero library, read only: detection of its data folder, the PDF items of its
// database (opened read-only and immutable), a scan of its attachment folder, the cached list
// the lookups search, the status route and the start-up banner. The parts live in
// zotero_detect, zotero_schema (with zotero_sqlite), zotero_storage, zotero_filename,
// zotero_item and zotero_cache.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_route.h"
#include "core/json_style.h"

namespace ck::libraries {

using core::Json;

// One candidate PDF of the Zotero library. Built once and shared read-only by the cache and
// every caller.
struct ZoteroItem {
  std::optional<std::int64_t> item_id;  // the parent item's itemID; none for a storage-scan item
  std::string key;
  std::string title;
  std::string year;
  std::string doi;
  std::string authors;
  std::vector<std::string> last_names;
  std::filesystem::path pdf_path;
  std::int64_t pdf_count = 1;
  std::string identity;
  std::string title_norm;
  bool from_storage_scan = false;  // "source": "zotero_storage_scan"

  // Derived once when the item is built, so a lookup does no tokenising per citation.
  std::vector<std::string> last_name_keys;  // _norm of each last name
  std::string author_year_text;             // _norm of authors, year, title, identity, file name
  std::vector<std::string> title_tokens;    // fuzzy_title_tokens of the title

  // The ZoteroItem record, keys in their documented order.
  Json to_json() const;
};

using ZoteroItemPtr = std::shared_ptr<const ZoteroItem>;

// Fills the derived lookup keys from the item's fields and shares it; every item is built so.
ZoteroItemPtr make_zotero_item(ZoteroItem item);

// ZoteroStatus: {"found", "data_dir", "storage_count", "mode"?, "sqlite_error"?}. Never fails.
Json detect_zotero();

// Where an attachment's file lies, from its `path` column ("storage:name", absolute, or
// relative to the data folder); nothing for an empty value.
std::optional<std::filesystem::path> zotero_pdf_path(const std::filesystem::path& data_dir,
                                                     std::string_view attachment_key,
                                                     const std::optional<std::string>& path_value);

struct ZoteroFileNameInfo {
  std::string title;
  std::string year;
  std::string authors;
  std::vector<std::string> last_names;
};

// Title, year and authors guessed from a PDF's file name ("Author - Year - Title.pdf", ...).
ZoteroFileNameInfo parse_zotero_pdf_filename(const std::filesystem::path& pdf_path);

// Storage-scan items for every regular "*.pdf" file below data_dir/storage, in walk order.
std::vector<ZoteroItemPtr> scan_zotero_storage_entries(const std::filesystem::path& data_dir);

// Database items first, then the storage-scan items they do not cover. Cached while neither the
// database's nor the newest attachment folder's modification time changes. Never fails.
std::vector<ZoteroItemPtr> load_zotero_entries();

// Test hooks: how many times load_zotero_entries has run its three item queries, and
// forgetting the cached list (two libraries built within one clock tick share their times).
std::uint64_t zotero_item_reads();
void reset_zotero_search_cache_for_testing();

// The start-up lines for a ZoteroStatus, and the start-up step that detects and prints them.
std::vector<std::string> zotero_banner_lines(const Json& status);
void print_zotero_banner();

// The SQLite URI that opens db read-only and immutable; characters a URI gives meaning to are
// percent-encoded so the URI names exactly this file.
std::string zotero_sqlite_uri(const std::filesystem::path& db);

// GET /api/zotero-status: a fresh detect_zotero().
core::Response handle_zotero_status(const core::Request& request);

}  // namespace ck::libraries
