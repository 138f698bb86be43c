#include "libraries/library_add.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/hashing.h"
#include "core/helper_threads.h"
#include "core/paths.h"
#include "core/request_error.h"
#include "core/time_format.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/reference_list.h"
#include "intake/pdf_text.h"
#include "libraries/custom_index.h"
#include "libraries/library_manager.h"
#include "libraries/messages.h"

namespace ck::libraries {

namespace fs = std::filesystem;
using core::Json;

namespace {

// The library job's progress in percent: its preparation, then the files' share of the run.
struct LibraryAddBands {
  int prepare;
  runtime::ProgressBand files;
  int done;
};
constexpr LibraryAddBands kLibraryAddBands{.prepare = 5, .files = {10, 90}, .done = 100};

// Where a share (0 to 1) of the files puts the run.
std::int64_t library_pct(double share) { return kLibraryAddBands.files.at(share); }

std::string last_component(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The value of key as text; "" when it is absent (missing, null, false, 0, "", [] or {}).
std::string present_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || core::is_absent(*it) ? std::string() : json_text(*it);
}

std::string upload_name(const Json& file_info, int index_pos) {
  const std::string name = json_text(core::first_present(file_info, {"name", "relative_path"}));
  return name.empty() ? "document-" + std::to_string(index_pos) + ".pdf" : name;
}

// The upload's bytes once they pass the checks: strict base64, the size limit, the PDF marker.
std::string checked_upload_bytes(const runtime::Settings& s, const Json& file_info,
                                 const std::string& name) {
  const Json data = file_info.value("data_base64", Json());
  if (!core::is_absent(data) && !data.is_string()) {
    throw std::runtime_error(name + messages::kPdfUndecodable);
  }
  const std::string encoded = data.is_string() ? data.get<std::string>() : std::string();
  auto bytes = core::base64_decode_strict(core::strip_data_url_header(encoded));
  if (!bytes) throw std::runtime_error(name + messages::kPdfUndecodable);
  if (static_cast<std::int64_t>(bytes->size()) > s.MAX_PDF_BYTES) {
    throw std::runtime_error(name + messages::kPdfTooLargeHead +
                             runtime::mib_text(s.MAX_PDF_BYTES) + messages::kPdfTooLargeTail);
  }
  if (std::string_view(*bytes).substr(0, 1024).find("%PDF") == std::string_view::npos) {
    throw std::runtime_error(name + messages::kNotAPdf);
  }
  return std::move(*bytes);
}

// Reads every page of the stored copy, reporting the middle of the file's share; a copy made
// just now goes again when it cannot be read, since no entry will refer to it.
intake::PdfTextPtr read_stored_copy(const CustomLibrary& library, runtime::JobContext* job,
                                    const fs::path& target, bool existed,
                                    const std::string& short_name, int index_pos, int total_files) {
  const auto report_page = [&](int page_no, int page_total) {
    Json update = Json::object();
    update["stage"] = "library";
    update["progress"] = messages::kIndexPageHead + short_name + messages::kIndexPagePage +
                         std::to_string(page_no) + "/" + std::to_string(page_total) +
                         messages::kIndexPagePdf + std::to_string(index_pos) + "/" +
                         std::to_string(total_files);
    update["progress_pct"] = library_pct((index_pos - 0.5) / std::max(total_files, 1));
    update["current_index"] = index_pos;
    update["total_count"] = total_files;
    job->update(update);
  };
  intake::PageCallback on_page;
  if (job) on_page = report_page;
  try {
    // Not through the text cache: the index keeps these texts, and a whole library read
    // into the cache as well would hold every paper twice for the life of the program.
    return intake::extract_pdf_text(target, on_page);
  } catch (...) {
    // One that was already there may be in use.
    if (!existed) library.remove_stored_pdf(target);
    throw;
  }
}

}  // namespace

const runtime::JobFailure kLibraryAddFailure{messages::kLibraryAddFailed,
                                             messages::kLibraryAddErrorPrefix, ""};

namespace {

// index_custom_pdf_bytes, except that a copy under a new name is not yet durable: unsynced is
// set, and the caller syncs every such copy at once before an index that names them is saved.
// Without a job the pages are read without progress reports.
Json index_upload(Services& services, const Json& file_info, runtime::JobContext* job,
                  int index_pos, int total_files, bool& unsynced) {
  const CustomLibrary& library = services.custom_library;
  const std::string name = upload_name(file_info, index_pos);
  std::string bytes = checked_upload_bytes(services.settings, file_info, name);

  const std::string digest = core::sha256_hex(bytes);
  const std::string stored_name = safe_pdf_filename(name, digest);
  library.ensure_custom_library_dirs();
  const fs::path target = library.pdf_dir() / stored_name;
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(target, ec));
  // Renamed into place, so a link of that name is replaced rather than written through. A copy
  // the index on disk may already name is replaced durably at once.
  if (existed) {
    core::write_file_atomic(target, bytes);
  } else {
    core::write_file_replacing(target, bytes);
    unsynced = true;
  }
  bytes.clear();
  bytes.shrink_to_fit();

  const std::string short_name = last_component(name);
  const intake::PdfTextPtr text =
      read_stored_copy(library, job, target, existed, short_name, index_pos, total_files);

  Json pages = Json::array();
  for (const auto& page : text->pages) pages.push_back(page);
  const std::string relative = present_text(file_info, "relative_path");

  Json entry = Json::object();
  entry["id"] = digest.substr(0, 16);
  entry["sha256"] = digest;
  entry["original_name"] = short_name;
  entry["relative_path"] = relative.empty() ? name : relative;
  entry["stored_name"] = stored_name;
  entry["added_at"] = core::local_iso_timestamp(core::now_unix());
  entry["page_count"] = pages.size();
  entry["char_count"] = core::code_point_count(text->full_text);
  entry["title"] = core::file_stem(name);
  entry["match_text"] = heading_text_of_pages(pages);
  entry["pages"] = std::move(pages);
  return entry;
}

}  // namespace

Json index_custom_pdf_bytes(Services& services, const Json& file_info, runtime::JobContext& job,
                            int index_pos, int total_files) {
  bool unsynced = false;
  Json entry = index_upload(services, file_info, &job, index_pos, total_files, unsynced);
  if (unsynced) core::sync_file_system(services.custom_library.pdf_dir());
  return entry;
}

Json apply_detected_metadata(Json& entry, const Json& detected) {
  auto text = [&detected](const char* key) {
    auto it = detected.find(key);
    return it != detected.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Json rebuilt = Json::object();
  for (auto& [key, value] : entry.items()) {
    if (key == "authors" || key == "year" || key == "doi") continue;
    rebuilt[key] = key == "title" && !text("title").empty() ? Json(text("title")) : value;
    if (key == "title") {
      rebuilt["authors"] = text("authors");
      rebuilt["year"] = text("year");
      rebuilt["doi"] = extraction::_norm_doi(text("doi"));
    }
  }
  Json kept = Json::object();
  kept["title"] = text("title");
  kept["authors"] = text("authors");
  kept["year"] = text("year");
  kept["doi"] = rebuilt.value("doi", "");
  auto has_text = detected.find("has_text");
  kept["has_text"] = has_text != detected.end() && has_text->is_boolean() && has_text->get<bool>();
  rebuilt["pdf_metadata"] = kept;
  entry = std::move(rebuilt);
  Json read = Json::object();
  read["file"] = entry.value("original_name", "");
  for (auto& [key, value] : kept.items()) read[key] = value;
  return read;
}

namespace {

// What one indexing run has done so far.
struct LibraryRun {
  int added = 0;
  int updated = 0;
  Json errors = Json::array();
  bool detect_metadata = false;
  Json detected = Json::array();    // what was read from each PDF, with detect_metadata
  std::vector<Json> saved_entries;  // added or refreshed, for the passage index
  // Copies replaced by a copy under a new name. The index on disk names them until the save,
  // so they go only after it: a run killed or failing before then loses nothing.
  std::vector<std::string> replaced_copies;
};

// Positions, not references: appending may move the entries.
std::map<std::string, std::size_t> entries_by_hash(const Json& entries) {
  std::map<std::string, std::size_t> by_hash;
  for (std::size_t pos = 0; pos < entries.size(); ++pos) {
    if (!entries[pos].is_object()) throw std::runtime_error(messages::kIndexEntryNotObject);
    auto it = entries[pos].find("sha256");
    if (it != entries[pos].end() && it->is_string()) by_hash[it->get<std::string>()] = pos;
  }
  return by_hash;
}

// The same content refreshes its entry in place; new content is appended.
void merge_by_hash(Json& entries, std::map<std::string, std::size_t>& by_hash, Json entry,
                   LibraryRun& run) {
  const std::string digest = entry["sha256"].get<std::string>();
  if (auto found = by_hash.find(digest); found != by_hash.end()) {
    Json& old = entries[found->second];
    const std::string old_stored = present_text(old, "stored_name");
    // What the user corrected by hand outlives a new copy of the same content.
    const std::set<std::string> edited = edited_fields_of(old);
    for (auto& [key, value] : entry.items()) {
      if (!edited.count(key)) old[key] = value;
    }
    if (!old_stored.empty() && old_stored != entry["stored_name"].get<std::string>()) {
      run.replaced_copies.push_back(old_stored);
    }
    ++run.updated;
  } else {
    entries.push_back(std::move(entry));
    by_hash[digest] = entries.size() - 1;
    ++run.added;
  }
}

// A later file of the run may have brought a replaced name back.
void remove_replaced_copies(const CustomLibrary& library, const Json& entries,
                            const LibraryRun& run) {
  std::set<std::string> named;
  for (const auto& entry : entries) named.insert(present_text(entry, "stored_name"));
  for (const auto& name : run.replaced_copies) {
    if (!named.count(name)) library.remove_stored_pdf(library.pdf_dir() / name);
  }
}

// One upload made ready for the index: its entry, and what its PDF says of itself.
struct PreparedUpload {
  Json entry;
  Json detected;  // with detect_metadata
  bool unsynced = false;
};

PreparedUpload prepare_upload(Services& services, const Json& file_info, runtime::JobContext* job,
                              int index_pos, int total_files, bool detect_metadata) {
  PreparedUpload prepared;
  prepared.entry =
      index_upload(services, file_info, job, index_pos, total_files, prepared.unsynced);
  if (detect_metadata && services.read_pdf_metadata) {
    prepared.detected = services.read_pdf_metadata(
        services.custom_library.pdf_dir() / prepared.entry["stored_name"].get<std::string>());
  }
  return prepared;
}

// The uploads of one run prepared (decoded, hashed, stored, read) by helper threads on cores
// nothing else wants, while the job's thread takes them in order and merges them. The job's
// thread prepares a file no helper has claimed itself, with the page progress a run on one
// thread shows; helpers stay at most a few files ahead, so that a large run is never held in
// memory whole. Every file is prepared exactly once, and a failure is handed to the job's
// thread with its file, as a run on one thread would meet it.
class UploadPreparer {
 public:
  UploadPreparer(Services& services, const Json& files, runtime::JobContext& job,
                 bool detect_metadata)
      : services_(services),
        files_(files),
        job_(job),
        detect_metadata_(detect_metadata),
        total_(static_cast<int>(files.size())),
        slots_(files.size()) {
    recruit();
  }
  ~UploadPreparer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }
  UploadPreparer(const UploadPreparer&) = delete;
  UploadPreparer& operator=(const UploadPreparer&) = delete;

  // File `index_pos` (from 1), in order: prepared here, with page progress, unless a helper
  // has it; while a helper finishes it, this thread prepares a later file instead of waiting.
  PreparedUpload take(int index_pos) {
    recruit();
    Slot& slot = slot_at(index_pos);
    std::unique_lock lock(mutex_);
    taken_ = index_pos;
    changed_.notify_all();  // helpers waiting for room may go on
    for (;;) {
      if (slot.state == State::kWaiting) {
        slot.state = State::kClaimed;
        lock.unlock();
        return prepare_upload(services_, file_at(index_pos), &job_, index_pos, total_,
                              detect_metadata_);
      }
      if (slot.state == State::kReady) break;
      if (const int later = claim_next_locked(); later > 0) {
        lock.unlock();
        prepare_into_slot(later);
        lock.lock();
      } else {
        changed_.wait(lock);
      }
    }
    slot.state = State::kTaken;
    if (slot.failure) std::rethrow_exception(slot.failure);
    return std::move(slot.prepared);
  }

 private:
  static constexpr int kMaxHelpers = 3;
  // Files prepared beyond the one the job's thread takes. A prepared file holds its entry (the
  // pages' text) only, its copy being on disk; with four, a helper done early waited for the
  // job's thread in the middle of a long file (a third of its time in an add of 40 papers).
  static constexpr int kMaxAhead = 16;

  enum class State { kWaiting, kClaimed, kReady, kTaken };
  struct Slot {
    State state = State::kWaiting;
    PreparedUpload prepared;
    std::exception_ptr failure;
  };

  Slot& slot_at(int pos) { return slots_[static_cast<std::size_t>(pos - 1)]; }
  const Json& file_at(int pos) const { return files_[static_cast<std::size_t>(pos - 1)]; }

  // Starts helpers for cores that have become free: a core that is busy when the job starts
  // (the request that started it is still being answered) often is not a moment later.
  void recruit() {
    const int wanted =
        std::min(total_ - taken_ - 1, kMaxHelpers) - static_cast<int>(helpers_.size());
    if (wanted <= 0) return;
    auto share = std::make_unique<core::HelperShare>(wanted);
    if (share->count() == 0) return;
    for (int i = 0; i < share->count(); ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the job's thread prepares the rest
      }
    }
    shares_.push_back(std::move(share));
  }

  // The next file nobody has claimed, within reach of the one taken; 0 when there is none.
  // With mutex_ held.
  int claim_next_locked() {
    while (next_ <= total_ && slot_at(next_).state != State::kWaiting) ++next_;
    if (next_ > total_ || next_ > taken_ + kMaxAhead) return 0;
    slot_at(next_).state = State::kClaimed;
    return next_++;
  }

  // Prepares a claimed file without page progress and hands it, or its failure, to its slot.
  void prepare_into_slot(int pos) {
    PreparedUpload prepared;
    std::exception_ptr failure;
    try {
      if (job_.stop_requested()) throw runtime::JobStopped{};  // the job's thread unwinds
      prepared = prepare_upload(services_, file_at(pos), nullptr, pos, total_, detect_metadata_);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slot_at(pos);
      slot.prepared = std::move(prepared);
      slot.failure = failure;
      slot.state = State::kReady;
    }
    changed_.notify_all();
  }

  void help() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (const int pos = claim_next_locked(); pos > 0) {
        lock.unlock();
        prepare_into_slot(pos);
        lock.lock();
      } else if (next_ > total_) {
        return;
      } else {
        changed_.wait(lock);
      }
    }
  }

  Services& services_;
  const Json& files_;
  runtime::JobContext& job_;
  const bool detect_metadata_;
  const int total_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;  // guarded by mutex_, as are the three below
  int next_ = 1;             // the first file that may still be unclaimed
  int taken_ = 0;            // the file the job's thread takes or has taken last
  bool stop_ = false;
  std::vector<std::unique_ptr<core::HelperShare>> shares_;
  std::vector<std::thread> helpers_;  // last: they end before anything they use goes
};

// Indexes every file into the loaded index and saves it, all under the library lock; returns
// the statistics of the saved index.
Json index_files_locked(Services& services, runtime::JobContext& job, Json& files,
                        LibraryRun& run) {
  CustomLibrary& library = services.custom_library;
  std::lock_guard<std::mutex> guard(library._custom_library_lock);
  Json index = library.load_custom_index();
  Json& entries = index["entries"];
  std::map<std::string, std::size_t> by_hash = entries_by_hash(entries);
  const int total = static_cast<int>(files.size());
  bool unsynced = false;
  UploadPreparer preparer(services, files, job, run.detect_metadata);
  for (int i = 1; i <= total; ++i) {
    try {
      PreparedUpload prepared = preparer.take(i);
      unsynced = unsynced || prepared.unsynced;
      Json& entry = prepared.entry;
      if (run.detect_metadata && services.read_pdf_metadata) {
        run.detected.push_back(apply_detected_metadata(entry, prepared.detected));
      }
      if (services.library_saved) run.saved_entries.push_back(entry);
      merge_by_hash(entries, by_hash, std::move(entry), run);
    } catch (const std::exception& exc) {
      run.errors.push_back(exc.what());
    }
    files[i - 1] = nullptr;  // the decoded copy is on disk; drop the base64 text
    job.progress(library_pct(static_cast<double>(i) / std::max(total, 1)),
                 messages::kProcessedHead + std::to_string(i) + "/" + std::to_string(total) +
                     messages::kProcessedTail,
                 Json{{"current_index", i}, {"matched_count", run.added + run.updated}});
  }
  // The copies are on disk before the index that names them, and replaced ones go only after.
  if (unsynced) core::sync_file_system(library.pdf_dir());
  library.save_custom_index(index);
  Json stats = library.custom_library_stats(index);
  remove_replaced_copies(library, entries, run);
  library.keep_custom_index(std::move(index));
  return stats;
}

void report_library_done(runtime::JobContext& job, const LibraryRun& run, Json stats) {
  Json result = Json::object();
  result["added_count"] = run.added;
  result["updated_count"] = run.updated;
  result["failed_count"] = run.errors.size();
  result["errors"] = run.errors;
  result["library_stats"] = std::move(stats);
  if (run.detect_metadata) result["detected"] = run.detected;
  Json done = Json::object();
  done["status"] = "done";
  done["stage"] = "done";
  done["progress"] = messages::kLibraryUpdated;
  done["progress_pct"] = kLibraryAddBands.done;
  done["result"] = std::move(result);
  done["summary"] = messages::kCustomSummaryHead + std::to_string(run.added) +
                    messages::kSummaryUpdated + std::to_string(run.updated) +
                    messages::kSummaryFailed + std::to_string(run.errors.size()) +
                    messages::kSummaryTail;
  job.update(done);
}

}  // namespace

void run_library_index(Services& services, runtime::JobContext& job, Json files,
                       bool detect_metadata) {
  const int total = static_cast<int>(files.size());
  Json start = Json::object();
  start["status"] = "running";
  start["stage"] = "library";
  start["progress"] =
      messages::kPrepareIndexHead + std::to_string(total) + messages::kPrepareIndexTail;
  start["progress_pct"] = kLibraryAddBands.prepare;
  start["total_count"] = total;
  start["matched_count"] = 0;
  job.update(start);

  LibraryRun run;
  run.detect_metadata = detect_metadata;
  Json stats = index_files_locked(services, job, files, run);
  files = nullptr;
  report_library_done(job, run, std::move(stats));
  // After the job is done: what follows keeps derived data current, which an audit that comes
  // sooner brings up to date itself.
  if (services.library_saved && !run.saved_entries.empty()) {
    services.library_saved(run.saved_entries);
  }
#ifdef __GLIBC__
  // The uploads' text, their decoded bytes and the index's pieces were freed in the middle of
  // the heaps, beside the kept index; without this a library added batch by batch keeps
  // several times its size resident.
  malloc_trim(0);
#endif
}

core::Response handle_library_add(Services& services, const core::Request& request) {
  const runtime::Settings& s = services.settings;
  Json body = core::parse_json_upload_body(request);
  if (!body.is_object()) throw std::runtime_error("library add: the body is not a JSON object");
  Json files = body.contains("files") ? std::move(body["files"]) : Json::array();
  if (core::is_absent(files)) files = Json::array();
  if (!files.is_array() || files.empty()) throw core::RequestError(messages::kMissingPdfFiles);
  if (files.size() > static_cast<std::size_t>(s.MAX_LIBRARY_FILES)) {
    throw core::RequestError(messages::kTooManyFilesHead + std::to_string(s.MAX_LIBRARY_FILES) +
                             messages::kTooManyFilesTail);
  }
  auto kept = std::make_shared<Json>(Json::array());
  for (auto& file : files) {
    if (!file.is_object()) throw std::runtime_error("library add: an upload is not a JSON object");
    const std::string name = json_text(core::first_present(file, {"name", "relative_path"}));
    if (core::to_lower(std::string_view(name)).ends_with(".pdf")) kept->push_back(std::move(file));
  }
  if (kept->empty()) throw core::RequestError(messages::kNoIndexablePdf);

  const std::size_t count = kept->size();
  const auto detect = body.find("detect_metadata");
  const bool detect_metadata = detect != body.end() && detect->is_boolean() && detect->get<bool>();
  const std::string job_id =
      services.runner.start({.title = messages::kLibraryAddTitle, .failure = kLibraryAddFailure},
                            [&services, kept, detect_metadata](runtime::JobContext& job) {
                              run_library_index(services, job, std::move(*kept), detect_metadata);
                            });
  Json answer = Json::object();
  answer["job_id"] = job_id;
  answer["file_count"] = count;
  return core::Response::json(200, answer);
}

}  // namespace ck::libraries
