#pragma once
// Adding uploaded PDFs to the custom library: the route's checks, the indexing job, and the
// indexing of one upload into a manual LibraryEntry.
#include <string>

#include "core/http_route.h"
#include "core/json_style.h"

namespace ck::libraries {

// POST /api/library/add: checks the body, starts run_library_index on a daemon thread and
// answers {"job_id", "file_count"}; the four refusals are RequestErrors (400).
core::Response handle_library_add(const core::Request& request);

// The job body: holds _custom_library_lock from loading the index to its save, merges each
// file's entry by sha256 and finishes with the LibraryJobResult. Catches every failure.
void run_library_index(core::Json files, std::string job_id);

// Decodes, checks and stores one upload, reads all its pages and returns its manual entry.
// Throws std::runtime_error with the message recorded for the file.
core::Json index_custom_pdf_bytes(const core::Json& file_info, const std::string& job_id,
                                  int index_pos, int total_files);

}  // namespace ck::libraries
