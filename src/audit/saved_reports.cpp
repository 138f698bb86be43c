/*
 * Keeps each audit as one JSON file named after its id, lists the files by their header fields and
 * compares two audits citation by citation. Listing works from a cache keyed by file name, and a
 * file is read again only when its stamp differs from the cached one; save and remove keep that
 * cache in step. Loading goes straight to the file. The mutex guards the cache and the set of
 * temporary names being written, while the files themselves are read and written outside it.
 * Comparison uses only the two JSON objects it is given.
 */
#include "audit/saved_reports.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <system_error>

#include "audit/messages.h"
#include "core/hashing.h"
#include "core/time_format.h"

namespace ck::audit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".json";
constexpr std::size_t kMaxIdLength = 64;
// Limits only the changes spelled out in the comparison's text; its "changes" list still holds
// every one.
constexpr std::size_t kNamedChanges = 3;

// The fields a listing carries, in the order the file has them.
constexpr const char* kHeaderKeys[] = {"id",      "saved_at",       "title",           "source",
                                       "summary", "manuscript_key", "use_demo_library"};

bool is_header_key(std::string_view key) {
  return std::find(std::begin(kHeaderKeys), std::end(kHeaderKeys), key) != std::end(kHeaderKeys);
}

// Returns all four counts whatever it is given: a missing or non-integer count becomes 0, and a
// report that is not an object, such as null, gives four zeros.
Json summary_counts(const Json& report) {
  const Json summary = report.is_object() ? report.value("summary", Json::object()) : Json();
  Json out = Json::object();
  for (const char* key : {"total", "green", "yellow", "red"}) {
    out[key] = summary.is_object() && summary.contains(key) && summary[key].is_number_integer()
                   ? summary[key]
                   : Json(0);
  }
  return out;
}

// Reads the header fields of a saved report without keeping its report and insights in memory
// (they are still read through, so a damaged tail is noticed). Throws for a file that is not a
// saved report, with the note the listing shows.
Json read_header(const fs::path& path, const std::string& expected_id) {
  std::string text;
  try {
    text = core::read_file_bytes(path);
  } catch (const std::exception&) {
    throw std::runtime_error(messages::kSavedReportUnreadable);
  }
  // Set by the parser callback, because "report" is not a header key and so never reaches the
  // parsed result.
  bool has_report = false;
  std::string pending_key;
  // The parser keeps a member only when its key says so; a structure is dropped at its start
  // so that nothing below it is built.
  const Json::parser_callback_t keep_header = [&](int depth, Json::parse_event_t event,
                                                  Json& parsed) {
    // This is not a Json::exception, so it passes the catch around the parse unchanged and carries
    // the same message as a syntax error.
    if (depth > core::kMaxJsonDepth) throw std::runtime_error(messages::kSavedReportDamaged);
    // Depth 1 is the level of the top object's own members. Deeper events need no decision, since
    // whatever lies below a dropped member is dropped with it.
    if (depth != 1) return true;
    switch (event) {
      case Json::parse_event_t::key:
        pending_key = parsed.is_string() ? parsed.get<std::string>() : std::string();
        return is_header_key(pending_key);
      case Json::parse_event_t::object_start:
        // The start of an object is announced even when its key was refused, which is how the
        // report is noticed without being kept. A "report" holding a list or a plain value does
        // not count.
        if (pending_key == "report") has_report = true;
        return is_header_key(pending_key);
      case Json::parse_event_t::array_start:
        return is_header_key(pending_key);
      default:
        return true;
    }
  };
  Json parsed;
  try {
    parsed = Json::parse(text, keep_header);
  } catch (const Json::exception&) {
    throw std::runtime_error(messages::kSavedReportDamaged);
  }
  // The listing sorts by saved_at as a string reference, so a file without a text saved_at must be
  // turned away here.
  if (!parsed.is_object() || !has_report || !parsed.contains("id") || !parsed["id"].is_string() ||
      !parsed.contains("saved_at") || !parsed["saved_at"].is_string()) {
    throw std::runtime_error(messages::kSavedReportForeign);
  }
  // A report file copied or renamed to another id is refused, so a listed id is the one its file
  // loads under.
  if (parsed["id"] != expected_id) throw std::runtime_error(messages::kSavedReportNameMismatch);
  Json header = Json::object();
  // Header keys missing from the file become null. Title, source and summary are then forced to
  // their usual types, while manuscript_key and use_demo_library may stay null.
  for (const char* key : kHeaderKeys) header[key] = parsed.value(key, Json(nullptr));
  if (!header["title"].is_string()) header["title"] = "";
  if (!header["source"].is_string()) header["source"] = "";
  if (!header["summary"].is_object()) header["summary"] = summary_counts(nullptr);
  return header;
}

// How a point names the work it cites, the same in every run of one manuscript.
std::string work_of(const Json& point) {
  // The first usable identity wins: citation key, then reference number, then authors and year.
  // Keys ["smith19"] give "key:smith19", number 3 without a key gives "ref:3", and Smith with 2019
  // alone gives "who:Smith|2019". The prefixes keep a key "3" apart from a reference number 3.
  const Json keys = point.value("citation_keys", Json::array());
  if (keys.is_array() && !keys.empty() && keys[0].is_string() &&
      !keys[0].get<std::string>().empty())
    return "key:" + keys[0].get<std::string>();
  const Json number = point.value("reference_number", Json(nullptr));
  if (number.is_number_integer()) return "ref:" + number.dump();
  const Json source = point.value("source", Json::object());
  return "who:" + core::field_text(source, "authors", core::TextStyle::kRecord) + "|" +
         core::field_text(source, "year", core::TextStyle::kRecord);
}

// The citation as the comparison names it: "[3] Smith 2019", "Okafor 2019", or its key.
std::string label_of(const Json& point) {
  const Json source = point.value("source", Json::object());
  std::string who = core::field_text(source, "authors", core::TextStyle::kRecord);
  const std::string year = core::field_text(source, "year", core::TextStyle::kRecord);
  // The space goes in only after an author, so a source with just a year is labelled "2019".
  if (!year.empty()) who += (who.empty() ? "" : " ") + year;
  if (who.empty()) {
    // The key serves as the name only when the source has neither authors nor year.
    const Json keys = point.value("citation_keys", Json::array());
    if (keys.is_array() && !keys.empty() && keys[0].is_string()) who = keys[0].get<std::string>();
  }
  // An author-year citation is known by its author and year; its entry's number says nothing.
  const Json number = point.value("reference_number", Json(nullptr));
  if (number.is_number_integer() && point.value("citation_format", Json("")) != "author_year") {
    who = "[" + number.dump() + "]" + (who.empty() ? "" : " " + who);
  }
  // With no author, year, key or usable number left, the point's own id is the last resort.
  return who.empty() ? "#" + core::field_text(point, "id", core::TextStyle::kRecord) : who;
}

// Two runs are compared by state alone, so a citation whose label differs but whose grade and
// support are equal counts as unchanged.
struct Citation {
  std::string label;
  Json state;  // {"grade", "support"}
};

// The citations of one saved audit by identity: the work cited and the how-manieth citation
// of that work it is.
std::map<std::string, Citation> citations_of(const Json& saved, std::vector<std::string>& order) {
  std::map<std::string, Citation> out;
  const Json report = saved.is_object() ? saved.value("report", Json::object()) : Json::object();
  const Json points = report.is_object() ? report.value("reference_points", Json::array()) : Json();
  const Json insights = saved.is_object() ? saved.value("insights", Json(nullptr)) : Json();
  // Insights refer to a citation by its position in reference_points, so the support levels are
  // gathered by that index first and joined to the points below. Entries without an unsigned index
  // or a text level are left out, and their citations get a null support.
  std::map<std::size_t, std::string> support_by_index;
  if (insights.is_object() && insights.contains("points") && insights["points"].is_array()) {
    for (const Json& p : insights["points"]) {
      if (!p.is_object() || !p.contains("index") || !p["index"].is_number_unsigned()) continue;
      const Json support = p.value("support", Json::object());
      if (support.is_object() && support.contains("level") && support["level"].is_string())
        support_by_index[p["index"].get<std::size_t>()] = support["level"].get<std::string>();
    }
  }
  if (!points.is_array()) return out;
  std::map<std::string, int> seen;
  // The counter also advances over entries that are not objects, which keeps i equal to the index
  // the insights use.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Json& point = points[i];
    if (!point.is_object()) continue;
    const std::string work = work_of(point);
    // Two points citing reference 3 become "ref:3#0" and "ref:3#1". Repeated citations of one work
    // are therefore matched between runs by their order of appearance.
    const std::string identity = work + "#" + std::to_string(seen[work]++);
    auto support = support_by_index.find(i);
    Json state = Json{
        {"grade", point.value("overall", Json(nullptr))},
        {"support", support == support_by_index.end() ? Json(nullptr) : Json(support->second)}};
    out.emplace(identity, Citation{label_of(point), std::move(state)});
    // Identities are unique within a run, so order lists exactly the keys of the map, in document
    // order where the map itself is sorted by text.
    order.push_back(identity);
  }
  return out;
}

std::string grade_word(const Json& grade) {
  if (grade == "green") return "PASS";
  if (grade == "yellow") return "REVIEW";
  if (grade == "red") return "FAIL";
  // An unknown grade in text form is shown as it is; null or any other type becomes the
  // unknown-state word.
  return grade.is_string() ? grade.get<std::string>() : std::string(messages::kUnknownState);
}

std::string support_word(const Json& level) {
  if (level == "supported") return "支持";
  if (level == "partial") return "部分支持";
  if (level == "unsupported") return "未支持";
  if (level == "no_text") return "无文本层";
  if (level == "no_source") return "无来源";
  return level.is_string() ? level.get<std::string>() : std::string(messages::kUnknownState);
}

// "Smith 2019（REVIEW → PASS）" or with the support level when that is what changed.
std::string change_text(const std::string& label, const Json& before, const Json& after) {
  // Called only for states that differ, so at least one part is present. When grade and support
  // both changed, both appear inside the same brackets, grade first.
  std::vector<std::string> parts;
  if (before["grade"] != after["grade"])
    parts.push_back(grade_word(before["grade"]) + " → " + grade_word(after["grade"]));
  if (before["support"] != after["support"]) {
    parts.push_back(messages::kSupportWord + support_word(before["support"]) + " → " +
                    support_word(after["support"]));
  }
  std::string text = label + "（";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "，" : "") + parts[i];
  return text + "）";
}

}  // namespace

std::string manuscript_key_of(const std::optional<std::string>& text, const Json& points) {
  // The text is hashed whenever it is present, even if empty; the points stand in only when there
  // is no text. The same input gives the same key, so audits of one manuscript can be recognised
  // by it.
  return core::sha256_hex(text ? *text : core::dump_compact(points));
}

// Ids become file names, so only 1 to 64 characters from 0-9 and a-f pass. "3f9a" is accepted;
// "3F9A", "a/b" and "" are not, which keeps separators and dots out of the path.
bool is_saved_report_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Does no checking of its own: save, load and remove each test the id before they use the path.
fs::path SavedReports::path_of(const std::string& id) const {
  return folder_ / (id + std::string(kExtension));
}

void SavedReports::save(const std::string& id, const SavedAuditFacts& facts, const Json& report,
                        const Json& insights, double saved_at_unix) {
  // Thrown before the folder is created or anything is written.
  if (!is_saved_report_id(id)) throw std::invalid_argument("saved report id: " + id);
  Json saved = Json::object();
  saved["id"] = id;
  saved["saved_at"] = core::local_iso_timestamp(saved_at_unix);
  saved["title"] = report.is_object() ? report.value("document_title", Json("")) : Json("");
  saved["source"] = facts.source;
  saved["manuscript_key"] = facts.manuscript_key;
  saved["use_demo_library"] = facts.use_demo_library;
  saved["summary"] = summary_counts(report);
  saved["report"] = report;
  saved["insights"] = insights;
  const std::string bytes = core::dump_compact(saved);

  fs::create_directories(folder_);
  // Together with the process id this gives each save its own temporary file, even when two
  // threads save the same id. The first save of "3f9a" in process 4242 uses ".3f9a.4242.1.tmp".
  static std::atomic<unsigned long> counter{0};
  // A hidden name of its own, so a listing never mistakes a save in progress for a report.
  const std::string tmp_name =
      "." + id + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
  {
    // The name is registered before the file can exist, so a listing running meanwhile can tell it
    // from an abandoned one.
    std::lock_guard lock(mutex_);
    writing_.insert(tmp_name);
  }
  try {
    core::write_file_atomic(path_of(id), bytes, folder_ / tmp_name);
  } catch (...) {
    // The name must be released on failure too; otherwise a leftover temporary file would stay
    // hidden from the listing's skipped entries.
    std::lock_guard lock(mutex_);
    writing_.erase(tmp_name);
    throw;
  }
  // Taken after the write, so that the next listing finds a matching stamp and need not read the
  // file again. Without a stamp the cache is left alone and the listing reads the file itself.
  const std::optional<core::FileStamp> stamp = core::file_stamp(path_of(id));
  Json header = Json::object();
  for (const char* key : kHeaderKeys) header[key] = saved[key];
  std::lock_guard lock(mutex_);
  writing_.erase(tmp_name);
  if (stamp) listed_[id + std::string(kExtension)] = Listed{*stamp, std::move(header), ""};
}

Json SavedReports::list() {
  struct Found {
    std::string name;
    core::FileStamp stamp;
  };
  std::vector<Found> found;
  // A missing folder sets ec at once, the loop never runs, and the result is two empty lists
  // rather than an error.
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that one entry whose type cannot be read is passed over without ending
    // the scan.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (std::optional<core::FileStamp> stamp = core::file_stamp(it->path())) {
      found.push_back({it->path().filename().string(), *stamp});
    }
  }

  // Compares the scan with the cache under the lock, and leaves the reading for afterwards so that
  // saves and removals need not wait for files to be parsed.
  std::vector<Found> to_read;
  {
    std::lock_guard lock(mutex_);
    std::set<std::string> present;
    for (const Found& f : found) {
      present.insert(f.name);
      auto cached = listed_.find(f.name);
      if (cached == listed_.end() || !(cached->second.stamp == f.stamp)) to_read.push_back(f);
    }
    // Forgets files that have gone from the folder, including those deleted by other means than
    // remove.
    std::erase_if(listed_, [&](const auto& item) { return !present.contains(item.first); });
  }
  for (const Found& f : to_read) {
    Listed listed{f.stamp, std::nullopt, ""};
    if (f.name.size() > kExtension.size() && f.name.ends_with(kExtension)) {
      const std::string id = f.name.substr(0, f.name.size() - kExtension.size());
      try {
        if (!is_saved_report_id(id)) throw std::runtime_error(messages::kSavedReportBadName);
        listed.header = read_header(folder_ / f.name, id);
      } catch (const std::exception& e) {
        // The failure is cached like a header, so a damaged file is not parsed again until its
        // stamp changes.
        listed.error = e.what();
      }
    } else {
      listed.error = f.name.ends_with(".tmp") ? messages::kSavedReportUnfinished
                                              : messages::kSavedReportForeign;
    }
    std::lock_guard lock(mutex_);
    listed_[f.name] = std::move(listed);
  }

  struct Row {
    // Points into listed_, so rows may be used only while the lock taken below is held; it lasts
    // until the function returns.
    const Json* header;
    std::int64_t mtime_ns;
  };
  Json reports = Json::array();
  Json skipped = Json::array();
  std::lock_guard lock(mutex_);
  std::vector<Row> rows;
  for (const auto& [name, listed] : listed_) {
    // Temporary files of running saves may have been cached above as unfinished; they are held
    // back here so that they are not reported as skipped.
    if (writing_.contains(name)) continue;
    if (listed.header) {
      rows.push_back({&*listed.header, listed.stamp.mtime_ns});
    } else {
      skipped.push_back(Json{{"file", name}, {"error", listed.error}});
    }
  }
  // Newest first: the save time, then the file's own time within one second.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const std::string& ta = (*a.header)["saved_at"].get_ref<const std::string&>();
    const std::string& tb = (*b.header)["saved_at"].get_ref<const std::string&>();
    if (ta != tb) return ta > tb;
    return a.mtime_ns > b.mtime_ns;
  });
  for (const Row& row : rows) reports.push_back(*row.header);
  return Json{{"reports", std::move(reports)}, {"skipped", std::move(skipped)}};
}

std::optional<Json> SavedReports::load(const std::string& id) {
  if (!is_saved_report_id(id)) return std::nullopt;
  try {
    Json saved = core::parse_json(core::read_file_bytes(path_of(id)));
    // The id inside the file must match the requested one, and the report must be an object, since
    // callers go on to use it as one.
    if (!saved.is_object() || saved.value("id", Json()) != id || !saved.contains("report") ||
        !saved["report"].is_object()) {
      return std::nullopt;
    }
    return saved;
  } catch (const std::exception&) {
    // Unreadable and damaged files look the same to the caller as an absent one; the reason for a
    // failure appears only in the listing.
    return std::nullopt;
  }
}

std::optional<std::pair<Json, Json>> SavedReports::load_report(const std::string& id) {
  std::optional<Json> saved = load(id);
  if (!saved) return std::nullopt;
  // A file without insights yields null for them and still counts as loaded; only the report is
  // required.
  Json insights = saved->contains("insights") ? std::move((*saved)["insights"]) : Json(nullptr);
  return std::make_pair(std::move((*saved)["report"]), std::move(insights));
}

SavedReports::Removal SavedReports::remove(const std::vector<std::string>& ids) {
  Removal removal;
  for (const std::string& id : ids) {
    std::error_code ec;
    // The id is tested before a path is built from it. Removing a file that does not exist returns
    // false without an error, so ids [a1, a1] give a1 once as deleted and once as missing.
    if (is_saved_report_id(id) && fs::remove(path_of(id), ec) && !ec) {
      removal.deleted.push_back(id);
      std::lock_guard lock(mutex_);
      listed_.erase(id + std::string(kExtension));
    } else {
      removal.missing.push_back(id);
    }
  }
  return removal;
}

Json compare_saved_reports(const Json& before, const Json& after) {
  std::vector<std::string> before_order, after_order;
  const std::map<std::string, Citation> old_run = citations_of(before, before_order);
  const std::map<std::string, Citation> new_run = citations_of(after, after_order);

  Json changes = Json::array();
  Json added = Json::array();
  Json removed = Json::array();
  std::string named;
  // Walks the later run in document order, so changes and additions come out in the order a reader
  // meets them.
  for (const std::string& identity : after_order) {
    const Citation& now = new_run.at(identity);
    auto was = old_run.find(identity);
    if (was == old_run.end()) {
      added.push_back(now.label);
      continue;
    }
    if (was->second.state == now.state) continue;
    // The size is read before the change is appended, so the first three changes are named. With
    // five, the text counts 5, names three and ends with the "more" wording.
    if (changes.size() < kNamedChanges) {
      named += (named.empty() ? "" : "；") + change_text(now.label, was->second.state, now.state);
    }
    changes.push_back(
        Json{{"citation", now.label}, {"before", was->second.state}, {"after", now.state}});
  }
  // Citations only in the earlier run have no place in the later order, so they follow the earlier
  // one and carry their old labels.
  for (const std::string& identity : before_order) {
    if (!new_run.contains(identity)) removed.push_back(old_run.at(identity).label);
  }

  // Taken before changes is moved into the result. Additions and removals are not part of it, so
  // the text can say that nothing changed and still go on to count them.
  const std::size_t n = changes.size();
  std::string text;
  if (n == 0) {
    text = messages::kNoCitationChanged;
  } else {
    text = std::to_string(n) + messages::kCitationsChangedHead + named;
    if (n > kNamedChanges) text += messages::kCitationsChangedMore;
  }
  if (!added.empty())
    text += messages::kCitationsAddedHead + std::to_string(added.size()) +
            messages::kCitationsCountTail;
  if (!removed.empty())
    text += messages::kCitationsRemovedHead + std::to_string(removed.size()) +
            messages::kCitationsCountTail;
  return Json{{"changed_count", n},
              {"text", text},
              {"changes", std::move(changes)},
              {"added", std::move(added)},
              {"removed", std::move(removed)}};
}

}  // namespace ck::audit
