/*
 * Keeps the passages of documents in an SQLite file with an FTS5 table beside them, and ranks them
 * against a claim's terms by BM25. Storing and searching both pass their text through fold_terms,
 * so the two sides compare the same term strings. Text is folded before the lock is taken; the
 * database work then runs under the mutex, with writes inside one transaction. Stored content is
 * read and written through a wrapper that recreates a damaged file empty and repeats the action,
 * so documents can vanish and callers must compare versions and put them again.
 */
#include "evidence/passage_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <unordered_map>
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

// A document's passages are written in one transaction and so hold consecutive ids, the range
// [first_passage, last_passage] that a search within the document seeks to.
// Terms are separated by spaces only: every other character, "3.5" or "don't" included,
// belongs to a term as fold_terms made it.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE documents(
  id INTEGER PRIMARY KEY,
  pool TEXT NOT NULL,
  file TEXT NOT NULL,
  version TEXT NOT NULL,
  first_passage INTEGER NOT NULL DEFAULT 0,
  last_passage INTEGER NOT NULL DEFAULT -1,
  UNIQUE(pool, file));
CREATE TABLE passages(
  id INTEGER PRIMARY KEY,
  doc INTEGER NOT NULL REFERENCES documents(id),
  page INTEGER NOT NULL,
  text TEXT NOT NULL);
CREATE INDEX passages_by_doc ON passages(doc);
CREATE VIRTUAL TABLE passage_terms USING fts5(
  keys,
  tokenize = "unicode61 remove_diacritics 0 categories 'L* M* N* P* S* Co Cn Cs Cf'");
CREATE VIRTUAL TABLE passage_vocab USING fts5vocab(passage_terms, 'row');
)sql";

// Keeps the SQLite code beside the message, because guarded() has to tell a damaged file, which it
// replaces, from errors such as a busy database, which it passes on.
class SqliteError : public PassageIndexError {
 public:
  SqliteError(int code, const std::string& message)
      : PassageIndexError("passage index: " + message), code_(code) {}
  // Damage that no retry mends: the file has to go.
  bool is_damage() const {
    // Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267, and 267
    // & 0xFF is 11, SQLITE_CORRUPT.
    const int primary = code_ & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
  }

 private:
  int code_;
};

// Prefers the connection's own code and message, which say more than `rc`; without a connection
// only the generic text for `rc` is left. Call it before any other SQLite call on the connection,
// which could overwrite that state.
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
    // The persistent flag tells SQLite that the statement will be kept for a long time. On failure
    // stmt_ stays null, so nothing is left to finalize when the constructor throws.
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_STATIC means that SQLite reads the caller's bytes in place, without copying them. The
  // text must therefore stay alive until the surrounding Use clears the bindings.
  Statement& bind(int i, std::string_view text) {
    check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
    return *this;
  }
  Statement& bind(int i, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, i, value));
    return *this;
  }
  // The receiver gets the pointer only when it asks with the same type string. The null destructor
  // leaves ownership with the caller, so the object must outlive the execution of the statement.
  Statement& bind_pointer(int i, void* pointer, const char* type) {
    check(sqlite3_bind_pointer(stmt_, i, pointer, type, nullptr));
    return *this;
  }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc);
  }
  // Steps to the end and discards any rows, so it also suits a SELECT that is run for its side
  // effect, as in register_scorer.
  void run() {
    while (step()) {
    }
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string text(int col) const {
    // The text is fetched before its length, so that the byte count belongs to the UTF-8 form. It
    // is copied because the pointer becomes invalid at the next step or reset; SQL NULL reads as
    // an empty string.
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

  // Every use ends here, so that bound text never outlives the call that bound it.
  class Use {
   public:
    explicit Use(Statement& s) : s_(s) {}
    // sqlite3_reset repeats the error of the last step, which step() has already thrown, so its
    // result is dropped. The reset also ends a SELECT that was left before its last row, which
    // could otherwise hold a read transaction open. A temporary Use lives to the end of its full
    // expression, hence past the chained run().
    ~Use() {
      sqlite3_reset(s_.stmt_);
      sqlite3_clear_bindings(s_.stmt_);
    }
    Statement* operator->() { return &s_; }
    Statement& operator*() { return s_; }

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
    // The message is copied first, because `error` belongs to SQLite and has to be freed before
    // the throw.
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

// Owns its rows but only borrows the key and the version, so it must not outlive the arguments of
// the put or put_many call that built it.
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
    // Repeated terms are written out again rather than merged: the scorer takes a term's frequency
    // from its positions in this string, and the passage length from the number of tokens.
    for (const Term& t : fold_terms(text)) {
      if (!keys.empty()) keys.push_back(' ');
      keys += t.key;
    }
    // Such a passage gets no row at all, so passage_count() does not include it and it does not
    // lower the average length used in scoring.
    if (keys.empty()) return;  // nothing a claim could match
    out.rows.push_back(Row{page, core::to_utf8(text), std::move(keys)});
  });
  return out;
}

// A term as an FTS5 string: quoted, so that no claim text acts as an operator.
void append_quoted(std::string& query, std::string_view term) {
  // FTS5 escapes a quote inside a string by doubling it: the term a"b becomes "a""b".
  query.push_back('"');
  for (char c : term) {
    if (c == '"') query.push_back('"');
    query.push_back(c);
  }
  query.push_back('"');
}

// Phrases come out in the order of `terms`, so phrase i of the query is term i;
// ScorePlan::phrase_term is filled on that assumption. The terms cat and dog give "cat" OR "dog".
// An empty list would give an empty query, which search() avoids by returning early.
std::string or_query(const std::vector<std::string>& terms) {
  std::string query;
  for (const auto& t : terms) {
    if (!query.empty()) query += " OR ";
    append_quoted(query, t);
  }
  return query;
}

constexpr const char* kPlanType = "ck_passage_score_plan";

// What ck_bm25() needs besides the row: for each phrase of the query the distinct term it
// stands for (-1 for a repeated phrase), and each term's idf.
struct ScorePlan {
  std::vector<int> phrase_term;
  std::vector<double> idf;
  // Negative means not yet computed. Each search builds its own plan, so the average is taken once
  // per search and cannot go stale after a write.
  double avgdl = -1;         // filled on the first row
  std::vector<double> freq;  // scratch for one row
};

// FTS5's bm25() with k1 = 1.2 and b = 0.75, over distinct terms rather than query phrases, so
// that a term written twice in a query (see search_all) counts once. Larger is better.
void ck_bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n_args,
             sqlite3_value** args) {
  // Runs once for each row to be scored. The plan arrives as a typed pointer, which reads as null
  // if the value was bound under another type. Errors are reported through `ctx` rather than
  // thrown, since the caller is C code.
  auto* plan =
      n_args == 1 ? static_cast<ScorePlan*>(sqlite3_value_pointer(args[0], kPlanType)) : nullptr;
  if (!plan) {
    sqlite3_result_error(ctx, "ck_bm25: no score plan", -1);
    return;
  }
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  int rc = SQLITE_OK;
  if (plan->avgdl < 0) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    // Average tokens per row: 1000 tokens in 10 rows give 100. The fallback to 1.0 keeps the
    // division in `norm` away from zero.
    plan->avgdl = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1.0;
    if (plan->avgdl <= 0) plan->avgdl = 1.0;
  }
  plan->freq.assign(plan->idf.size(), 0.0);
  // Each term's positions in this row, through the first phrase that stands for it.
  const int phrases =
      std::min<int>(api->xPhraseCount(fts), static_cast<int>(plan->phrase_term.size()));
  // Repeated phrases are marked -1 and skipped, so their occurrences are not added twice. The
  // iterator reports the end of a phrase's positions with a negative column.
  for (int p = 0; rc == SQLITE_OK && p < phrases; ++p) {
    const int term = plan->phrase_term[static_cast<std::size_t>(p)];
    if (term < 0) continue;
    Fts5PhraseIter it;
    int column = 0, offset = 0;
    rc = api->xPhraseFirst(fts, p, &it, &column, &offset);
    double& f = plan->freq[static_cast<std::size_t>(term)];
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) f += 1.0;
  }
  int size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &size);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  // For a passage of average length norm is 1.2, so a term found once adds 1 × 2.2 / 2.2, exactly
  // its idf. At twice the average length norm is 2.1 and the same hit adds only about 0.71 of it.
  // norm is at least 0.3, so a term with f = 0 adds 0 without dividing by zero.
  const double norm = k1 * (1 - b + b * static_cast<double>(size) / plan->avgdl);
  double score = 0;
  for (std::size_t t = 0; t < plan->idf.size(); ++t) {
    const double f = plan->freq[t];
    score += plan->idf[t] * (f * (k1 + 1.0)) / (f + norm);
  }
  sqlite3_result_double(ctx, score);
}

// FTS5 hands out its API by writing to a pointer bound to SELECT fts5(?1). The function belongs to
// the connection, so this runs at every connect, and before prepare_statements(), whose search
// statements name ck_bm25 and could not be prepared without it.
void register_scorer(sqlite3* db) {
  fts5_api* api = nullptr;
  {
    Statement get(db, "SELECT fts5(?1)");
    Statement::Use use(get);
    use->bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr");
    use->run();
  }
  if (!api || api->iVersion < 2 ||
      api->xCreateFunction(api, "ck_bm25", nullptr, ck_bm25, nullptr) != SQLITE_OK) {
    throw PassageIndexError("passage index: SQLite has no usable FTS5");
  }
}

// FTS5's idf: rarer terms weigh more, and a term in most rows next to nothing.
double idf(std::int64_t rows, std::int64_t hits) {
  // With 1000 rows, a term in 10 of them weighs ln(990.5 / 10.5), about 4.55. At 500 rows the
  // logarithm is 0 and beyond that negative; the floor of 1e-6 keeps a match from lowering a
  // score.
  const double v =
      std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
  return v <= 0 ? 1e-6 : v;
}

// The side files go with the database, since a leftover log must not be applied to the new file.
// Removal errors are ignored: some of the files are usually absent. Close the connection before
// calling this.
void remove_file_set(const fs::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = path;
    p += suffix;
    fs::remove(p, ec);
  }
}

}  // namespace

// Takes no lock itself: PassageIndex holds its mutex around every call. `db` is declared before
// the statements, so they are destroyed, and thereby finalized, before the connection closes.
struct PassageIndex::Impl {
  fs::path path;
  DbHandle db;
  bool rebuilt = false;
  std::unique_ptr<Statement> begin, commit;
  std::unique_ptr<Statement> find_doc, insert_doc, set_version, delete_doc;
  std::unique_ptr<Statement> delete_terms, delete_passages, insert_passage, insert_terms;
  std::unique_ptr<Statement> pool_files, count_docs, count_passages, set_range;
  std::unique_ptr<Statement> find_range, term_rows, search_all, search_range, fetch_passage;
  // Read caches, emptied by every write.
  std::optional<std::int64_t> rows_cache;
  std::unordered_map<std::string, std::int64_t> term_rows_cache;

  void close() {
    for (auto* s : {&begin, &commit, &find_doc, &insert_doc, &set_version, &delete_doc,
                    &delete_terms, &delete_passages, &insert_passage, &insert_terms, &pool_files,
                    &count_docs, &count_passages, &set_range, &find_range, &term_rows, &search_all,
                    &search_range, &fetch_passage}) {
      s->reset();
    }
    db.reset();
    forget_reads();
  }

  void forget_reads() {
    rows_cache.reset();
    term_rows_cache.clear();
  }

  // Opens the file as it is; throws when it is not a sound index of this version.
  void connect() {
    sqlite3* raw = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so only the mutex of PassageIndex
    // keeps two threads from using it at once.
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Taken over before the result is checked, because a failed open usually still returns a
    // handle, which carries the error message and has to be closed.
    db.reset(raw);
    if (rc != SQLITE_OK) fail(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    // When another connection holds the lock, a statement retries for up to 5 seconds before it
    // fails as busy.
    sqlite3_busy_timeout(raw, 5000);
    // WAL: a killed writer leaves the last committed state; synchronous=NORMAL may lose the
    // newest transactions on power loss, which a derived cache can afford.
    exec(raw,
         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA "
         "cache_size=-16384;");
    {
      Statement check(raw, "PRAGMA quick_check");
      Statement::Use use(check);
      if (!use->step() || use->text(0) != "ok") {
        throw SqliteError(SQLITE_CORRUPT, "quick_check failed");
      }
    }
    bool empty = false;
    {
      // A file just created has no schema objects and gets the tables below. Any other file must
      // already carry the expected version marker.
      Statement tables(raw, "SELECT count(*) FROM sqlite_schema");
      Statement::Use use(tables);
      empty = use->step() && use->integer(0) == 0;
    }
    if (empty) {
      // Tables and version marker are committed together, so an interrupted creation cannot leave
      // tables without a marker. If a step throws, the callers close the connection, which rolls
      // the transaction back.
      exec(raw, "BEGIN IMMEDIATE");
      exec(raw, kSchema);
      Statement row(raw, "INSERT INTO meta(key, value) VALUES('schema', ?1)");
      {
        Statement::Use use(row);
        use->bind(1, kSchemaVersion).run();
      }
      exec(raw, "COMMIT");
    } else {
      // A database without a meta table fails while this is being prepared, and open() handles
      // that like a wrong version: it starts over.
      Statement row(raw, "SELECT value FROM meta WHERE key = 'schema'");
      Statement::Use use(row);
      if (!use->step() || use->text(0) != kSchemaVersion) {
        throw SqliteError(SQLITE_FORMAT, "not a passage index of this version");
      }
    }
    register_scorer(raw);
    prepare_statements();
  }

  void prepare_statements() {
    sqlite3* d = db.get();
    auto make = [d](const char* sql) { return std::make_unique<Statement>(d, sql); };
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not
    // halfway through the changes.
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
    insert_terms = make("INSERT INTO passage_terms(rowid, keys) VALUES(?1, ?2)");
    pool_files = make("SELECT id, file FROM documents WHERE pool = ?1");
    count_docs = make("SELECT count(*) FROM documents");
    count_passages = make("SELECT count(*) FROM passages");
    set_range = make("UPDATE documents SET first_passage = ?2, last_passage = ?3 WHERE id = ?1");
    find_range =
        make("SELECT first_passage, last_passage FROM documents WHERE pool = ?1 AND file = ?2");
    // In a vocabulary table of type 'row', `doc` is the number of rows that hold the term, here
    // the number of passages.
    term_rows = make("SELECT doc FROM passage_vocab WHERE term = ?1");
    search_all = make(
        "SELECT rowid, ck_bm25(passage_terms, ?2) AS score FROM passage_terms"
        " WHERE passage_terms MATCH ?1 ORDER BY score DESC, rowid LIMIT ?3");
    search_range = make(
        "SELECT rowid, ck_bm25(passage_terms, ?2) AS score FROM passage_terms"
        " WHERE passage_terms MATCH ?1 AND rowid BETWEEN ?3 AND ?4"
        " ORDER BY score DESC, rowid LIMIT ?5");
    fetch_passage = make(
        "SELECT d.pool, d.file, p.page, p.text FROM passages AS p"
        " JOIN documents AS d ON d.id = p.doc WHERE p.id = ?1");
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

  // Afterwards the index is empty and `rebuilt` stays true until the next open(). If the second
  // connect fails too, the connection is left closed, and later calls to handle() throw.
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
    // Terms go first: their rowids are looked up in `passages`, so deleting the passages first
    // would leave the terms behind with no way to find them.
    Statement::Use(*delete_terms)->bind(1, id).run();
    Statement::Use(*delete_passages)->bind(1, id).run();
  }

  void drop_document(std::int64_t id) {
    drop_passages(id);
    Statement::Use(*delete_doc)->bind(1, id).run();
  }

  // Replaces whatever is stored for the key, so storing a document twice is harmless. A known
  // document keeps its id, while its passages are written anew. Call it inside write(), since a
  // half-done replacement must not be committed.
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
    // An empty range, kept when the document has no passages; search() skips it because 0 > -1.
    // Otherwise passages 41, 42 and 43 give first = 41 and last = 43: `last < first` holds only
    // for the first row.
    std::int64_t first = 0, last = -1;
    for (const Row& row : doc.rows) {
      Statement::Use(*insert_passage)->bind(1, id).bind(2, row.page).bind(3, row.text).run();
      // Read before the terms are inserted, because that insert can change the last rowid. The
      // terms must use the passage's id as their rowid, which is how a search hit leads back to
      // its text.
      const std::int64_t passage = sqlite3_last_insert_rowid(db.get());
      Statement::Use(*insert_terms)->bind(1, passage).bind(2, row.keys).run();
      if (last < first) first = passage;
      last = passage;
    }
    Statement::Use(*set_range)->bind(1, id).bind(2, first).bind(3, last).run();
  }

  std::int64_t rows() {
    if (!rows_cache) {
      Statement::Use use(*count_passages);
      rows_cache = use->step() ? use->integer(0) : 0;
    }
    return *rows_cache;
  }

  // How many passages hold the term.
  std::int64_t rows_with(const std::string& term) {
    // Terms found nowhere are cached too, with a count of 0. Any write empties the cache.
    if (auto it = term_rows_cache.find(term); it != term_rows_cache.end()) return it->second;
    std::int64_t n = 0;
    {
      Statement::Use use(*term_rows);
      use->bind(1, term);
      if (use->step()) n = use->integer(0);
    }
    term_rows_cache.emplace(term, n);
    return n;
  }

  struct Scored {
    std::int64_t passage;
    double score;
  };

  void collect(Statement& statement, std::vector<Scored>& out) {
    while (statement.step()) out.push_back(Scored{statement.integer(0), statement.real(1)});
  }

  std::vector<Hit> search(const std::vector<std::string>& claim_terms,
                          const std::vector<DocumentKey>* within, std::int64_t limit) {
    // Terms no passage holds cannot match; the others by rising frequency.
    std::vector<std::pair<std::int64_t, std::string>> terms;
    for (const auto& t : claim_terms) {
      if (const std::int64_t n = rows_with(t); n > 0) terms.emplace_back(n, t);
    }
    if (terms.empty()) return {};
    // From here `terms`, `plan.idf` and `all` share one order, rarest first, and their positions
    // serve as term numbers. Terms of equal frequency keep the order of the claim.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::int64_t total = rows();
    ScorePlan plan;
    std::vector<std::string> all;
    for (const auto& [n, t] : terms) {
      // The weights come from the whole index even when `within` narrows the search, so scores
      // from different documents can be compared and merged.
      plan.idf.push_back(idf(total, n));
      all.push_back(t);
    }

    std::vector<Scored> scored;
    if (within) {
      // One ranged query per document: each reads only that document's passages.
      for (int i = 0; i < static_cast<int>(all.size()); ++i) plan.phrase_term.push_back(i);
      const std::string query = or_query(all);
      std::set<std::pair<std::int64_t, std::int64_t>> ranges;  // a document named twice counts once
      for (const DocumentKey& key : *within) {
        Statement::Use use(*find_range);
        use->bind(1, key.pool).bind(2, key.file);
        // Documents that are not indexed, or were stored without passages, add no range.
        if (use->step() && use->integer(0) <= use->integer(1)) {
          ranges.emplace(use->integer(0), use->integer(1));
        }
      }
      for (const auto& [first, last] : ranges) {
        // Every range gets the full limit, since all the best hits may lie in one document. The
        // merged list is then sorted by the same rule as the SQL, score first and then passage id,
        // and cut.
        Statement::Use use(*search_range);
        use->bind(1, query)
            .bind_pointer(2, &plan, kPlanType)
            .bind(3, first)
            .bind(4, last)
            .bind(5, limit);
        collect(*use, scored);
      }
      std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        return a.score != b.score ? a.score > b.score : a.passage < b.passage;
      });
      if (static_cast<std::int64_t>(scored.size()) > limit)
        scored.resize(static_cast<std::size_t>(limit));
    } else {
      // Only passages holding one of the claim's rarer terms are ranked; the common terms (in
      // more than 0.5 % of a large index) still add to their scores. A passage sharing nothing
      // but common words with a claim is no evidence for it, and ranking all of them is what
      // makes a search over a whole library slow.
      const std::int64_t common = std::max<std::int64_t>(total / 200, 500);
      // With 40,000 passages the threshold is max(200, 500) = 500. Frequencies 20, 300, 400 and
      // 5000 give three rare terms; 800, 900 and 5000 give two, because the two rarest always
      // count, so a claim made of common words still finds something.
      std::size_t rare = 0;
      while (rare < terms.size() && (rare < 2 || terms[rare].first <= common)) ++rare;
      std::vector<std::string> rare_terms(all.begin(),
                                          all.begin() + static_cast<std::ptrdiff_t>(rare));
      std::string query = or_query(rare_terms);
      for (std::size_t i = 0; i < rare; ++i) plan.phrase_term.push_back(static_cast<int>(i));
      if (rare < all.size()) {
        // "(rare) AND (rare OR common)" matches what "(rare)" matches and lets the scorer see
        // the common terms; the repeated rare phrases are not counted twice.
        query = "(" + query + ") AND (" + or_query(all) + ")";
        // For terms a, b and c with two rare ones the query is ("a" OR "b") AND ("a" OR "b" OR
        // "c"). Its five phrases map to 0, 1, -1, -1, 2, so a and b are counted through their
        // first phrase and c through its only one.
        for (std::size_t i = 0; i < all.size(); ++i) {
          plan.phrase_term.push_back(i < rare ? -1 : static_cast<int>(i));
        }
      }
      Statement::Use use(*search_all);
      use->bind(1, query).bind_pointer(2, &plan, kPlanType).bind(3, limit);
      collect(*use, scored);
    }

    std::vector<Hit> hits;
    for (const Scored& s : scored) {
      Statement::Use use(*fetch_passage);
      use->bind(1, s.passage);
      if (!use->step()) continue;
      hits.push_back(Hit{DocumentKey{use->text(0), use->text(1)}, static_cast<int>(use->integer(2)),
                         use->text(3), s.score});
    }
    return hits;
  }

  // Runs `body` in one write transaction, rolled back on any failure.
  template <class Body>
  void write(Body&& body) {
    handle();
    forget_reads();
    // Stands outside the try block: if it fails, no transaction was begun and there is nothing to
    // roll back. The commit is inside, so a failed commit is rolled back.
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
    // `action` may run twice, so it must not use up its input, and it has to fetch statements
    // through the Impl each time, because start_over() replaces them all. After the restart a
    // search finds nothing and a put stores only its own documents. A second failure reaches the
    // caller.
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

// Takes no lock here, because version_of() does. The answer can be outdated as soon as it returns,
// which costs at most a repeated put.
bool PassageIndex::is_current(const DocumentKey& doc, std::string_view version) {
  const auto stored = version_of(doc);
  return stored && *stored == version;
}

void PassageIndex::put(const DocumentKey& doc, std::string_view version,
                       const std::vector<std::string>& page_texts) {
  // Done before locking, so that folding a long document does not hold up searches. guarded()
  // encloses write(), so a retry starts a fresh transaction on the new file and reuses `prepared`.
  const Prepared prepared = prepare(doc, version, page_texts);
  std::lock_guard lock(mutex_);
  impl_->handle();
  impl_->guarded([&] { impl_->write([&] { impl_->store(prepared); }); });
}

// All documents share one transaction: either the whole batch is stored or none of it. If a key
// occurs twice, the later document replaces the earlier one.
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
      // The ids are collected first, so that rows are not deleted from the table while the SELECT
      // is still walking it. An empty `files` drops the whole pool.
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
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (Term& t : fold_terms(claim)) {
    // Keeps the first occurrence of each term. The scorer relies on distinct terms, since a
    // duplicate would get a weight of its own and count twice.
    if (seen.insert(t.key).second) terms.push_back(std::move(t.key));
  }
  // A null `within` searches the whole index, while an empty list names no documents and so finds
  // nothing.
  if (terms.empty() || limit == 0 || (within && within->empty())) return {};
  // The cap also keeps the value positive as a signed number; SQLite treats a negative LIMIT as no
  // limit.
  const auto capped = static_cast<std::int64_t>(std::min<std::size_t>(limit, 1'000'000));
  std::lock_guard lock(mutex_);
  impl_->handle();
  return impl_->guarded([&] { return impl_->search(terms, within, capped); });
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

void PassageIndex::release_memory() {
  std::lock_guard lock(mutex_);
  // Frees what the connection can spare, such as unused cached pages, and leaves it open and
  // usable. Before open() this does nothing.
  if (impl_->db) sqlite3_db_release_memory(impl_->db.get());
}

std::size_t PassageIndex::cache_bytes() {
  std::lock_guard lock(mutex_);
  if (!impl_->db) return 0;
  int used = 0;
  int highest = 0;
  if (sqlite3_db_status(impl_->db.get(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) != 0) {
    return 0;
  }
  return static_cast<std::size_t>(used);
}

}  // namespace ck::evidence
