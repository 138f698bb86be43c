/*
 * Reads title, authors, year and DOI from stored PDFs and writes them into the library's entries.
 * A request is first turned into MetadataTargets: chosen ids are handled within the request, while
 * "all" starts a job that reports progress. Both ways lead to apply_pdf_metadata, which picks the
 * entries, lets apply_to_entry read and change them one by one, and saves the index once at the
 * end. The library lock is held for that whole run, PDF reading included, so other work needing
 * the lock waits. Fields corrected by hand are never overwritten.
 */
#include "libraries/library_metadata.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/request_error.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/reference_list.h"
#include "libraries/custom_index.h"
#include "libraries/library_manager.h"
#include "libraries/messages.h"

namespace ck::libraries {

namespace fs = std::filesystem;
using core::Json;

namespace {

// The job's progress in percent: preparation, then the PDFs' share of the run.
struct ApplyMetadataBands {
  int prepare;
  runtime::ProgressBand files;
  int done;
};
constexpr ApplyMetadataBands kApplyMetadataBands{.prepare = 5, .files = {10, 90}, .done = 100};

// Holds everything read from the PDF, including values not applied because the user had edited
// that field.
constexpr const char* kPdfMetadataKey = "pdf_metadata";

bool is_zotero(const Json& entry) {
  auto it = entry.find("source_library");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == "zotero";
}

std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What was read, in the shape the add job records: {"title", "authors", "year", "doi",
// "has_text"}, the DOI without its resolver.
Json read_record(const Json& read) {
  Json record = Json::object();
  // Stripping makes a value of nothing but spaces empty, and apply_to_entry takes an empty value
  // as not read.
  record["title"] = core::strip(text_of(read, "title"));
  record["authors"] = core::strip(text_of(read, "authors"));
  record["year"] = core::strip(text_of(read, "year"));
  record["doi"] = extraction::_norm_doi(text_of(read, "doi"));
  auto has_text = read.find("has_text");
  // A missing or non-boolean has_text counts as false.
  record["has_text"] = has_text != read.end() && has_text->is_boolean() && has_text->get<bool>();
  return record;
}

// The run's one entry outcome: the entry as it is to be saved, what changed, or why nothing
// could be read.
struct EntryOutcome {
  // Maps each changed field to its old and new text, such as {"year": ["", "2019"]}.
  Json changed = Json::object();
  // Empty when something was read, even if no field changed.
  std::string error;
};

// Changes the entry only after the last refusal, so an outcome with an error leaves it untouched.
// Suppose the title was edited by hand, no year is stored, and the PDF gives a title and "2019":
// only the year is set, but both values are kept under pdf_metadata.
EntryOutcome apply_to_entry(Services& services, Json& entry) {
  EntryOutcome outcome;
  if (is_zotero(entry)) {
    outcome.error = messages::kMetadataZoteroEntry;
    return outcome;
  }
  const std::string stored = text_of(entry, "stored_name");
  std::error_code ec;
  const fs::path pdf = services.custom_library.pdf_dir() / stored;
  // An empty name would yield the directory itself, and one with a slash could lead away from the
  // files directly inside it. With ec, a file that cannot be examined gives false instead of an
  // exception.
  if (stored.empty() || stored.find('/') != std::string::npos || !fs::is_regular_file(pdf, ec)) {
    outcome.error = messages::kMetadataNoStoredPdf;
    return outcome;
  }
  const Json read = read_record(services.read_pdf_metadata(pdf));
  EntryUpdate update;
  const std::set<std::string> edited = edited_fields_of(entry);
  bool anything = false;
  for (auto [name, field] :
       {std::pair{"title", &update.title}, std::pair{"authors", &update.authors},
        std::pair{"year", &update.year}, std::pair{"doi", &update.doi}}) {
    const std::string value = read[name].get<std::string>();
    if (value.empty()) continue;
    // Set before the edited and unchanged checks, so a PDF whose values are all skipped still
    // counts as read and not as failed.
    anything = true;
    if (edited.count(name)) continue;
    auto it = entry.find(name);
    const std::string before = it == entry.end() ? std::string() : json_text(*it);
    if (value == before) continue;
    *field = value;
    outcome.changed[name] = Json::array({before, value});
  }
  if (!anything) {
    // Tells a PDF that has text but yielded no field from one without text.
    outcome.error =
        read["has_text"].get<bool>() ? messages::kMetadataNothingRead : messages::kMetadataNoText;
    return outcome;
  }
  entry = entry_with_fields(entry, update);
  // Stored even when no field changed, so the entry can differ from before while changed is empty.
  entry[kPdfMetadataKey] = read;
  return outcome;
}

// Falls back to the original file name so that an untitled entry can still be recognised in the
// answer.
std::string shown_title(const Json& entry) {
  const std::string title = text_of(entry, "title");
  return title.empty() ? text_of(entry, "original_name") : title;
}

}  // namespace

// Accepts exactly one of "ids" and "all", with null counting as absent. "all" must be true, so
// {"all": false} is refused instead of being taken as no targets.
MetadataTargets metadata_targets_of(const Json& body) {
  if (!body.is_object()) throw core::RequestError(messages::kMetadataBodyNotObject);
  auto ids = body.find("ids");
  auto all = body.find("all");
  const bool has_ids = ids != body.end() && !ids->is_null();
  const bool has_all = all != body.end() && !all->is_null();
  if (has_ids && has_all) throw core::RequestError(messages::kMetadataBothTargets);
  if (!has_ids && !has_all) throw core::RequestError(messages::kMetadataNoTargets);
  MetadataTargets targets;
  if (has_all) {
    if (!all->is_boolean() || !all->get<bool>()) {
      throw core::RequestError(messages::kMetadataAllNotTrue);
    }
    targets.all = true;
    return targets;
  }
  if (!ids->is_array()) throw core::RequestError(messages::kMetadataIdsNotTexts);
  if (ids->empty()) throw core::RequestError(messages::kMetadataIdsEmpty);
  for (const Json& id : *ids) {
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
      throw core::RequestError(messages::kMetadataIdsNotTexts);
    }
    // Repeated ids are dropped and the first occurrence keeps its place: ["a", "b", "a"] becomes
    // a, b.
    if (std::find(targets.ids.begin(), targets.ids.end(), id.get<std::string>()) ==
        targets.ids.end()) {
      targets.ids.push_back(id.get<std::string>());
    }
  }
  return targets;
}

Json apply_pdf_metadata(Services& services, const MetadataTargets& targets,
                        const std::function<void(int done, int total)>& on_read) {
  if (!services.read_pdf_metadata) throw std::runtime_error("no PDF metadata reader");
  CustomLibrary& library = services.custom_library;
  std::lock_guard<std::mutex> guard(library._custom_library_lock);
  Json index = library.load_custom_index();
  Json& entries = index["entries"];

  // Positions of the entries to read, in index order; every id must name one.
  std::vector<std::size_t> chosen;
  std::set<std::string> found;
  const std::set<std::string> wanted(targets.ids.begin(), targets.ids.end());
  for (std::size_t pos = 0; pos < entries.size(); ++pos) {
    const Json& entry = entries[pos];
    if (!entry.is_object()) continue;
    const std::string id = text_of(entry, "id");
    // A run over all entries passes over Zotero ones silently; one named by id is chosen and then
    // listed as failed with its reason.
    if (targets.all ? !is_zotero(entry) : wanted.count(id) > 0) {
      chosen.push_back(pos);
      found.insert(id);
    }
  }
  // Checked before the first PDF is read, so an unknown id ends the run with no entry changed. For
  // "all" the id list is empty and nothing is checked.
  for (const std::string& id : targets.ids) {
    if (!found.count(id)) throw core::RequestError(messages::kMetadataUnknownId + id);
  }

  Json changed_entries = Json::array();
  Json failed = Json::array();
  bool dirty = false;
  const int total = static_cast<int>(chosen.size());
  for (int done = 0; done < total; ++done) {
    Json& entry = entries[chosen[done]];
    const Json before = entry;
    const EntryOutcome outcome = apply_to_entry(services, entry);
    // Compares whole entries because a new pdf_metadata alone also has to be saved, though it is
    // not reported as a change.
    dirty = dirty || entry != before;
    // An entry that was read without any field changing appears in neither list. With 5 chosen, 1
    // failed and 2 changed, read_count is 4 and updated_count is 2.
    if (!outcome.error.empty()) {
      failed.push_back(
          {{"id", text_of(entry, "id")}, {"title", shown_title(entry)}, {"error", outcome.error}});
    } else if (!outcome.changed.empty()) {
      changed_entries.push_back({{"id", text_of(entry, "id")},
                                 {"title", shown_title(entry)},
                                 {"changed", outcome.changed}});
    }
    // Called after failed entries too, so done reaches total; the request that names ids passes no
    // callback.
    if (on_read) on_read(done + 1, total);
  }
  // One save for the whole run: a killed process leaves every entry as it was or as it became.
  if (dirty) library.save_custom_index(index);

  Json answer = Json::object();
  answer["ok"] = true;
  // Both counts are taken before the lists are moved into the answer.
  answer["updated_count"] = changed_entries.size();
  answer["read_count"] = total - static_cast<int>(failed.size());
  answer["entries"] = std::move(changed_entries);
  answer["failed"] = std::move(failed);
  answer["library_stats"] = library.custom_library_stats(index);
  return answer;
}

// Has no handling for exceptions, so a failure reaches the runner and the "done" update is not
// sent.
void run_apply_metadata_job(Services& services, runtime::JobContext& job) {
  Json start = Json::object();
  start["status"] = "running";
  start["stage"] = "library";
  start["progress"] = messages::kMetadataJobPrepare;
  start["progress_pct"] = kApplyMetadataBands.prepare;
  job.update(start);

  MetadataTargets targets;
  targets.all = true;
  // With no manual entries the callback never runs, and the job goes straight from the preparation
  // step to done.
  Json result = apply_pdf_metadata(services, targets, [&job](int done, int total) {
    job.progress(kApplyMetadataBands.files.at(static_cast<double>(done) / std::max(total, 1)),
                 messages::kMetadataJobReadHead + std::to_string(done) + "/" +
                     std::to_string(total) + messages::kMetadataJobReadTail,
                 Json{{"current_index", done}, {"total_count", total}});
  });

  Json done = Json::object();
  done["status"] = "done";
  done["stage"] = "done";
  done["progress"] = messages::kMetadataJobDone;
  done["progress_pct"] = kApplyMetadataBands.done;
  // The summary reads its counts from result, so it must be built before result is moved into the
  // update.
  done["summary"] = messages::kMetadataSummaryHead +
                    std::to_string(result["read_count"].get<int>()) +
                    messages::kMetadataSummaryUpdated +
                    std::to_string(result["updated_count"].get<std::size_t>()) +
                    messages::kMetadataSummaryFailed + std::to_string(result["failed"].size()) +
                    messages::kSummaryTail;
  done["result"] = std::move(result);
  job.update(done);
}

// The body is checked before either way is taken, so a bad request is refused without starting a
// job.
core::Response handle_apply_metadata(Services& services, const core::Request& request) {
  const MetadataTargets targets = metadata_targets_of(core::parse_json_body(request));
  if (!targets.all) return core::Response::json(200, apply_pdf_metadata(services, targets));
  static const runtime::JobFailure kFailure{messages::kMetadataJobFailed,
                                            messages::kMetadataJobErrorPrefix, ""};
  const std::string job_id = services.runner.start(
      {.title = messages::kMetadataJobTitle, .failure = kFailure},
      [&services](runtime::JobContext& job) { run_apply_metadata_job(services, job); });
  return core::Response::json(200, Json{{"job_id", job_id}});
}

}  // namespace ck::libraries
