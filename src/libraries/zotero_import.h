#pragma once
// The Zotero quick index: every Zotero PDF becomes a Zotero-kind LibraryEntry of the custom
// library holding the text of its first pages; the PDF stays where Zotero keeps it.
#include <cstddef>
#include <string>
#include <vector>

#include "core/http_route.h"
#include "core/json_style.h"
#include "libraries/services.h"
#include "libraries/zotero.h"
#include "runtime/job_runner.h"

namespace ck::libraries {

// POST /api/library/import-zotero: starts run_zotero_library_index on the job runner and
// answers {"job_id"}. The body is not read.
core::Response handle_import_zotero(Services& services, const core::Request& request);

// How the import records its failure (messages::kZoteroImportErrorPrefix + the error).
extern const runtime::JobFailure kZoteroImportFailure;

// The job body: replaces every Zotero entry of the index with the current Zotero PDFs, keeping
// the manual entries first. Holds _custom_library_lock from loading the index to its
// statistics. A failure of the run propagates to the runner; a failing item is only counted.
void run_zotero_library_index(Services& services, runtime::JobContext& job);
// The same job over items already listed (the listing step is skipped).
void run_zotero_library_index(Services& services, runtime::JobContext& job,
                              const std::vector<ZoteroItemPtr>& items);

// Progress after item i of total: 8 + i / max(total, 1) × 86, halves rounded to even.
int zotero_index_progress_pct(std::size_t i, std::size_t total);

// The Zotero-kind LibraryEntry of one item, reading at most page_limit pages (the import passes
// ZOTERO_QUICK_INDEX_PAGES). Throws std::runtime_error("{file name}" + messages::kZoteroPdfMissing)
// when the PDF is gone.
core::Json index_zotero_pdf_entry(const ZoteroItem& item, int page_limit);

// SHA-256 (hex) of "zotero::{key}::{resolved path}::{size}::{mtime}", or of
// "zotero::{key}::{path}" when the file cannot be examined.
std::string zotero_index_digest(const ZoteroItem& item);

}  // namespace ck::libraries
