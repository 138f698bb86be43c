/*
 * Turns Zotero's tables into items by running three queries over one connection and merging their
 * rows by itemID. The field query runs first because it supplies the keys and fixes the order of
 * the result; creators are then added, and attachments last, since these join existing records and
 * create none. Records left without a PDF yield no item. The row count for the status is separate
 * and keeps its last result in a mutex-guarded static.
 */
#include "libraries/zotero_schema.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/paths.h"
#include "core/unicode.h"
#include "extraction/keys.h"
#include "extraction/reference_list.h"
#include "libraries/zotero_filename.h"
#include "libraries/zotero_sqlite.h"
#include "libraries/zotero_storage.h"

namespace ck::libraries {

namespace fs = std::filesystem;

namespace {

using extraction::_norm;

// What the item queries gather for one itemID.
struct ItemRecord {
  std::int64_t item_id = 0;
  std::string key;
  std::unordered_map<std::string, std::string> fields;  // "title", "date", "doi", "url"
  std::vector<std::string> display_names;
  std::vector<std::string> last_names;
  std::vector<fs::path> pdfs;
};

// A map that remembers insertion order: the vector holds the records and index_ maps an itemID to
// its position. Positions stay valid as the vector grows, but a reference or pointer handed out
// may dangle after the next new record, so callers use it before asking for another.
class ItemRecords {
 public:
  ItemRecord& get_or_create(std::int64_t id, const std::string& key) {
    // The current size is the position a new record will take: with two records stored, a new id
    // gets 2. A known id keeps its position and its first key, and the key argument is ignored.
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

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A NULL column and a blank one both become the empty string.
std::string stripped(const std::optional<std::string>& s) {
  return s ? core::strip(std::string_view(*s)) : std::string();
}

// Title, date, DOI and URL of every item that is not an attachment; creates the records.
void read_item_fields(SqliteReader& reader, ItemRecords& records) {
  // Each row carries one field, so an item with a title and a date arrives as two rows that
  // get_or_create merges.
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
    // Lower-casing turns the column value "DOI" into "doi", the name item_of looks up. A repeated
    // field overwrites the earlier value.
    record.fields[core::ascii_lower(stmt.text_or_empty(c_field))] = stmt.text_or_empty(c_value);
  }
}

// The creators of each item in their order: "First Last" for display, and the last names.
void read_item_creators(SqliteReader& reader, ItemRecords& records) {
  SqliteStatement stmt = reader.query(
      "SELECT ic.itemID, c.firstName, c.lastName "
      "FROM itemCreators ic "
      "JOIN creators c ON c.creatorID = ic.creatorID "
      "ORDER BY ic.itemID, ic.orderIndex");
  const int c_id = stmt.column("itemID"), c_first = stmt.column("firstName"),
            c_last = stmt.column("lastName");
  while (stmt.step()) {
    // The empty key does not replace the one stored by the field query, because get_or_create
    // applies the key to new records alone.
    ItemRecord& record = records.get_or_create(stmt.integer(c_id), "");
    const std::string first = stripped(stmt.text(c_first));
    const std::string last = stripped(stmt.text(c_last));
    // The outer strip removes the joining space when one part is empty: "" and "Smith" give
    // "Smith".
    record.display_names.push_back(core::strip(std::string_view(first + " " + last)));
    // An empty last name is kept here, so both lists stay the same length; item_of drops it later.
    record.last_names.push_back(last);
  }
}

// The PDF attachments that exist as regular "*.pdf" files, given to their parent items.
void read_pdf_attachments(SqliteReader& reader, const fs::path& data_dir, ItemRecords& records) {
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
    // The query also admits rows by content type, whatever their name, so the extension is checked
    // again here. Lower-casing lets "A.PDF" pass.
    if (core::ascii_lower(core::file_extension(file->filename().string())) != ".pdf") continue;
    // An attachment whose parent has no record is dropped.
    if (ItemRecord* parent = records.find(stmt.integer(c_parent))) parent->pdfs.push_back(*file);
  }
}

// The item a record with at least one PDF stands for: its first PDF, at most eight authors.
ZoteroItemPtr item_of(ItemRecord& record) {
  ZoteroItem item;
  item.item_id = record.item_id;
  item.key = record.key;
  // operator[] inserts an empty string for a field the item lacks, which is why the record is
  // taken as non-const.
  item.year = first_year(record.fields["date"]);
  item.title = record.fields["title"];
  item.doi = extraction::_norm_doi(std::string_view(record.fields["doi"]));
  for (const std::string& last : record.last_names) {
    if (!last.empty()) item.last_names.push_back(last);
  }
  // Built after year, DOI and last names are set, since it joins their final values.
  item.identity = _norm(item.title + " " + item.year + " " + item.doi + " " +
                        join(item.last_names, " ") + " " + item.key);
  // Caps the displayed names without running past the end: 12 creators show 8, 3 show 3.
  // last_names is not capped.
  const std::size_t shown = std::min<std::size_t>(record.display_names.size(), 8);
  item.authors = join(
      std::vector<std::string>(record.display_names.begin(),
                               record.display_names.begin() + static_cast<std::ptrdiff_t>(shown)),
      "; ");
  // front() needs a non-empty list; read_database_items checks this before calling.
  item.pdf_path = record.pdfs.front();
  item.pdf_count = static_cast<std::int64_t>(record.pdfs.size());
  item.title_norm = _norm(item.title);
  return make_zotero_item(std::move(item));
}

}  // namespace

std::vector<ZoteroItemPtr> read_database_items(const fs::path& data_dir, const fs::path& db) {
  ItemRecords records;
  SqliteReader reader(db);
  read_item_fields(reader, records);
  read_item_creators(reader, records);
  read_pdf_attachments(reader, data_dir, records);
  std::vector<ZoteroItemPtr> items;
  for (ItemRecord& record : records.in_creation_order()) {
    if (!record.pdfs.empty()) items.push_back(item_of(record));
  }
  return items;
}

// The mutex covers the lookup and the store but not the query, so a slow count does not block
// other callers. Two threads may therefore both count after a change, and the later store wins.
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
  // Taken before counting: if the file's stamp changes during the query, the remembered one no
  // longer matches and the next call counts again. Without a stamp the remembered count is neither
  // used nor replaced.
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

// With key "ABCD", "storage:a.pdf" becomes data_dir/storage/ABCD/a.pdf. An absolute path is
// returned as it is, another non-empty path is placed under data_dir, and NULL or empty text gives
// nothing. Existence is left to the caller to check.
std::optional<fs::path> zotero_pdf_path(const fs::path& data_dir, std::string_view attachment_key,
                                        const std::optional<std::string>& path_value) {
  const std::string value = path_value.value_or(std::string());
  if (value.starts_with("storage:")) {
    // Cutting at the first colon keeps later ones: "storage:a:b.pdf" names the file "a:b.pdf".
    return data_dir / "storage" / fs::path(std::string(attachment_key)) /
           fs::path(value.substr(value.find(':') + 1));
  }
  const fs::path p(value);
  if (p.is_absolute()) return p;
  if (!value.empty()) return data_dir / p;
  return std::nullopt;
}

}  // namespace ck::libraries
