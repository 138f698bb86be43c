#include "evidence/passage_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/utf.h"
#include "evidence/passages.h"
#include "evidence/text_fold.h"

namespace ck::evidence {

namespace {

namespace fs = std::filesystem;

// Changes whenever the tables or fold_terms change, so that an older file is rebuilt.
constexpr std::string_view kSchemaVersion = "ck-passage-index 1; fold 1";

// Terms are separated by spaces only: every other character, "3.5" or "don't" included,
// belongs to a term as fold_terms made it.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE documents(
  id INTEGER PRIMARY KEY,
  pool TEXT NOT NULL,
  file TEXT NOT NULL,
  version TEXT NOT NULL,
  UNIQUE(pool, file));
CREATE TABLE passages(
  id INTEGER PRIMARY KEY,
  doc INTEGER NOT NULL REFERENCES documents(id),
  page INTEGER NOT NULL,
  text TEXT NOT NULL);
CREATE INDEX passages_by_doc ON passages(doc);
CREATE VIRTUAL TABLE passage_terms USING fts5(
  keys, doc UNINDEXED,
  tokenize = "unicode61 remove_diacritics 0 categories 'L* M* N* P* S* Co Cn Cs'");
)sql";

class SqliteError : public PassageIndexError {
 public:
  SqliteError(int code, const std::string& message)
      : PassageIndexError("passage index: " + message), code_(code) {}
  // Damage that no retry mends: the file has to go.
  bool is_damage() const {
    const int primary = code_ & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
  }

 private:
  int code_;
};

[[noreturn]] void fail(sqlite3* db, int rc) {
  throw SqliteError(db ? sqlite3_extended_errcode(db) : rc,
                    db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

// One prepared statement, reset after every use so that it can be run again.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::string_view text) {
    check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
    return *this;
  }
  Statement& bind(int i, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, i, value));
    return *this;
  }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc);
  }
  void run() {
    while (step()) {
    }
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

  // Every use ends here, so that bound text never outlives the call that bound it.
  class Use {
   public:
    explicit Use(Statement& s) : s_(s) {}
    ~Use() {
      sqlite3_reset(s_.stmt_);
      sqlite3_clear_bindings(s_.stmt_);
    }
    Statement* operator->() { return &s_; }

   private:
    Statement& s_;
  };

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc);
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SqliteError(sqlite3_extended_errcode(db), message);
  }
}

// A passage ready to store: its text and its terms joined by spaces.
struct Row {
  int page;
  std::string text;
  std::string keys;
};

struct Prepared {
  const DocumentKey* key;
  std::string_view version;
  std::vector<Row> rows;
};

Prepared prepare(const DocumentKey& key, std::string_view version,
                 const std::vector<std::string>& page_texts) {
  Prepared out{&key, version, {}};
  for_each_passage(page_texts, [&](int page, std::u32string_view text) {
    std::string keys;
    for (const Term& t : fold_terms(text)) {
      if (!keys.empty()) keys.push_back(' ');
      keys += t.key;
    }
    if (keys.empty()) return;  // nothing a claim could match
    out.rows.push_back(Row{page, core::to_utf8(text), std::move(keys)});
  });
  return out;
}

// FTS5 query text: the distinct terms, each a quoted string, joined by OR. Quoting keeps every
// character of the claim a literal, so no claim text acts as an operator.
std::string match_query(std::u32string_view claim) {
  std::unordered_set<std::string> seen;
  std::string query;
  for (Term& t : fold_terms(claim)) {
    if (!seen.insert(t.key).second) continue;
    if (!query.empty()) query += " OR ";
    query.push_back('"');
    for (char c : t.key) {
      if (c == '"') query.push_back('"');
      query.push_back(c);
    }
    query.push_back('"');
  }
  return query;
}

void remove_file_set(const fs::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = path;
    p += suffix;
    fs::remove(p, ec);
  }
}

}  // namespace

struct PassageIndex::Impl {
  fs::path path;
  DbHandle db;
  bool rebuilt = false;
  std::unique_ptr<Statement> begin, commit;
  std::unique_ptr<Statement> find_doc, insert_doc, set_version, delete_doc;
  std::unique_ptr<Statement> delete_terms, delete_passages, insert_passage, insert_terms;
  std::unique_ptr<Statement> pool_files, count_docs, count_passages;
  std::unique_ptr<Statement> search_all, search_within;

  void close() {
    for (auto* s : {&begin, &commit, &find_doc, &insert_doc, &set_version, &delete_doc,
                    &delete_terms, &delete_passages, &insert_passage, &insert_terms, &pool_files,
                    &count_docs, &count_passages, &search_all, &search_within}) {
      s->reset();
    }
    db.reset();
  }

  // Opens the file as it is; throws when it is not a sound index of this version.
  void connect() {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db.reset(raw);
    if (rc != SQLITE_OK) fail(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    // WAL: a killed writer leaves the last committed state; synchronous=NORMAL may lose the
    // newest transactions on power loss, which a derived cache can afford.
    exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;");
    {
      Statement check(raw, "PRAGMA quick_check");
      Statement::Use use(check);
      if (!use->step() || use->text(0) != "ok") {
        throw SqliteError(SQLITE_CORRUPT, "quick_check failed");
      }
    }
    bool empty = false;
    {
      Statement tables(raw, "SELECT count(*) FROM sqlite_schema");
      Statement::Use use(tables);
      empty = use->step() && use->integer(0) == 0;
    }
    if (empty) {
      exec(raw, "BEGIN IMMEDIATE");
      exec(raw, kSchema);
      Statement row(raw, "INSERT INTO meta(key, value) VALUES('schema', ?1)");
      {
        Statement::Use use(row);
        use->bind(1, kSchemaVersion).run();
      }
      exec(raw, "COMMIT");
    } else {
      Statement row(raw, "SELECT value FROM meta WHERE key = 'schema'");
      Statement::Use use(row);
      if (!use->step() || use->text(0) != kSchemaVersion) {
        throw SqliteError(SQLITE_FORMAT, "not a passage index of this version");
      }
    }
    prepare_statements();
  }

  void prepare_statements() {
    sqlite3* d = db.get();
    auto make = [d](const char* sql) { return std::make_unique<Statement>(d, sql); };
    begin = make("BEGIN IMMEDIATE");
    commit = make("COMMIT");
    find_doc = make("SELECT id, version FROM documents WHERE pool = ?1 AND file = ?2");
    insert_doc = make("INSERT INTO documents(pool, file, version) VALUES(?1, ?2, ?3)");
    set_version = make("UPDATE documents SET version = ?2 WHERE id = ?1");
    delete_doc = make("DELETE FROM documents WHERE id = ?1");
    delete_terms =
        make("DELETE FROM passage_terms WHERE rowid IN (SELECT id FROM passages WHERE doc = ?1)");
    delete_passages = make("DELETE FROM passages WHERE doc = ?1");
    insert_passage = make("INSERT INTO passages(doc, page, text) VALUES(?1, ?2, ?3)");
    insert_terms = make("INSERT INTO passage_terms(rowid, keys, doc) VALUES(?1, ?2, ?3)");
    pool_files = make("SELECT id, file FROM documents WHERE pool = ?1");
    count_docs = make("SELECT count(*) FROM documents");
    count_passages = make("SELECT count(*) FROM passages");
    // The ranking runs on the terms table alone; only the best rows are joined.
    search_all = make(
        "SELECT d.pool, d.file, p.page, p.text, r.score FROM"
        " (SELECT rowid AS id, bm25(passage_terms) AS score FROM passage_terms"
        "  WHERE passage_terms MATCH ?1 ORDER BY score LIMIT ?2) AS r"
        " JOIN passages AS p ON p.id = r.id JOIN documents AS d ON d.id = p.doc"
        " ORDER BY r.score, p.id");
    search_within = make(
        "SELECT d.pool, d.file, p.page, p.text, r.score FROM"
        " (SELECT rowid AS id, bm25(passage_terms) AS score FROM passage_terms"
        "  WHERE passage_terms MATCH ?1 AND doc IN (SELECT value FROM json_each(?3))"
        "  ORDER BY score LIMIT ?2) AS r"
        " JOIN passages AS p ON p.id = r.id JOIN documents AS d ON d.id = p.doc"
        " ORDER BY r.score, p.id");
  }

  void open(const fs::path& where) {
    close();
    path = where;
    rebuilt = false;
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    try {
      connect();
      return;
    } catch (const PassageIndexError&) {
      // Damaged, half-written or foreign: never read it, start over.
    }
    start_over();
  }

  void start_over() {
    close();
    remove_file_set(path);
    rebuilt = true;
    try {
      connect();
    } catch (const PassageIndexError& e) {
      close();
      throw PassageIndexError(std::string("cannot create the passage index: ") + e.what());
    }
  }

  sqlite3* handle() {
    if (!db) throw std::logic_error("passage index used before open");
    return db.get();
  }

  std::optional<std::pair<std::int64_t, std::string>> find(const DocumentKey& key) {
    Statement::Use use(*find_doc);
    use->bind(1, key.pool).bind(2, key.file);
    if (!use->step()) return std::nullopt;
    return std::make_pair(use->integer(0), use->text(1));
  }

  void drop_passages(std::int64_t id) {
    Statement::Use(*delete_terms)->bind(1, id).run();
    Statement::Use(*delete_passages)->bind(1, id).run();
  }

  void drop_document(std::int64_t id) {
    drop_passages(id);
    Statement::Use(*delete_doc)->bind(1, id).run();
  }

  void store(const Prepared& doc) {
    std::int64_t id;
    if (auto found = find(*doc.key)) {
      id = found->first;
      drop_passages(id);
      Statement::Use(*set_version)->bind(1, id).bind(2, doc.version).run();
    } else {
      Statement::Use(*insert_doc)
          ->bind(1, doc.key->pool)
          .bind(2, doc.key->file)
          .bind(3, doc.version)
          .run();
      id = sqlite3_last_insert_rowid(db.get());
    }
    for (const Row& row : doc.rows) {
      Statement::Use(*insert_passage)->bind(1, id).bind(2, row.page).bind(3, row.text).run();
      const std::int64_t passage = sqlite3_last_insert_rowid(db.get());
      Statement::Use(*insert_terms)->bind(1, passage).bind(2, row.keys).bind(3, id).run();
    }
  }

  // Runs `body` in one write transaction, rolled back on any failure.
  template <class Body>
  void write(Body&& body) {
    handle();
    Statement::Use(*begin)->run();
    try {
      body();
      Statement::Use(*commit)->run();
    } catch (...) {
      // Best effort: a connection that cannot roll back has lost the transaction anyway.
      if (!sqlite3_get_autocommit(db.get()))
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // Runs `action`; a file found damaged on the way is started over and `action` tried once
  // more on the empty index.
  template <class Action>
  auto guarded(Action&& action) -> decltype(action()) {
    try {
      return action();
    } catch (const SqliteError& e) {
      if (!e.is_damage()) throw;
    }
    start_over();
    return action();
  }
};

PassageIndex::PassageIndex() : impl_(std::make_unique<Impl>()) {}

PassageIndex::PassageIndex(const std::filesystem::path& path) : PassageIndex() { open(path); }

PassageIndex::~PassageIndex() = default;

void PassageIndex::open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  impl_->open(path);
}

bool PassageIndex::was_rebuilt() const {
  std::lock_guard lock(mutex_);
  return impl_->rebuilt;
}

std::optional<std::string> PassageIndex::version_of(const DocumentKey& doc) {
  std::lock_guard lock(mutex_);
  impl_->handle();
  return impl_->guarded([&]() -> std::optional<std::string> {
    auto found = impl_->find(doc);
    if (!found) return std::nullopt;
    return std::move(found->second);
  });
}

bool PassageIndex::is_current(const DocumentKey& doc, std::string_view version) {
  const auto stored = version_of(doc);
  return stored && *stored == version;
}

void PassageIndex::put(const DocumentKey& doc, std::string_view version,
                       const std::vector<std::string>& page_texts) {
  const Prepared prepared = prepare(doc, version, page_texts);
  std::lock_guard lock(mutex_);
  impl_->handle();
  impl_->guarded([&] { impl_->write([&] { impl_->store(prepared); }); });
}

void PassageIndex::put_many(const std::vector<DocumentText>& documents) {
  std::vector<Prepared> prepared;
  prepared.reserve(documents.size());
  for (const DocumentText& d : documents)
    prepared.push_back(prepare(d.key, d.version, d.page_texts));
  std::lock_guard lock(mutex_);
  impl_->handle();
  impl_->guarded([&] {
    impl_->write([&] {
      for (const Prepared& p : prepared) impl_->store(p);
    });
  });
}

void PassageIndex::remove(const DocumentKey& doc) {
  std::lock_guard lock(mutex_);
  impl_->handle();
  impl_->guarded([&] {
    impl_->write([&] {
      if (auto found = impl_->find(doc)) impl_->drop_document(found->first);
    });
  });
}

void PassageIndex::retain_only(std::string_view pool, const std::set<std::string>& files) {
  std::lock_guard lock(mutex_);
  impl_->handle();
  impl_->guarded([&] {
    impl_->write([&] {
      std::vector<std::int64_t> gone;
      {
        Statement::Use use(*impl_->pool_files);
        use->bind(1, pool);
        while (use->step()) {
          if (!files.contains(use->text(1))) gone.push_back(use->integer(0));
        }
      }
      for (std::int64_t id : gone) impl_->drop_document(id);
    });
  });
}

std::vector<Hit> PassageIndex::search(std::u32string_view claim,
                                      const std::vector<DocumentKey>* within, std::size_t limit) {
  const std::string query = match_query(claim);
  if (query.empty() || limit == 0 || (within && within->empty())) return {};
  const auto capped = static_cast<std::int64_t>(std::min<std::size_t>(limit, 1'000'000));
  std::lock_guard lock(mutex_);
  impl_->handle();
  return impl_->guarded([&] {
    std::vector<Hit> hits;
    std::string ids;
    if (within) {
      for (const DocumentKey& key : *within) {
        if (auto found = impl_->find(key)) {
          ids += ids.empty() ? "[" : ",";
          ids += std::to_string(found->first);
        }
      }
      if (ids.empty()) return hits;
      ids += "]";
    }
    Statement::Use use(within ? *impl_->search_within : *impl_->search_all);
    use->bind(1, query).bind(2, capped);
    if (within) use->bind(3, ids);
    while (use->step()) {
      hits.push_back(Hit{DocumentKey{use->text(0), use->text(1)}, static_cast<int>(use->integer(2)),
                         use->text(3), -use->real(4)});
    }
    return hits;
  });
}

std::size_t PassageIndex::document_count() {
  std::lock_guard lock(mutex_);
  impl_->handle();
  return impl_->guarded([&] {
    Statement::Use use(*impl_->count_docs);
    return use->step() ? static_cast<std::size_t>(use->integer(0)) : 0;
  });
}

std::size_t PassageIndex::passage_count() {
  std::lock_guard lock(mutex_);
  impl_->handle();
  return impl_->guarded([&] {
    Statement::Use use(*impl_->count_passages);
    return use->step() ? static_cast<std::size_t>(use->integer(0)) : 0;
  });
}

}  // namespace ck::evidence
