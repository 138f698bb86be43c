/*
 * Turns the user's Zotero PDFs into entries of the custom library index, as a background job
 * started by a route. The route answers with a job id; the job lists the items, then under the
 * library lock drops the old Zotero entries, reads the first pages of the PDFs, merges the new
 * entries and saves the index once. The counts and error texts gathered on the way become the
 * job's result and summary. A PDF that fails is counted and the run goes on, while an empty list
 * ends the job before the index is touched.
 */
#include "libraries/zotero_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/hashing.h"
#include "core/paths.h"
#include "core/time_format.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "intake/pdf_text.h"
#include "libraries/custom_index.h"
#include "libraries/messages.h"

namespace ck::libraries {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxReportedErrors = 30;

// The import's progress in percent: listing the Zotero PDFs, then the items' share of the run.
struct ZoteroImportBands {
  int listing;
  runtime::ProgressBand items;
  int done;
};
constexpr ZoteroImportBands kZoteroImportBands{.listing = 3, .items = {8, 94}, .done = 100};
constexpr std::size_t kMatchTextChars = 3000;

// Shortest decimal that reads back as the same double, always positional and with a fractional
// part: 1700000000.5, 1700000000.0.
std::string positional_float_text(double value) {
  // Fixed notation of a very large or very small double runs to over 300 characters, which the
  // buffer has room for.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms. The raised lower
  // bounds after 0xE0 and 0xF0 shut out overlong forms too, and the bound after 0xF4 stops at
  // U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed, and this check must come before
  // the reads below, which would otherwise pass the end.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

// UTF-8 text with every byte that belongs to no well-formed character written as "?" (file
// names are bytes and need not be UTF-8).
std::string utf8_with_question_marks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out += '?';
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// stat follows symbolic links, so a link to a regular file counts; a broken link or any other stat
// error gives false.
bool is_regular_file_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Counts code points, not bytes, so the cut never falls inside a UTF-8 character.
std::string first_chars(std::string_view text, std::size_t n) {
  const std::u32string u = core::to_u32(text);
  return u.size() <= n ? std::string(text) : core::to_utf8(std::u32string_view(u).substr(0, n));
}

// The lookup key of an entry: source_library, zotero_key and relative_path (missing as null).
std::string merge_key(const Json& entry) {
  std::string key;
  for (const char* name : {"source_library", "zotero_key", "relative_path"}) {
    const auto it = entry.find(name);
    if (it == entry.end() || it->is_null()) {
      key += "n;";
    } else if (it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      key += "s" + std::to_string(s.size()) + ":" + s + ";";
    } else {
      key += "j" + it->dump(-1, ' ', false, Json::error_handler_t::replace) + ";";
    }
  }
  return key;
}

// Builds an object from name and value pairs; a name given twice keeps its last value.
Json job_values(std::initializer_list<std::pair<const char*, Json>> values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) out[key] = value;
  return out;
}

}  // namespace

// Hashes a description of the file, not its bytes, so no PDF is read here: key, resolved path,
// size and modification time, as in "zotero::AB::/p/x.pdf::2048::1700000000.5". A changed size or
// time gives a new digest. When stat fails, the key and the path as given are all that is hashed.
std::string zotero_index_digest(const ZoteroItem& item) {
  std::string text;
  struct stat st {};
  if (::stat(item.pdf_path.c_str(), &st) == 0) {
    // Whole seconds plus nanoseconds, as a double, the way the system reads file times.
    const double mtime =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    text = "zotero::" + item.key + "::" + core::resolve_path(item.pdf_path).string() +
           "::" + std::to_string(static_cast<long long>(st.st_size)) +
           "::" + positional_float_text(mtime);
  } else {
    text = "zotero::" + item.key + "::" + item.pdf_path.string();
  }
  return core::sha256_hex(utf8_with_question_marks(text));
}

// Builds a complete index entry without copying the PDF. A missing file throws and becomes a
// failure of the run, whereas a file that exists but cannot be read still gives an entry with no
// pages.
Json index_zotero_pdf_entry(const ZoteroItem& item, int page_limit) {
  const std::string name = item.pdf_path.filename().string();
  if (!is_regular_file_followed(item.pdf_path))
    throw std::runtime_error(name + messages::kZoteroPdfMissing);
  const std::string digest = zotero_index_digest(item);
  const std::string title = item.title.empty() ? core::file_stem(name) : item.title;

  Json pages = Json::array();
  std::string quick_text;
  try {
    const intake::PdfTextPtr text = intake::read_pdf_text(item.pdf_path, nullptr, page_limit);
    for (const std::string& page : text->pages) pages.push_back(page);
    quick_text = text->full_text;
  } catch (const std::exception&) {
    // An unreadable PDF is still listed, by its metadata and file name alone.
    pages = Json::array();
    quick_text.clear();
  }
  // Joins what a citation may be matched against; text from the PDF comes last and is cut to 3000
  // characters, which bounds this field for long documents.
  const std::string match_text =
      core::strip(std::string_view(title + " " + item.authors + " " + item.year + " " + item.doi +
                                   " " + name + " " + first_chars(quick_text, kMatchTextChars)));
  const std::string path = item.pdf_path.string();

  Json entry = Json::object();
  // An item without a key takes the first 12 hex digits of the digest, so its id changes whenever
  // the file's size or time does.
  entry["id"] = "zotero-" + (item.key.empty() ? digest.substr(0, 12) : item.key);
  // Holds the digest described above, so it cannot be compared with a hash of the PDF's content.
  entry["sha256"] = digest;
  entry["source_library"] = "zotero";
  entry["zotero_key"] = item.key;
  entry["original_name"] = name;
  // The full path goes here as well as into "external_path", since merge_key tells entries apart
  // by this field.
  entry["relative_path"] = path;
  entry["stored_name"] = "";
  entry["external_path"] = path;
  entry["added_at"] = core::local_iso_timestamp(core::now_unix());
  // Counts the pages held in this entry, and must be taken before pages is moved into it below.
  entry["page_count"] = pages.size();
  entry["quick_index_pages"] = page_limit;
  entry["char_count"] = core::code_point_count(quick_text);
  entry["title"] = title;
  entry["year"] = item.year;
  entry["doi"] = item.doi;
  entry["authors"] = item.authors;
  entry["needs_fulltext"] = true;
  entry["match_text"] = match_text;
  entry["pages"] = std::move(pages);
  return entry;
}

// Here i is the number of items finished, from 1 to total. A total of 0 is treated as 1 to avoid
// dividing by zero, and the fraction of a percent is cut off.
int zotero_index_progress_pct(std::size_t i, std::size_t total) {
  const double share =
      static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(total, 1));
  return static_cast<int>(kZoteroImportBands.items.at(share));
}

namespace {

// What one import has done so far.
struct ImportRun {
  std::int64_t added = 0, updated = 0, failed = 0;
  Json errors = Json::array();  // the first kMaxReportedErrors failures
};

// The index without its Zotero entries, the manual ones in their order.
void drop_zotero_entries(Json& index) {
  Json kept = Json::array();
  for (Json& entry : index["entries"]) {
    const bool is_zotero = entry.is_object() && entry.contains("source_library") &&
                           entry["source_library"] == "zotero";
    if (!is_zotero) kept.push_back(std::move(entry));
  }
  index["entries"] = std::move(kept);
}

// An entry of the same key updates the first one in place; a new key is appended.
void merge_by_key(Json& entries, std::unordered_map<std::string, std::size_t>& by_key, Json entry,
                  ImportRun& run) {
  const std::string key = merge_key(entry);
  if (const auto found = by_key.find(key); found != by_key.end()) {
    Json& existing = entries[found->second];
    for (auto& [field, value] : entry.items()) existing[field] = value;
    ++run.updated;
  } else {
    // The size before the append is the new entry's position, so this must precede push_back.
    by_key.emplace(key, entries.size());
    entries.push_back(std::move(entry));
    ++run.added;
  }
}

// Indexes every item into the loaded index and saves it, all under the library lock; returns
// the statistics of the saved index.
Json import_items_locked(Services& services, runtime::JobContext& job,
                         const std::vector<ZoteroItemPtr>& items, ImportRun& run) {
  CustomLibrary& library = services.custom_library;
  std::lock_guard lock(library._custom_library_lock);
  Json index = library.load_custom_index();
  drop_zotero_entries(index);
  Json& entries = index["entries"];
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t pos = 0; pos < entries.size(); ++pos) {
    // emplace keeps the first position when two entries share a key. Entries that are not objects
    // have no fields to build a key from and are passed over.
    if (entries[pos].is_object()) by_key.emplace(merge_key(entries[pos]), pos);
  }

  const int page_limit = services.settings.ZOTERO_QUICK_INDEX_PAGES;
  const std::size_t total = items.size();
  for (std::size_t i = 1; i <= total; ++i) {
    try {
      merge_by_key(entries, by_key, index_zotero_pdf_entry(*items[i - 1], page_limit), run);
    } catch (const std::exception& e) {
      ++run.failed;
      // The count goes on past the limit: 45 failures give a failed count of 45 and 30 messages.
      if (run.errors.size() < kMaxReportedErrors) run.errors.push_back(e.what());
    }
    // Reported after failed items too, so progress reaches the end; matched_count leaves the
    // failures out.
    job.progress(zotero_index_progress_pct(i, total),
                 messages::kZoteroIndexedHead + std::to_string(i) + "/" + std::to_string(total),
                 job_values({{"current_index", i},
                             {"total_count", total},
                             {"matched_count", run.added + run.updated}}));
  }
  library.save_custom_index(index);
  // Must come before the index is moved away in the next step, and after the save, so the
  // statistics describe what was written.
  Json stats = library.custom_library_stats(index);
  library.keep_custom_index(std::move(index));
  return stats;
}

// Takes the error list out of run, so run is not to be reported twice; the summary needs just the
// counts, which stay intact.
void report_import_done(runtime::JobContext& job, ImportRun& run, Json stats) {
  Json result = Json::object();
  result["added_count"] = run.added;
  result["updated_count"] = run.updated;
  result["failed_count"] = run.failed;
  result["errors"] = std::move(run.errors);
  result["library_stats"] = std::move(stats);
  job.update(job_values({{"status", "done"},
                         {"stage", "done"},
                         {"progress", messages::kZoteroImported},
                         {"progress_pct", kZoteroImportBands.done},
                         {"result", std::move(result)},
                         {"summary", messages::kZoteroSummaryHead + std::to_string(run.added) +
                                         messages::kSummaryUpdated + std::to_string(run.updated) +
                                         messages::kSummaryFailed + std::to_string(run.failed) +
                                         messages::kSummaryTail}}));
}

void run_import(Services& services, runtime::JobContext& job,
                const std::function<std::vector<ZoteroItemPtr>()>& list_items) {
  job.update(job_values({{"status", "running"},
                         {"stage", "library"},
                         {"progress", messages::kZoteroListing},
                         {"progress_pct", kZoteroImportBands.listing},
                         {"matched_count", 0}}));
  // Listed before the library lock is taken: the Zotero cache has a guard of its own.
  const std::vector<ZoteroItemPtr> items = list_items();
  // Thrown before the index is loaded, so an empty listing leaves the Zotero entries of an earlier
  // import in place.
  if (items.empty()) throw std::runtime_error(messages::kZoteroNoPdfAttachments);
  ImportRun run;
  Json stats = import_items_locked(services, job, items, run);
  report_import_done(job, run, std::move(stats));
}

}  // namespace

const runtime::JobFailure kZoteroImportFailure{messages::kZoteroImportFailed,
                                               messages::kZoteroImportErrorPrefix, ""};

// Uses the cached listing, which also falls back to the storage scan when there is no database.
void run_zotero_library_index(Services& services, runtime::JobContext& job) {
  run_import(services, job, [] { return load_zotero_entries(); });
}

// Runs the same import on a list the caller supplies, without detecting Zotero or using its cache.
void run_zotero_library_index(Services& services, runtime::JobContext& job,
                              const std::vector<ZoteroItemPtr>& items) {
  run_import(services, job, [&] { return items; });
}

// Answers with the job id without waiting for the import. The job starts at the same percentage
// that run_import reports first, and it keeps a reference to services, which must outlive it.
core::Response handle_import_zotero(Services& services, const core::Request&) {
  const std::string job_id = services.runner.start(
      {.title = Json(messages::kZoteroImportTitle),
       .received = job_values({{"stage", "library"},
                               {"progress", messages::kZoteroPreparing},
                               {"progress_pct", kZoteroImportBands.listing}}),
       .failure = kZoteroImportFailure},
      [&services](runtime::JobContext& job) { run_zotero_library_index(services, job); });
  Json body = Json::object();
  body["job_id"] = job_id;
  return core::Response::json(200, body);
}

}  // namespace ck::libraries
