// The list the lookups search: database items, then the storage-scan items they do not cover,
// kept while neither the database's nor the newest attachment folder's time changes.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/paths.h"
#include "libraries/zotero.h"
#include "libraries/zotero_schema.h"
#include "libraries/zotero_storage.h"

namespace ck::libraries {

namespace fs = std::filesystem;

namespace {

std::string resolved_or_as_found(const fs::path& p) {
  try {
    return fs::canonical(p).string();
  } catch (const std::exception&) {
    return p.string();
  }
}

// Database items, then the storage-scan items whose resolved path no database item's first
// PDF already has.
std::vector<ZoteroItemPtr> merge_with_storage_scan(std::vector<ZoteroItemPtr> items,
                                                   std::vector<ZoteroItemPtr> scanned) {
  if (items.empty()) return scanned;
  std::unordered_set<std::string> covered;
  for (const auto& item : items) covered.insert(resolved_or_as_found(item->pdf_path));
  for (auto& item : scanned) {
    if (covered.insert(resolved_or_as_found(item->pdf_path)).second)
      items.push_back(std::move(item));
  }
  return items;
}

struct ZoteroCacheKey {
  double database_time = 0;
  std::optional<double> storage_time;
  bool operator==(const ZoteroCacheKey&) const = default;
};

struct ZoteroSearchCache {
  std::optional<ZoteroCacheKey> key;
  std::vector<ZoteroItemPtr> items;
};

// Guards only the key and the list; the database and folders are read outside it.
std::mutex _zotero_search_cache_lock;
ZoteroSearchCache _zotero_search_cache;

std::atomic<std::uint64_t> _zotero_item_reads{0};

}  // namespace

std::vector<ZoteroItemPtr> load_zotero_entries() {
  const Json status = detect_zotero();
  const fs::path data_dir = status.contains("data_dir")
                                ? fs::path(status["data_dir"].get<std::string>())
                                : core::home_dir() / "Zotero";
  if (!status.value("found", false)) return scan_zotero_storage_entries(data_dir);

  const fs::path db = data_dir / "zotero.sqlite";
  const std::optional<double> database_time = modification_time(db);
  if (!database_time) return scan_zotero_storage_entries(data_dir);

  const ZoteroCacheKey key{*database_time, newest_storage_folder_time(data_dir / "storage")};
  {
    std::lock_guard lock(_zotero_search_cache_lock);
    if (_zotero_search_cache.key == key) return _zotero_search_cache.items;
  }

  std::vector<ZoteroItemPtr> database_items;
  try {
    ++_zotero_item_reads;
    database_items = read_database_items(data_dir, db);
  } catch (const std::exception&) {
    // A database that cannot be read leaves the storage scan alone.
    database_items.clear();
  }
  std::vector<ZoteroItemPtr> result =
      merge_with_storage_scan(std::move(database_items), scan_zotero_storage_entries(data_dir));

  std::lock_guard lock(_zotero_search_cache_lock);
  _zotero_search_cache.key = key;
  _zotero_search_cache.items = result;
  return result;
}

std::uint64_t zotero_item_reads() { return _zotero_item_reads.load(); }

void reset_zotero_search_cache_for_testing() {
  std::lock_guard lock(_zotero_search_cache_lock);
  _zotero_search_cache = ZoteroSearchCache{};
}

}  // namespace ck::libraries
