/*
 * Drives the library of a running program over HTTP and checks the files it leaves on disk.
 * Uploads are encoded into a JSON body, a POST yields a job id, and that id is polled until the
 * job ends and its result can be fetched. The disk checks work apart from HTTP: one judges the
 * shape of the index text, the other compares a parsed index with the stored files. Failures come
 * back as empty, null or listed values, so the calling test decides what they mean.
 */
#include "support/blackbox_library.h"

#include <set>
#include <thread>

#include "core/base64.h"
#include "core/hashing.h"

namespace ck::test {

namespace fs = std::filesystem;
using core::Json;

std::string library_add_body(const std::vector<UploadFile>& files) {
  // Starting from an explicit array makes an empty file list come out as [] and not as null.
  Json list = Json::array();
  for (const auto& file : files) {
    Json upload = Json::object();
    upload["name"] = file.name;
    upload["data_base64"] = core::base64_encode(file.bytes);
    list.push_back(std::move(upload));
  }
  return core::dump_compact(Json{{"files", std::move(list)}});
}

// Parsing without exceptions gives a discarded value for bad text; is_object() is false for it, so
// callers check the type before reading fields.
Json json_of(const HttpResponse& response) {
  if (!response.complete) return nullptr;
  return Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
}

std::string start_job(int port, const std::string& target, const std::string& body,
                      const HeaderList& extra_headers) {
  const Json answer = json_of(http_post(port, target, body, extra_headers));
  // Covers an incomplete answer, a body that is not an object and a job_id that is missing or not
  // text. The HTTP status is not looked at.
  if (!answer.is_object() || !answer.contains("job_id") || !answer["job_id"].is_string()) return "";
  return answer["job_id"].get<std::string>();
}

std::optional<Json> wait_for_job_over_http(int port, const std::string& job_id,
                                           std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    // An answer that is not an object counts as not ended yet, so one failed request does not stop
    // the polling.
    const Json view = json_of(http_get(port, "/api/analyze-status/" + job_id));
    if (view.is_object()) {
      const std::string status = view.value("status", "");
      if (status == "done" || status == "error") return view;
    }
    // The limit is checked between requests, so a slow request can carry the wait past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Another status gives null even when its body is JSON, so an error answer cannot pass for a
// result.
Json job_result_over_http(int port, const std::string& job_id) {
  const HttpResponse response = http_get(port, "/api/results/" + job_id);
  return response.status == 200 ? json_of(response) : Json(nullptr);
}

fs::path custom_library_dir(const fs::path& app_dir) { return app_dir / "custom_library"; }

fs::path custom_index_file(const fs::path& app_dir) {
  return custom_library_dir(app_dir) / "custom_index.json";
}

::testing::AssertionResult is_index_document(const std::string& text) {
  const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    // Shows the last 40 bytes, where a cut-off write would be visible: a text of 100 bytes is
    // shown from 60, one of 10 bytes from 0.
    return ::testing::AssertionFailure()
           << "not JSON (" << text.size() << " bytes, ending "
           << text.substr(text.size() - std::min<std::size_t>(40, text.size())) << ")";
  }
  if (!doc.is_object()) return ::testing::AssertionFailure() << "not an object";
  for (const char* key : {"created_at", "updated_at"}) {
    if (!doc.contains(key) || !doc[key].is_string())
      return ::testing::AssertionFailure() << "no text " << key;
  }
  if (!doc.contains("version") || !doc["version"].is_number_integer())
    return ::testing::AssertionFailure() << "no version";
  if (!doc.contains("entries") || !doc["entries"].is_array())
    return ::testing::AssertionFailure() << "no list of entries";
  for (const Json& entry : doc["entries"]) {
    if (!entry.is_object()) return ::testing::AssertionFailure() << "an entry is not an object";
    // A missing sha256 reads as "" and fails the length test. Only the length is checked, not the
    // characters.
    const std::string sha = entry.value("sha256", "");
    if (sha.size() != 64) return ::testing::AssertionFailure() << "an entry has no sha256";
    for (const char* key : {"id", "original_name", "relative_path", "stored_name", "title"}) {
      if (!entry.contains(key) || !entry[key].is_string())
        return ::testing::AssertionFailure() << "entry " << sha << " has no text " << key;
    }
    // Missing pages read as null, which is not an array. A missing page_count reads as -1, which
    // matches no size, so it fails even with an empty list.
    const Json pages = entry.value("pages", Json());
    if (!pages.is_array() || entry.value("page_count", -1) != static_cast<int>(pages.size()))
      return ::testing::AssertionFailure() << "entry " << sha << " has pages unlike page_count";
  }
  return ::testing::AssertionSuccess();
}

StoredCopyCheck check_stored_copies(const fs::path& library_dir, const Json& index) {
  StoredCopyCheck check;
  const fs::path pdfs = library_dir / "pdfs";
  std::set<std::string> named;
  for (const Json& entry : index.value("entries", Json::array())) {
    // Skipped entries are not added to named either, so a file in pdfs/ that only such an entry
    // names is listed as orphaned.
    if (!entry.is_object() || entry.value("source_library", "") == "zotero") continue;
    const std::string stored = entry.value("stored_name", "");
    named.insert(stored);
    const std::string bytes = read_text_file(pdfs / stored);
    // The whole copy is hashed again, so a change that keeps the file size is found too. An entry
    // without a stored name is reported by its id, or "?" if it has none.
    if (stored.empty() || core::sha256_hex(bytes) != entry.value("sha256", ""))
      check.missing.push_back(stored.empty() ? entry.value("id", "?") : stored);
  }
  // A folder that cannot be opened sets ec and ends the loop, leaving the orphaned list empty
  // instead of throwing.
  std::error_code ec;
  for (fs::directory_iterator it(pdfs, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!named.count(name)) check.orphaned.push_back(name);
  }
  return check;
}

}  // namespace ck::test
