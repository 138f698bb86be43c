// Finding the user's Zotero data folder, and what the status route and the start-up banner
// say about it.
#include <array>
#include <iostream>

#include "core/paths.h"
#include "libraries/messages.h"
#include "libraries/zotero.h"
#include "libraries/zotero_schema.h"
#include "libraries/zotero_sqlite.h"
#include "libraries/zotero_storage.h"

namespace ck::libraries {

namespace fs = std::filesystem;

namespace {

// The "found" shape of the status; count holds PDFs for "storage_scan" and the database's own
// count for "sqlite". The caller adds "sqlite_error" itself when the scan stood in for a failing
// database.
Json zotero_status(const fs::path& dir, std::int64_t count, const char* mode) {
  Json status = Json::object();
  status["found"] = true;
  status["data_dir"] = dir.string();
  status["storage_count"] = count;
  status["mode"] = mode;
  return status;
}

}  // namespace

// Tries the folders in order and stops at the first that answers. A readable database answers even
// with a count of 0, so a later folder is not looked at then; without a database, a folder needs
// at least one stored PDF to be chosen.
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
      // With no stored PDFs either, the loop moves on to the next folder and this error is not
      // reported.
      if (pdfs > 0) {
        Json status = zotero_status(dir, pdfs, "storage_scan");
        status["sqlite_error"] = e.what();
        return status;
      }
    }
  }
  Json status = Json::object();
  status["found"] = false;
  // Names the first candidate even though nothing was found there, because the banner prints this
  // folder as the searched path and load_zotero_entries scans below it.
  status["data_dir"] = candidates[0].string();
  status["storage_count"] = 0;
  return status;
}

// Missing fields fall back to 0 or empty text, so a partial status still gives its lines.
std::vector<std::string> zotero_banner_lines(const Json& status) {
  if (status.value("found", false)) {
    return {messages::kZoteroConnectedHead +
            std::to_string(status.value("storage_count", std::int64_t{0})) +
            messages::kZoteroConnectedTail};
  }
  return {
      messages::kZoteroNotFound,
      messages::kZoteroSearchPathHead + status.value("data_dir", std::string()) + "/zotero.sqlite"};
}

void print_zotero_banner() {
  for (const std::string& line : zotero_banner_lines(detect_zotero())) std::cout << line << '\n';
  std::cout.flush();
}

core::Response handle_zotero_status(const core::Request&) {
  return core::Response::json(200, detect_zotero());
}

}  // namespace ck::libraries
