#pragma once
// SQLite behind a read-only RAII reader for the Zotero database: one connection opened
// read-only and immutable, statements finalised with their scope, columns found by name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ck::libraries {

// Any failure of the database: opening, preparing, stepping or a missing column.
class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const std::string& sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Advances to the next row; false after the last one.
  bool step();
  // The index of the result column with this name.
  int column(std::string_view name) const;

  bool is_null(int col) const;
  std::int64_t integer(int col) const;
  std::optional<std::string> text(int col) const;
  std::string text_or_empty(int col) const { return text(col).value_or(std::string()); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A connection opened read-only and immutable (zotero_sqlite_uri); never writable.
class SqliteReader {
 public:
  explicit SqliteReader(const std::filesystem::path& db);
  ~SqliteReader();
  SqliteReader(const SqliteReader&) = delete;
  SqliteReader& operator=(const SqliteReader&) = delete;

  SqliteStatement query(const std::string& sql) { return SqliteStatement(db_, sql); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace ck::libraries
