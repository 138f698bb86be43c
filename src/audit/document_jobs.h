#pragma once
// Background jobs that read an uploaded or dropped document, find its citations and run the
// audit pipeline on them, reporting every failure with the job's own wording.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audit/pipeline.h"
#include "core/json_style.h"
#include "libraries/services.h"
#include "runtime/job_runner.h"
#include "runtime/settings.h"

namespace ck::audit {

using core::Json;

// A document job's progress in percent while it reads, before the audit pipeline takes over
// (a dropped JSON list of points is handed over at the audit routes' own percentage).
struct DocumentBands {
  int received;                     // the upload has arrived, or the dropped file is read
  runtime::ProgressBand pdf_pages;  // reading the pages of a PDF
  int docx_reading;                 // reading the text of a Word document
  int hand_over;                    // citations found in a PDF or Word document
  int text_hand_over;               // citations found in a dropped text file
};
inline constexpr DocumentBands kDocumentBands{
    .received = 4, .pdf_pages = {5, 35}, .docx_reading = 16, .hand_over = 36, .text_hand_over = 12};

// What the jobs hand their points to: the audit pipeline unless a test puts a stand-in here.
using PipelineRunner =
    std::function<Json(runtime::JobContext& job, const Json& points, const Json& document_title,
                       int progress_start, const Json& ai_config)>;

class DocumentJobs {
 public:
  // An empty pipeline is the audit pipeline.
  // `options` (workspace, demo library) apply to every job these start; the manuscript text of
  // each job is added to them when it is read.
  explicit DocumentJobs(libraries::Services& services, PipelineRunner pipeline = nullptr,
                        AuditOptions options = {});

  // A copy whose jobs leave the demo library out (or not).
  DocumentJobs with_demo_library(bool use) const;

  // Starts the analysis of a local file (a file dropped onto the window, or named on the
  // command line with its AI review settings) on the job runner and returns the new job's id
  // at once. The job is titled with the file's stem.
  std::string start_local_file_job(const std::string& file_path, Json ai_config = nullptr);

  // Starts the analysis of an uploaded PDF or DOCX (the upload's "file" object) on the job
  // runner, writing `received` first; returns the new job's id at once.
  std::string start_uploaded_pdf_job(Json file_info, const Json& document_title, Json ai_config,
                                     const Json& received);
  std::string start_uploaded_docx_job(Json file_info, const Json& document_title, Json ai_config,
                                      const Json& received);

  // The jobs of a job already created, run on the calling thread; each records every failure
  // in the job's error state. file_info is the upload's "file" object ({"name",
  // "data_base64"}).
  void run_uploaded_pdf_analysis(const Json& file_info, const std::string& job_id,
                                 const Json& document_title = "", const Json& ai_config = nullptr);
  void run_uploaded_docx_analysis(const Json& file_info, const std::string& job_id,
                                  const Json& document_title = "", const Json& ai_config = nullptr);
  // Dropped files never carry AI review settings.
  void run_local_file_analysis(const std::string& file_path, const std::string& job_id,
                               const Json& document_title = "");

 private:
  class TmpUpload;

  Json hand_over(runtime::JobContext& job, const Json& points, const Json& document_title,
                 int progress_start, const Json& ai_config, std::optional<std::string> manuscript,
                 std::string source) const;
  void uploaded_pdf(runtime::JobContext& job, const Json& file_info, TmpUpload& tmp,
                    const Json& document_title, const Json& ai_config) const;
  void uploaded_docx(runtime::JobContext& job, const Json& file_info, const Json& document_title,
                     const Json& ai_config) const;
  void local_file(runtime::JobContext& job, const std::string& path_text,
                  const Json& document_title, const Json& ai_config = nullptr) const;
  Json dropped_points(runtime::JobContext& job, const std::filesystem::path& path,
                      const std::string& kind, std::int64_t size, int& progress_start,
                      std::optional<std::string>& manuscript) const;

  libraries::Services& services_;
  PipelineRunner pipeline_;
  AuditOptions options_;
};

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
std::filesystem::path tmp_upload_dir(const runtime::Settings& settings);

}  // namespace ck::audit
