#pragma once
// What the evidence engine adds to a finished audit, kept beside the report: for each point the
// citing sentence and how well the evidence backs it, metadata the citation contradicts,
// library candidates for a point without evidence, every later use of the same work, and for
// the document the reference entries no citation covers and the citation-like text the rules
// skip. The report itself never changes; insights are computed after it is stored.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_style.h"
#include "core/packed_json.h"
#include "core/spill_file.h"
#include "evidence/evidence_library.h"

namespace ck::audit {

using core::Json;

// Where one point's evidence came from, as the pipeline found it.
struct PointEvidence {
  std::string pool;                   // "demo" | "custom" | "zotero"; empty: nothing found
  std::string file;                   // the name the report shows (matched_pdf)
  std::string key;                    // the document's key in the passage index
  std::filesystem::path pdf;          // the PDF on disk, when there is one
  std::shared_ptr<const Json> entry;  // the custom library entry (pages, metadata)
  std::string authors, year;          // metadata a Zotero item carries
  bool page_scan = false;             // a page scan: no text layer to search
};

// The manuscript text of an audit, when it came from one, with the evidence of each point.
struct InsightsInput {
  Json points = Json::array();
  std::optional<std::string> text;
  std::vector<PointEvidence> evidence;  // one per point, in point order
  bool use_demo = true;
  // Asked before each point; when it says so, compute_insights throws runtime::JobStopped (the
  // program is ending and nobody will read them).
  std::function<bool()> stopped;
};

// A PDF that a job's report or insights name for a point: the only files the evidence viewer
// serves for that job.
struct ServedDocument {
  std::string pool;
  std::string file;  // the name the report and insights show
  std::filesystem::path pdf;
};
using ServedDocuments = std::vector<std::vector<ServedDocument>>;  // per point

// What the insights route and the evidence viewer read of one finished audit.
struct JobInsights {
  Json insights;
  ServedDocuments documents;
};

// The insights object of a finished audit (see the insights route for its shape). A document
// that cannot be read contributes nothing; never throws for bad evidence.
JobInsights compute_insights(const std::string& job_id, const InsightsInput& input,
                             evidence::EvidenceLibrary& library);

// Insights of the audits of this run, by job id. An audit announces its insights before it
// stores its report, so a reader who sees the report finished waits for them instead of
// finding nothing.
class InsightsStore {
 public:
  // Older insights are packed into an unnamed file in spill_folder (in memory without one).
  explicit InsightsStore(std::size_t capacity = 256, std::filesystem::path spill_folder = {})
      : spill_(std::move(spill_folder)), capacity_(capacity) {}

  void expect(const std::string& job_id);
  void publish(const std::string& job_id, JobInsights insights);
  // The insights of an audit that announced them, waiting while they are computed; nothing
  // for a job that never announced any.
  std::optional<std::shared_ptr<const JobInsights>> wait(const std::string& job_id);

 private:
  // The insights of the audit that finished last are held as they are, older ones packed (an
  // audit's insights are megabytes as a document).
  struct Slot {
    bool ready = false;
    std::shared_ptr<const JobInsights> insights;  // null once packed
    std::shared_ptr<const core::PackedJson> packed;
  };
  static constexpr std::size_t kUnpacked = 1;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, Slot> slots_;
  std::deque<std::string> order_;
  std::deque<std::string> unpacked_;  // ready slots held unpacked, oldest first
  core::LazySpillFile spill_;
  std::size_t capacity_;
};

}  // namespace ck::audit
