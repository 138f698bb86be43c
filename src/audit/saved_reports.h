#pragma once
// Finished audits kept on disk, one JSON file per audit, so that a user can come back to a
// report days later, delete old ones and see what changed after fixing the manuscript or the
// library. The folder is the only truth: the listing is a cache of its files' header fields,
// refreshed from the files' stamps, so a file copied in or removed by hand shows up as it is.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_style.h"
#include "core/paths.h"

namespace ck::audit {

using core::Json;

// What the pipeline knows of a finished audit beyond its report and insights.
struct SavedAuditFacts {
  std::string source;          // the submitted file's name, or empty (pasted text)
  std::string manuscript_key;  // sha256 hex of the manuscript text, else of the points
  bool use_demo_library = true;
};

// The manuscript key of an audit: the manuscript text when there is one, else its points.
std::string manuscript_key_of(const std::optional<std::string>& text, const Json& points);

// An id that may name a saved report: a job id's characters only (lower-case hex digits), so it
// can never be read as a path.
bool is_saved_report_id(std::string_view id);

class SavedReports {
 public:
  explicit SavedReports(std::filesystem::path folder) : folder_(std::move(folder)) {}
  SavedReports(const SavedReports&) = delete;
  SavedReports& operator=(const SavedReports&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Writes <id>.json durably (the folder is created on the first save). Throws on a bad id or
  // when the file cannot be written; the previous file of that id, if any, stays whole.
  void save(const std::string& id, const SavedAuditFacts& facts, const Json& report,
            const Json& insights, double saved_at_unix);

  // {"reports": [header...] newest first, "skipped": [{"file", "error"}]}. A header is the
  // saved object without its report and insights. Files that are not saved reports are
  // skipped with a note; the folder missing is an empty listing.
  Json list();

  // The saved object, or nothing for a bad or unknown id or a file that cannot be read.
  std::optional<Json> load(const std::string& id);
  // The saved report and insights, for the export of a saved audit.
  std::optional<std::pair<Json, Json>> load_report(const std::string& id);

  struct Removal {
    std::vector<std::string> deleted;
    std::vector<std::string> missing;  // bad ids and ids without a file
  };
  Removal remove(const std::vector<std::string>& ids);

 private:
  struct Listed {
    core::FileStamp stamp;
    std::optional<Json> header;  // nothing: not a saved report
    std::string error;
  };

  std::filesystem::path path_of(const std::string& id) const;

  const std::filesystem::path folder_;
  // Guards listed_ and writing_; held only around them, never around file I/O.
  std::mutex mutex_;
  std::map<std::string, Listed> listed_;  // by file name
  std::set<std::string> writing_;         // temporary names of saves in progress
};

// What changed between two saved audits of one manuscript (both saved objects):
// {"changed_count", "text", "changes": [{"citation", "before": {"grade", "support"}, "after"}],
//  "added": [citation...], "removed": [citation...]}. Citations are matched by the work they
// cite (citation key, else reference number, else author and year) and, for a work cited
// several times, by the order of its citations.
Json compare_saved_reports(const Json& before, const Json& after);

}  // namespace ck::audit
