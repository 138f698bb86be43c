#pragma once
// Applying what the PDFs' own content says (title, authors, year, DOI) to entries already in the
// custom library: POST /api/library/apply-metadata.
//   {"ids": [...]}  → answered at once with the run's result
//   {"all": true}   → a job on the runner ({"job_id"}); its result has the same shape
// The result: {"ok": true, "updated_count", "entries": [{"id", "title", "changed": {field:
// [before, after]}}], "failed": [{"id", "title", "error"}], "library_stats"}.
#include <functional>
#include <string>
#include <vector>

#include "core/http_route.h"
#include "core/json_style.h"
#include "libraries/services.h"
#include "runtime/job_runner.h"

namespace ck::libraries {

// Which entries a run reads: the ids given, or every manual entry.
struct MetadataTargets {
  std::vector<std::string> ids;
  bool all = false;
};

// The request body checked; a RequestError (400) in Chinese names what is wrong with it.
MetadataTargets metadata_targets_of(const core::Json& body);

// Reads each target's stored PDF and sets what was read on the fields the user has not edited
// by hand; every entry read keeps what was read under "pdf_metadata". Holds the library lock
// from loading the index to its one save (none when nothing changed). An unknown id is a
// RequestError and nothing is saved; a PDF that is missing or gives nothing leaves its entry
// as it was and is listed under "failed". on_read(done, total) follows the reading.
core::Json apply_pdf_metadata(Services& services, const MetadataTargets& targets,
                              const std::function<void(int done, int total)>& on_read = {});

// The job of {"all": true}, recorded as the library add records its own.
void run_apply_metadata_job(Services& services, runtime::JobContext& job);

core::Response handle_apply_metadata(Services& services, const core::Request& request);

}  // namespace ck::libraries
