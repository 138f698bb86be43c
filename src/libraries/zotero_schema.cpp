#include "libraries/zotero.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/paths.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/reference_list.h"
#include "extraction/keys.h"

namespace ck::libraries {

namespace {

using extraction::_norm;

// A four-digit year from 1500 to 2099 standing as a whole word.
const core::Regex& year_pattern() {
  static const core::Regex re(R"(\b(1[5-9]\d{2}|20\d{2})\b)");
  return re;
}

// A run of name characters: Latin letters, apostrophes, full stop and hyphen.
const core::Regex& name_run_pattern() {
  static const core::Regex re("[A-Za-zÀ-ÖØ-öø-ÿ'’.-]+");
  return re;
}

std::string first_year(std::string_view text) {
  const std::u32string u = core::to_u32(text);
  const auto m = year_pattern().search(u);
  return m ? core::to_utf8(m->group(1)) : std::string();
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Whole seconds plus nanoseconds, as file times are read everywhere in the system.
double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Modification time in fractional seconds, following links; nothing when stat fails.
std::optional<double> stat_mtime(int dir_fd, const char* name) {
  struct stat st {};
  if (fstatat(dir_fd, name, &st, 0) != 0) return std::nullopt;
  return seconds_of(st.st_mtim);
}

bool is_regular_file_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- directory walking on entry types, so plain files are never stat'ed ----

class DirReader {
 public:
  explicit DirReader(int fd) : dir_(fd >= 0 ? fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir_) close(fd);
  }
  ~DirReader() {
    if (dir_) closedir(dir_);
  }
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return dirfd(dir_); }
  // The next entry other than "." and "..", or null at the end (or on a read error).
  const dirent* next() {
    while (const dirent* e = readdir(dir_)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") return e;
    }
    return nullptr;
  }

 private:
  DIR* dir_;
};

int open_dir(const fs::path& p) { return open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A folder that is not a symbolic link, from the entry type where the file system gives one.
bool is_real_directory(int dir_fd, const dirent& e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A regular file, following a symbolic link.
bool is_regular_entry(int dir_fd, const dirent& e) {
  if (e.d_type == DT_REG) return true;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return fstatat(dir_fd, e.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

using PdfVisitor = std::function<void(const fs::path& dir, int dir_fd, const dirent& entry)>;

// Every entry named "*.pdf" (case-sensitive) below a folder: the folder's own entries in
// listing order, then each sub-folder in listing order. Linked folders are not descended and
// folders that cannot be listed are skipped.
void walk_pdf_entries(int fd, const fs::path& dir, const PdfVisitor& visit) {
  DirReader reader(fd);
  if (!reader.ok()) return;
  std::vector<std::string> subdirs;
  while (const dirent* e = reader.next()) {
    const std::string_view name = e->d_name;
    if (name.ends_with(".pdf")) visit(dir, reader.fd(), *e);
    if (is_real_directory(reader.fd(), *e)) subdirs.emplace_back(name);
  }
  for (const std::string& sub : subdirs) {
    const int child =
        openat(reader.fd(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) walk_pdf_entries(child, dir / sub, visit);
  }
}

void walk_storage(const fs::path& storage, const PdfVisitor& visit) {
  if (!is_directory_followed(storage)) return;
  walk_pdf_entries(open_dir(storage), storage, visit);
}

std::int64_t count_storage_pdfs(const fs::path& storage) {
  std::int64_t n = 0;
  walk_storage(storage, [&](const fs::path&, int, const dirent&) { ++n; });
  return n;
}

// Newest modification time among the folders directly in storage (links followed).
std::optional<double> newest_storage_folder_time(const fs::path& storage) {
  DirReader reader(open_dir(storage));
  if (!reader.ok()) return std::nullopt;
  std::optional<double> newest;
  while (const dirent* e = reader.next()) {
    if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (fstatat(reader.fd(), e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    const double t = seconds_of(st.st_mtim);
    if (!newest || t > *newest) newest = t;
  }
  return newest;
}

// ---- SQLite, read-only ----

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(stmt_);
      throw SqliteError(message);
    }
  }
  ~SqliteStatement() { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Advances to the next row; false after the last one.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqliteError(sqlite3_errmsg(db_));
  }

  int column(std::string_view name) const {
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
      if (name == sqlite3_column_name(stmt_, i)) return i;
    }
    throw SqliteError("no such column: " + std::string(name));
  }

  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::optional<std::string> text(int col) const {
    if (is_null(col)) return std::nullopt;
    const auto* p = sqlite3_column_text(stmt_, col);
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }
  std::string text_or_empty(int col) const { return text(col).value_or(std::string()); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A connection opened read-only and immutable; never writable.
class SqliteReader {
 public:
  explicit SqliteReader(const fs::path& db) {
    // SQLite's memory statistics take a process-wide lock on every allocation; nothing here
    // reads them. Must be set before the library's first use.
    static std::once_flag memstatus_off;
    std::call_once(memstatus_off, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    const std::string uri = zotero_sqlite_uri(db);
    const int rc =
        sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      throw SqliteError(message);
    }
  }
  ~SqliteReader() { sqlite3_close(db_); }
  SqliteReader(const SqliteReader&) = delete;
  SqliteReader& operator=(const SqliteReader&) = delete;

  SqliteStatement query(const std::string& sql) { return SqliteStatement(db_, sql); }

 private:
  sqlite3* db_ = nullptr;
};

// The database file as last counted: the same file, untouched since, has the same count.
std::int64_t count_database_items(const fs::path& db) {
  // The status route and every load ask for the count; a busy interface asks often. Only a
  // successful count is remembered, so a failing database is tried again each time.
  static std::mutex lock;
  struct Counted {
    fs::path db;
    core::FileStamp stamp;
    std::int64_t count = 0;
  };
  static std::optional<Counted> last;
  const std::optional<core::FileStamp> stamp = core::file_stamp(db);
  if (stamp) {
    std::lock_guard guard(lock);
    if (last && last->db == db && last->stamp == *stamp) return last->count;
  }
  SqliteReader reader(db);
  SqliteStatement stmt = reader.query("SELECT COUNT(*) FROM items WHERE itemTypeID IS NOT NULL");
  if (!stmt.step()) throw SqliteError("count query returned no row");
  const std::int64_t count = stmt.integer(0);
  if (stamp) {
    std::lock_guard guard(lock);
    last = Counted{db, *stamp, count};
  }
  return count;
}

// ---- items ----

std::string path_text(const fs::path& p) { return p.string(); }

}  // namespace

ZoteroItemPtr make_zotero_item(ZoteroItem item) {
  item.last_name_keys.clear();
  item.title_tokens.clear();
  for (const std::string& name : item.last_names) item.last_name_keys.push_back(_norm(name));
  item.author_year_text = _norm(item.authors + " " + item.year + " " + item.title + " " +
                                item.identity + " " + path_text(item.pdf_path.filename()));
  const auto tokens = extraction::fuzzy_title_tokens(item.title);
  item.title_tokens.assign(std::begin(tokens), std::end(tokens));
  return std::make_shared<const ZoteroItem>(std::move(item));
}

namespace {

ZoteroItemPtr storage_scan_item(const fs::path& pdf) {
  ZoteroFileNameInfo info = parse_zotero_pdf_filename(pdf);
  ZoteroItem item;
  item.key = path_text(pdf.parent_path().filename());
  item.title = std::move(info.title);
  item.year = std::move(info.year);
  item.authors = std::move(info.authors);
  item.last_names = std::move(info.last_names);
  item.pdf_path = pdf;
  item.pdf_count = 1;
  item.identity = _norm(item.title + " " + item.year + " " + item.authors + " " + item.key + " " +
                        path_text(pdf.filename()));
  item.title_norm = _norm(item.title);
  item.from_storage_scan = true;
  return make_zotero_item(std::move(item));
}

// What the item queries gather for one itemID.
struct ItemRecord {
  std::int64_t item_id = 0;
  std::string key;
  std::unordered_map<std::string, std::string> fields;  // "title", "date", "doi", "url"
  std::vector<std::string> display_names;
  std::vector<std::string> last_names;
  std::vector<fs::path> pdfs;
};

class ItemRecords {
 public:
  ItemRecord& get_or_create(std::int64_t id, const std::string& key) {
    const auto [it, inserted] = index_.try_emplace(id, records_.size());
    if (inserted) {
      records_.push_back(ItemRecord{id, key, {}, {}, {}, {}});
    }
    return records_[it->second];
  }
  ItemRecord* find(std::int64_t id) {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &records_[it->second];
  }
  std::vector<ItemRecord>& in_creation_order() { return records_; }

 private:
  std::vector<ItemRecord> records_;
  std::unordered_map<std::int64_t, std::size_t> index_;
};

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string stripped(const std::optional<std::string>& s) {
  return s ? core::strip(std::string_view(*s)) : std::string();
}

std::atomic<std::uint64_t> _zotero_item_reads{0};

std::vector<ZoteroItemPtr> read_database_items(const fs::path& data_dir, const fs::path& db) {
  ++_zotero_item_reads;
  ItemRecords records;
  SqliteReader reader(db);
  {
    SqliteStatement stmt = reader.query(
        "SELECT i.itemID, i.key, f.fieldName, v.value "
        "FROM items i "
        "JOIN itemData d ON d.itemID = i.itemID "
        "JOIN fields f ON f.fieldID = d.fieldID "
        "JOIN itemDataValues v ON v.valueID = d.valueID "
        "WHERE f.fieldName IN ('title', 'date', 'DOI', 'url') "
        "AND i.itemTypeID != 3");
    const int c_id = stmt.column("itemID"), c_key = stmt.column("key"),
              c_field = stmt.column("fieldName"), c_value = stmt.column("value");
    while (stmt.step()) {
      ItemRecord& record = records.get_or_create(stmt.integer(c_id), stmt.text_or_empty(c_key));
      record.fields[ascii_lower(stmt.text_or_empty(c_field))] = stmt.text_or_empty(c_value);
    }
  }
  {
    SqliteStatement stmt = reader.query(
        "SELECT ic.itemID, c.firstName, c.lastName "
        "FROM itemCreators ic "
        "JOIN creators c ON c.creatorID = ic.creatorID "
        "ORDER BY ic.itemID, ic.orderIndex");
    const int c_id = stmt.column("itemID"), c_first = stmt.column("firstName"),
              c_last = stmt.column("lastName");
    while (stmt.step()) {
      ItemRecord& record = records.get_or_create(stmt.integer(c_id), "");
      const std::string first = stripped(stmt.text(c_first));
      const std::string last = stripped(stmt.text(c_last));
      record.display_names.push_back(core::strip(std::string_view(first + " " + last)));
      record.last_names.push_back(last);
    }
  }
  {
    SqliteStatement stmt = reader.query(
        "SELECT ia.parentItemID, child.key AS attachmentKey, ia.path, ia.contentType "
        "FROM itemAttachments ia "
        "JOIN items child ON child.itemID = ia.itemID "
        "WHERE ia.parentItemID IS NOT NULL "
        "AND (ia.contentType = 'application/pdf' OR lower(ia.path) LIKE '%.pdf')");
    const int c_parent = stmt.column("parentItemID"), c_key = stmt.column("attachmentKey"),
              c_path = stmt.column("path");
    stmt.column("contentType");
    while (stmt.step()) {
      const auto file = zotero_pdf_path(data_dir, stmt.text_or_empty(c_key), stmt.text(c_path));
      if (!file || !is_regular_file_followed(*file)) continue;
      if (ascii_lower(core::file_extension(path_text(file->filename()))) != ".pdf") continue;
      if (ItemRecord* parent = records.find(stmt.integer(c_parent))) parent->pdfs.push_back(*file);
    }
  }

  std::vector<ZoteroItemPtr> items;
  for (ItemRecord& record : records.in_creation_order()) {
    if (record.pdfs.empty()) continue;
    ZoteroItem item;
    item.item_id = record.item_id;
    item.key = record.key;
    item.year = first_year(record.fields["date"]);
    item.title = record.fields["title"];
    item.doi = extraction::_norm_doi(std::string_view(record.fields["doi"]));
    for (const std::string& last : record.last_names) {
      if (!last.empty()) item.last_names.push_back(last);
    }
    item.identity = _norm(item.title + " " + item.year + " " + item.doi + " " +
                          join(item.last_names, " ") + " " + item.key);
    const std::size_t shown = std::min<std::size_t>(record.display_names.size(), 8);
    item.authors = join(
        std::vector<std::string>(record.display_names.begin(),
                                 record.display_names.begin() + static_cast<std::ptrdiff_t>(shown)),
        "; ");
    item.pdf_path = record.pdfs.front();
    item.pdf_count = static_cast<std::int64_t>(record.pdfs.size());
    item.title_norm = _norm(item.title);
    items.push_back(make_zotero_item(std::move(item)));
  }
  return items;
}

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

Json zotero_status(const fs::path& dir, std::int64_t count, const char* mode) {
  Json status = Json::object();
  status["found"] = true;
  status["data_dir"] = path_text(dir);
  status["storage_count"] = count;
  status["mode"] = mode;
  return status;
}

}  // namespace

Json ZoteroItem::to_json() const {
  Json out = Json::object();
  out["item_id"] = item_id ? Json(*item_id) : Json(nullptr);
  out["key"] = key;
  out["title"] = title;
  out["year"] = year;
  out["doi"] = doi;
  out["authors"] = authors;
  out["last_names"] = last_names;
  out["pdf_path"] = path_text(pdf_path);
  out["pdf_count"] = pdf_count;
  out["identity"] = identity;
  out["title_norm"] = title_norm;
  if (from_storage_scan) out["source"] = "zotero_storage_scan";
  return out;
}

std::string zotero_sqlite_uri(const fs::path& db) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string& path = db.native();
  std::string uri = "file:";
  // Without an (empty) authority a path starting with "//" would be read as a host name.
  if (path.starts_with("//")) uri += "//";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      const auto b = static_cast<unsigned char>(c);
      uri += '%';
      uri += kHex[b >> 4];
      uri += kHex[b & 15];
    } else {
      uri += c;
    }
  }
  uri += "?mode=ro&immutable=1";
  return uri;
}

Json detect_zotero() {
  const fs::path home = core::home_dir();
  const std::array<fs::path, 3> candidates = {
      home / "Zotero",
      home / "snap" / "zotero-snap" / "common",
      home / ".var" / "app" / "org.zotero.Zotero" / "data",
  };
  for (const fs::path& dir : candidates) {
    const fs::path db = dir / "zotero.sqlite";
    const fs::path storage = dir / "storage";
    // The storage count only matters when the database cannot answer, so it is taken then;
    // the result is the same as counting first.
    if (!is_regular_file_followed(db)) {
      const std::int64_t pdfs = count_storage_pdfs(storage);
      if (pdfs > 0) return zotero_status(dir, pdfs, "storage_scan");
      continue;
    }
    try {
      return zotero_status(dir, count_database_items(db), "sqlite");
    } catch (const SqliteError& e) {
      const std::int64_t pdfs = count_storage_pdfs(storage);
      if (pdfs > 0) {
        Json status = zotero_status(dir, pdfs, "storage_scan");
        status["sqlite_error"] = e.what();
        return status;
      }
    }
  }
  Json status = Json::object();
  status["found"] = false;
  status["data_dir"] = path_text(candidates[0]);
  status["storage_count"] = 0;
  return status;
}

std::optional<fs::path> zotero_pdf_path(const fs::path& data_dir, std::string_view attachment_key,
                                        const std::optional<std::string>& path_value) {
  const std::string value = path_value.value_or(std::string());
  if (value.starts_with("storage:")) {
    return data_dir / "storage" / fs::path(std::string(attachment_key)) /
           fs::path(value.substr(value.find(':') + 1));
  }
  const fs::path p(value);
  if (p.is_absolute()) return p;
  if (!value.empty()) return data_dir / p;
  return std::nullopt;
}

ZoteroFileNameInfo parse_zotero_pdf_filename(const fs::path& pdf_path) {
  const std::u32string stem = core::to_u32(core::file_stem(path_text(pdf_path.filename())));
  ZoteroFileNameInfo info;
  const auto year_match = year_pattern().search(stem);
  if (year_match) info.year = core::to_utf8(year_match->group(1));

  std::u32string authors;
  std::u32string title = stem;
  static constexpr std::u32string_view kSeparator = U" - ";
  if (stem.find(kSeparator) != std::u32string::npos) {
    std::vector<std::u32string> pieces;
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = stem.find(kSeparator, start);
      std::u32string piece = core::strip(std::u32string_view(stem).substr(
          start, at == std::u32string::npos ? std::u32string::npos : at - start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      if (at == std::u32string::npos) break;
      start = at + kSeparator.size();
    }
    if (pieces.size() >= 2) {
      authors = pieces[0];
      title.clear();
      for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (i > 1) title += kSeparator;
        title += pieces[i];
      }
    }
  } else if (year_match) {
    const auto trim_marks = [](std::u32string_view s) {
      static constexpr std::u32string_view kMarks = U" -_";
      const std::size_t b = s.find_first_not_of(kMarks);
      if (b == std::u32string_view::npos) return std::u32string();
      return std::u32string(s.substr(b, s.find_last_not_of(kMarks) - b + 1));
    };
    authors = trim_marks(std::u32string_view(stem).substr(0, year_match->start()));
    const std::u32string after = trim_marks(std::u32string_view(stem).substr(year_match->end()));
    if (!after.empty()) title = after;
  }

  for (const core::Match& run : name_run_pattern().find_all(authors)) {
    const std::string name = core::to_utf8(run.group());
    const std::string key = _norm(name);
    if (key.size() > 1 && key != "al" && key != "et" && key != "and")
      info.last_names.push_back(name);
  }
  info.authors = core::to_utf8(authors);
  info.title = title.empty() ? core::to_utf8(stem) : core::to_utf8(title);
  return info;
}

std::vector<ZoteroItemPtr> scan_zotero_storage_entries(const fs::path& data_dir) {
  std::vector<ZoteroItemPtr> items;
  walk_storage(data_dir / "storage", [&](const fs::path& dir, int dir_fd, const dirent& e) {
    if (is_regular_entry(dir_fd, e)) items.push_back(storage_scan_item(dir / e.d_name));
  });
  return items;
}

std::vector<ZoteroItemPtr> load_zotero_entries() {
  const Json status = detect_zotero();
  const fs::path data_dir = status.contains("data_dir")
                                ? fs::path(status["data_dir"].get<std::string>())
                                : core::home_dir() / "Zotero";
  if (!status.value("found", false)) return scan_zotero_storage_entries(data_dir);

  const fs::path db = data_dir / "zotero.sqlite";
  const std::optional<double> database_time = stat_mtime(AT_FDCWD, db.c_str());
  if (!database_time) return scan_zotero_storage_entries(data_dir);

  const ZoteroCacheKey key{*database_time, newest_storage_folder_time(data_dir / "storage")};
  {
    std::lock_guard lock(_zotero_search_cache_lock);
    if (_zotero_search_cache.key == key) return _zotero_search_cache.items;
  }

  std::vector<ZoteroItemPtr> database_items;
  try {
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

std::vector<std::string> zotero_banner_lines(const Json& status) {
  if (status.value("found", false)) {
    return {"📚 Zotero 已连接 — " + std::to_string(status.value("storage_count", std::int64_t{0})) +
            " 个存储项"};
  }
  return {"⚠️  未检测到 Zotero — PDF 直读不可用，判定精度受限",
          "   搜索路径：" + status.value("data_dir", std::string()) + "/zotero.sqlite"};
}

void print_zotero_banner() {
  for (const std::string& line : zotero_banner_lines(detect_zotero())) std::cout << line << '\n';
  std::cout.flush();
}

core::Response handle_zotero_status(const core::Request&) {
  return core::Response::json(200, detect_zotero());
}

}  // namespace ck::libraries
