#pragma once
// Adding uploaded PDFs to the custom library: the route's checks, the indexing job, and the
// indexing of one upload into a manual LibraryEntry.
#include <string>

#include "core/http_route.h"
#include "core/json_style.h"
#include "libraries/services.h"
#include "runtime/job_runner.h"

namespace ck::libraries {

// POST /api/library/add: checks the body, starts run_library_index on the job runner and
// answers {"job_id", "file_count"}; the four refusals are RequestErrors (400).
core::Response handle_library_add(Services& services, const core::Request& request);

// How the indexing job records its failure (messages::kLibraryAddErrorPrefix + the error).
extern const runtime::JobFailure kLibraryAddFailure;

// The job body: holds _custom_library_lock from loading the index to its save, merges each
// file's entry by sha256 and finishes with the LibraryJobResult. A failure of the run itself
// propagates to the runner; a failing file is only listed in the result.
// With detect_metadata each entry also gets the title, authors, year and DOI read from the
// PDF's content, and the result lists what was read per file.
void run_library_index(Services& services, runtime::JobContext& job, core::Json files,
                       bool detect_metadata = false);

// Decodes, checks and stores one upload, reads all its pages and returns its manual entry.
// Throws std::runtime_error with the message recorded for the file.
core::Json index_custom_pdf_bytes(Services& services, const core::Json& file_info,
                                  runtime::JobContext& job, int index_pos, int total_files);

// The entry with the metadata read from its PDF: title (when one was read), then authors, year
// and doi right after it, and what was read kept under "pdf_metadata". Returns what was read,
// with the file's name.
core::Json apply_detected_metadata(core::Json& entry, const core::Json& detected);

}  // namespace ck::libraries
