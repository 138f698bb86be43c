/*
 * Wraps SQLite's C handles so that scope ends release them and failures to open, prepare, step or
 * find a column become SqliteError. A reader opens the connection and query() prepares statements
 * on it, which are stepped row by row. Statements borrow the connection, so they must be destroyed
 * before their reader: sqlite3_close refuses to close while one is still unfinalised.
 */
#include "libraries/zotero_sqlite.h"

#include <sqlite3.h>

#include <mutex>

#include "libraries/zotero.h"

namespace ck::libraries {

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
    // Copied first, because the text belongs to the connection and later calls may change it. The
    // destructor does not run when a constructor throws, so the statement is finalised here.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt_);
    throw SqliteError(message);
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError(sqlite3_errmsg(db_));
}

int SqliteStatement::column(std::string_view name) const {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    if (name == sqlite3_column_name(stmt_, i)) return i;
  }
  throw SqliteError("no such column: " + std::string(name));
}

bool SqliteStatement::is_null(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

// SQLite converts NULL to 0, so callers that must tell them apart ask is_null first.
std::int64_t SqliteStatement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::optional<std::string> SqliteStatement::text(int col) const {
  if (is_null(col)) return std::nullopt;
  // The text call comes before the byte count, so that the count measures the converted UTF-8
  // form. Using the length keeps embedded zero bytes.
  const auto* p = sqlite3_column_text(stmt_, col);
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

SqliteReader::SqliteReader(const std::filesystem::path& db) {
  // SQLite's memory statistics take a process-wide lock on every allocation; nothing here
  // reads them. Must be set before the library's first use.
  static std::once_flag memstatus_off;
  std::call_once(memstatus_off, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  const std::string uri = zotero_sqlite_uri(db);
  const int rc =
      sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite leaves the handle null when it cannot allocate one; the message then comes from the
    // result code. Otherwise even a failed open returns a handle that must be closed.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    throw SqliteError(message);
  }
}

SqliteReader::~SqliteReader() { sqlite3_close(db_); }

std::string zotero_sqlite_uri(const std::filesystem::path& db) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string& path = db.native();
  std::string uri = "file:";
  // Without an (empty) authority a path starting with "//" would be read as a host name.
  if (path.starts_with("//")) uri += "//";
  for (const char c : path) {
    // These characters have a meaning in a URI, so they are escaped: "/a#b" becomes "file:/a%23b"
    // before the parameters.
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

}  // namespace ck::libraries
