/*
 * Builds throwaway Zotero libraries on disk for tests, plus a temporary HOME in which to place
 * them. ZoteroLibraryBuilder gathers rows in memory and numbers them from one counter; nothing
 * reaches the database until write_database replays them through FixtureDb into a new file, so
 * rows added after that call need another one. PDFs are written separately and straight away, and
 * nothing ties them to the attachment rows: the caller has to keep folder names and `path` values
 * in step. TemporaryHome changes a process-wide variable, so objects that overlap must be
 * destroyed in reverse order of creation.
 */
#include "support/zotero_fixture.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "core/hashing.h"
#include "support/pdf_fixtures.h"

namespace ck::test {

namespace fs = std::filesystem;

namespace {

// A writable connection for building fixtures (the code under test only ever reads).
class FixtureDb {
 public:
  explicit FixtureDb(const fs::path& file) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed. The
    // destructor does not run for a constructor that throws, so that happens here, after the
    // message has been copied out of the handle.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("fixture database: " + message);
    }
  }
  ~FixtureDb() { sqlite3_close(db_); }
  FixtureDb(const FixtureDb&) = delete;
  FixtureDb& operator=(const FixtureDb&) = delete;

  // Takes several statements in one string, which is how the whole of kSchema goes through in one
  // call. The error text is allocated by SQLite and is freed once copied.
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("fixture database: " + message + " in " + sql);
    }
  }

  // Runs sql with the values bound in order (null for an empty optional).
  void run(const std::string& sql, const std::vector<std::optional<std::string>>& values) {
    // Runs a single statement that returns no rows: anything but SQLITE_DONE from the one step
    // counts as failure. Numbers are bound as text too; columns declared INT or INTEGER turn them
    // back into integers through their affinity.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("fixture database: ") + sqlite3_errmsg(db_));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      // SQLite numbers its parameters from 1, the vector from 0.
      const int at = static_cast<int>(i) + 1;
      if (values[i]) {
        sqlite3_bind_text(stmt, at, values[i]->c_str(), static_cast<int>(values[i]->size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt, at);
      }
    }
    const int rc = sqlite3_step(stmt);
    // Finalized before rc is looked at, so that the statement is released on the throwing path as
    // well.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
      throw std::runtime_error(std::string("fixture database: ") + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

// The tables as Zotero lays them out (the columns this system reads, and their neighbours).
constexpr const char* kSchema = R"sql(
CREATE TABLE itemTypes (itemTypeID INTEGER PRIMARY KEY, typeName TEXT, templateItemTypeID INT, display INT DEFAULT 1);
CREATE TABLE items (itemID INTEGER PRIMARY KEY, itemTypeID INT NOT NULL,
  dateAdded TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, dateModified TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  clientDateModified TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, libraryID INT NOT NULL, key TEXT NOT NULL,
  version INT NOT NULL DEFAULT 0, synced INT NOT NULL DEFAULT 0, UNIQUE (libraryID, key));
CREATE TABLE fields (fieldID INTEGER PRIMARY KEY, fieldName TEXT, fieldFormatID INT);
CREATE TABLE itemDataValues (valueID INTEGER PRIMARY KEY, value UNIQUE);
CREATE TABLE itemData (itemID INT, fieldID INT, valueID, PRIMARY KEY (itemID, fieldID));
CREATE TABLE creators (creatorID INTEGER PRIMARY KEY, firstName TEXT, lastName TEXT, fieldMode INT,
  UNIQUE (lastName, firstName, fieldMode));
CREATE TABLE itemCreators (itemID INT NOT NULL, creatorID INT NOT NULL, creatorTypeID INT NOT NULL DEFAULT 1,
  orderIndex INT NOT NULL DEFAULT 0, PRIMARY KEY (itemID, creatorID, creatorTypeID, orderIndex),
  UNIQUE (itemID, orderIndex));
CREATE TABLE itemAttachments (itemID INTEGER PRIMARY KEY, parentItemID INT, linkMode INT, contentType TEXT,
  charsetID INT, path TEXT, syncState INT DEFAULT 0, storageModTime INT, storageHash TEXT,
  lastProcessedModificationTime INT);
INSERT INTO itemTypes (itemTypeID, typeName) VALUES (3, 'attachment'), (7, 'book'),
  (22, 'journalArticle'), (28, 'note');
INSERT INTO fields (fieldID, fieldName) VALUES (1, 'title'), (2, 'abstractNote'), (6, 'date'),
  (13, 'url'), (59, 'DOI');
)sql";

}  // namespace

ZoteroLibraryBuilder::ZoteroLibraryBuilder(fs::path data_dir) : data_dir_(std::move(data_dir)) {
  fs::create_directories(storage());
}

// Items and attachments draw on the same counter because both become rows of `items`. The first id
// is 1.
std::int64_t ZoteroLibraryBuilder::next_id() { return ++last_id_; }

// The attachments take the ids right after their parent: a first item with two attachments gets 1,
// they get 2 and 3, and the next item gets 4.
std::int64_t ZoteroLibraryBuilder::add_item(const ZoteroItemRow& item) {
  const std::int64_t id = next_id();
  items_.emplace_back(id, item);
  for (const ZoteroAttachmentRow& attachment : item.attachments) {
    attachments_.push_back(Attachment{next_id(), id, attachment});
  }
  return id;
}

std::int64_t ZoteroLibraryBuilder::add_standalone_attachment(
    const ZoteroAttachmentRow& attachment) {
  const std::int64_t id = next_id();
  attachments_.push_back(Attachment{id, std::nullopt, attachment});
  return id;
}

// Can be called again after more rows were added. The old file has to go first, since kSchema
// creates its tables unconditionally and would fail on existing ones. An exception before COMMIT
// closes the connection, which rolls the rows back and leaves the empty schema.
void ZoteroLibraryBuilder::write_database() const {
  const fs::path file = database();
  fs::remove(file);
  FixtureDb db(file);
  db.exec(kSchema);
  // Must agree with the rows kSchema inserts into `fields`; a name missing here is inserted as a
  // new field.
  std::map<std::string, std::string> field_ids = {
      {"title", "1"}, {"abstractNote", "2"}, {"date", "6"}, {"url", "13"}, {"DOI", "59"}};
  std::map<std::string, std::string> value_ids;
  std::map<std::pair<std::optional<std::string>, std::optional<std::string>>, std::string>
      creator_ids;

  const auto add_field = [&](std::int64_t item_id, const std::string& name,
                             const std::string& value) {
    if (!field_ids.count(name)) {
      // With the five known fields the first new name gets 1005 and the next 1006, clear of the
      // ids in kSchema.
      const std::string id = std::to_string(1000 + field_ids.size());
      db.run("INSERT INTO fields (fieldID, fieldName) VALUES (?, ?)", {id, name});
      field_ids[name] = id;
    }
    // The value column is UNIQUE, so two items that both say "2019" have to share one
    // itemDataValues row.
    if (!value_ids.count(value)) {
      const std::string id = std::to_string(value_ids.size() + 1);
      db.run("INSERT INTO itemDataValues (valueID, value) VALUES (?, ?)", {id, value});
      value_ids[value] = id;
    }
    // The primary key is (itemID, fieldID): listing a field twice for one item makes this insert
    // throw.
    db.run("INSERT INTO itemData (itemID, fieldID, valueID) VALUES (?, ?, ?)",
           {std::to_string(item_id), field_ids[name], value_ids[value]});
  };
  const auto add_item_row = [&](std::int64_t item_id, int type, const std::string& key) {
    db.run("INSERT INTO items (itemID, itemTypeID, libraryID, key) VALUES (?, ?, 1, ?)",
           {std::to_string(item_id), std::to_string(type), key});
  };

  // Has to stay before BEGIN, as SQLite does not change this setting inside a transaction.
  db.exec("PRAGMA synchronous = OFF");  // a test fixture needs no durability
  db.exec("BEGIN");
  for (const auto& [id, item] : items_) {
    add_item_row(id, item.item_type_id, item.key);
    for (const auto& [name, value] : item.fields) add_field(id, name, value);
    for (std::size_t order = 0; order < item.creators.size(); ++order) {
      const ZoteroCreatorRow& creator = item.creators[order];
      // Zotero keeps one creators row per name, shared by every item that names it.
      const auto name = std::make_pair(creator.first_name, creator.last_name);
      // The map also merges names with a null part, which the table's UNIQUE constraint would let
      // in twice because SQLite treats nulls as distinct.
      if (!creator_ids.count(name)) {
        // The right-hand side is evaluated first, so size() does not count the new entry yet and
        // the first creator gets 1.
        creator_ids[name] = std::to_string(creator_ids.size() + 1);
        db.run(
            "INSERT INTO creators (creatorID, firstName, lastName, fieldMode) VALUES (?, ?, ?, 0)",
            {creator_ids[name], creator.first_name, creator.last_name});
      }
      db.run(
          "INSERT INTO itemCreators (itemID, creatorID, creatorTypeID, orderIndex) VALUES (?, ?, "
          "1, ?)",
          {std::to_string(id), creator_ids[name], std::to_string(order)});
    }
  }
  for (const Attachment& a : attachments_) {
    add_item_row(a.item_id, kZoteroAttachmentType, a.row.key);
    add_field(a.item_id, "title", "Full Text PDF");
    db.run(
        "INSERT INTO itemAttachments (itemID, parentItemID, linkMode, contentType, path) VALUES "
        "(?, ?, 0, ?, ?)",
        {std::to_string(a.item_id),
         a.parent_id ? std::optional(std::to_string(*a.parent_id)) : std::nullopt,
         a.row.content_type, a.row.path});
  }
  db.exec("COMMIT");
}

fs::path ZoteroLibraryBuilder::write_storage_pdf(const std::string& folder, const std::string& name,
                                                 const std::vector<std::string>& pages) const {
  const fs::path dir = folder.empty() ? storage() : storage() / folder;
  return write_text_pdf(dir / name, pages);
}

void write_unreadable_zotero_database(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  std::ofstream out(data_dir / "zotero.sqlite", std::ios::binary | std::ios::trunc);
  // Non-empty on purpose: SQLite accepts an empty file as an empty database. The text runs past
  // the 100-byte header and does not begin with SQLite's signature.
  out << "This is not an SQLite database, only some text that is long enough to be read as one. "
      << std::string(200, 'x');
}

TemporaryHome::TemporaryHome() : TemporaryHome("home") {}

TemporaryHome::TemporaryHome(const std::string& name_prefix) {
  // The random part keeps objects and parallel test processes apart.
  base_ = fs::temp_directory_path() / ("ck-zotero-" + core::uuid4_hex());
  home_ = base_ / name_prefix;
  fs::create_directories(home_);
  // Copied into a string before setenv, which may invalidate the pointer from getenv. An unset
  // HOME leaves old_home_ empty, so the destructor unsets it again instead of setting it to "".
  if (const char* old = std::getenv("HOME")) old_home_ = old;
  setenv("HOME", home_.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
  if (old_home_) {
    setenv("HOME", old_home_->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. Removing
  // base_ takes home_ with it.
  std::error_code ec;
  fs::remove_all(base_, ec);
}

}  // namespace ck::test
