#pragma once
// Background jobs that read an uploaded or dropped document, find its citations and run the
// audit pipeline on them, reporting every failure with the job's own wording.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json_style.h"

namespace ck::audit {

using core::Json;

// Starts the analysis of a local file (a file dropped onto the window) on a detached thread and
// returns the new job's id at once. The job is titled with the file's stem.
std::string start_local_file_job(const std::string& file_path);

// Job bodies; each catches every failure and writes the job's error state.
// file_info is the upload's "file" object ({"name", "data_base64"}).
void run_uploaded_pdf_analysis(const Json& file_info, const std::string& job_id,
                               const Json& document_title = "", const Json& ai_config = nullptr);
void run_uploaded_docx_analysis(const Json& file_info, const std::string& job_id,
                                const Json& document_title = "", const Json& ai_config = nullptr);
// Dropped files never carry AI review settings.
void run_local_file_analysis(const std::string& file_path, const std::string& job_id,
                             const Json& document_title = "");

// A path text the way a filesystem path object writes it: repeated "/" and "." components and
// a trailing "/" removed ("" gives ".").
std::string normalize_path_text(std::string_view path);
// The last component of the normalised path without its final extension.
std::string path_stem(std::string_view path);
// Title of an upload job: the stem of name taken as text, or of fallback when name is absent.
std::string upload_title(const Json& name, std::string_view fallback);

// Percentage while page page_no of page_total of a PDF is read: 5 + page_no / page_total x 30,
// rounded half to even.
int pdf_page_progress_pct(int page_no, int page_total);

// CUSTOM_LIBRARY_DIR/tmp_uploads, where uploaded PDFs are kept while their job reads them.
std::filesystem::path tmp_upload_dir();

// What the jobs hand their points to: the audit pipeline unless a test puts a stand-in here
// (an empty function restores the pipeline).
using PipelineRunner =
    std::function<Json(const Json& points, const std::string& job_id, const Json& document_title,
                       int progress_start, const Json& ai_config)>;
void set_pipeline_runner_for_testing(PipelineRunner runner);

}  // namespace ck::audit
