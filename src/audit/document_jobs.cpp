/*
 * Carries an uploaded or dropped document from raw input to a list of citation points and hands
 * that list to the audit pipeline. The run_ methods work on a job that already exists and the
 * start_ methods create one, but both wrap the same three bodies: uploaded_pdf, uploaded_docx and
 * local_file. Each body writes a first progress update, checks the input, reads its text, finds
 * the points and ends in hand_over. The manuscript text travels beside the points in an optional
 * that the readers fill. A DocumentFailure thrown on the way leaves the body and reaches the job
 * runner, which was given the wording for that kind of job.
 */
#include "audit/document_jobs.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "audit/messages.h"
#include "audit/pipeline.h"
#include "audit/workspace.h"
#include "core/base64.h"
#include "core/hashing.h"
#include "core/json_style.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "extraction/citations.h"
#include "intake/docx_text.h"
#include "intake/pdf_text.h"
#include "intake/text_file.h"
#include "libraries/custom_index.h"
#include "runtime/held_paths.h"

namespace ck::audit {

using intake::read_pdf_text;

using intake::_read_text_file;
using intake::docx_has_document_part;
using intake::extract_docx_text;
using intake::PdfTextPtr;

namespace fs = std::filesystem;

namespace {

// Reasons that end a job; what() is the text shown after the job's prefix.
class DocumentFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const runtime::JobFailure kPdfUploadFailure{messages::kPdfUploadFailed,
                                            messages::kPdfUploadErrorPrefix, ""};
const runtime::JobFailure kDocxUploadFailure{messages::kDocxUploadFailed,
                                             messages::kDocxUploadErrorPrefix, ""};
const runtime::JobFailure kDropFailure{messages::kDropFailed, messages::kDropErrorPrefix, ""};

// A result that is not an array becomes an empty one, so callers need a single empty() check to
// detect that nothing was found.
Json find_points(std::string_view text) {
  Json points = extraction::extract_citations_from_text(text);
  return points.is_array() ? points : Json::array();
}

// "<head><limit in MiB>MB<tail>".
std::string limit_message(const char* head, std::int64_t limit, const char* tail = "") {
  return head + runtime::mib_text(limit) + tail;
}
std::string pdf_too_large_message(const runtime::Settings& s) {
  return limit_message(messages::kPdfTooLargeHead, s.MAX_PDF_BYTES, messages::kPdfTooLargeTail);
}

Json values_of(std::initializer_list<std::pair<const char*, Json>> kv) {
  Json values = Json::object();
  for (const auto& [key, value] : kv) values[key] = value;
  return values;
}

// The job thread's first update: reading starts.
void write_running(runtime::JobContext& job, const std::string& progress) {
  job.update(values_of({{"status", "running"},
                        {"stage", "extracting"},
                        {"progress", progress},
                        {"progress_pct", kDocumentBands.received}}));
}

// The upload's bytes: data_base64 after any data-URL header, decoded strictly.
std::string decode_upload(const Json& file_info, const char* undecodable) {
  // The run_ methods take file_info as it comes, without the checks the routes make, so its shape
  // is tested again here.
  if (!file_info.is_object()) throw DocumentFailure(messages::kUploadFileNotObject);
  std::string_view text;  // a view: the base64 text can be hundreds of megabytes
  // The view points into file_info, which must stay unchanged until the decoding below is done.
  // Absent data leaves the view empty and goes on to the decoder instead of failing at this point.
  auto data = file_info.find("data_base64");
  if (data != file_info.end() && !core::is_absent(*data)) {
    if (!data->is_string()) throw DocumentFailure(messages::kUploadDataNotText);
    text = data->get_ref<const std::string&>();
  }
  std::optional<std::string> bytes = core::base64_decode_strict(core::strip_data_url_header(text));
  if (!bytes) throw DocumentFailure(undecodable);
  return std::move(*bytes);
}

Json page_update(const std::string& prefix, int page_no, int page_total) {
  Json values = Json::object();
  values["stage"] = "extracting";
  values["progress"] =
      prefix + std::to_string(page_no) + "/" + std::to_string(page_total) + messages::kPageTail;
  values["progress_pct"] = pdf_page_progress_pct(page_no, page_total);
  return values;
}

// The count of citations found, written just before the hand-over to the pipeline.
void write_hand_over(runtime::JobContext& job, const char* found_in, std::size_t count) {
  // Both counts start out equal: each citation found is a point to be audited.
  int n = static_cast<int>(count);
  job.update(values_of({{"stage", "extracting"},
                        {"progress", found_in + std::to_string(n) + messages::kCitationsTail},
                        {"progress_pct", kDocumentBands.hand_over},
                        {"extracted_count", n},
                        {"total_count", n}}));
}

// Reads a PDF with per-page progress, finds its citations and reports the count.
Json pdf_points(const fs::path& pdf, runtime::JobContext& job, const std::string& page_prefix,
                std::optional<std::string>& manuscript) {
  // The callback runs while the reader works through the file, so the job shows page progress
  // before any text is returned.
  PdfTextPtr text = read_pdf_text(pdf, [&](int page_no, int page_total) {
    job.update(page_update(page_prefix, page_no, page_total));
  });
  Json points = find_points(text->full_text);
  // Handed out through the parameter because the return value is taken by the points; hand_over
  // needs both.
  manuscript = text->full_text;
  if (points.empty())
    throw DocumentFailure(std::string(messages::kNoCitationsInPdf) + messages::kCitationHelp);
  write_hand_over(job, messages::kExtractedFromPdfHead, points.size());
  return points;
}

// Checks, reads and searches a DOCX (from the reading update to the count of citations).
Json docx_points(const std::string& bytes, runtime::JobContext& job, bool write_stage,
                 std::int64_t max_part_bytes, std::optional<std::string>& manuscript) {
  // Tested before any progress update, so a file that is not a Word document fails without first
  // claiming to be read.
  if (!docx_has_document_part(bytes)) throw DocumentFailure(messages::kNotADocx);
  // An uploaded document writes the stage again with its progress, while a dropped one changes
  // just the percentage and the line, keeping the stage set by write_running.
  if (write_stage) {
    job.update(values_of({{"stage", "extracting"},
                          {"progress", messages::kReadingDocx},
                          {"progress_pct", kDocumentBands.docx_reading}}));
  } else {
    job.progress(kDocumentBands.docx_reading, messages::kReadingDocx);
  }
  // The size limit goes to the extractor as well, because a DOCX is a ZIP archive and a small file
  // can unpack into a far larger part.
  manuscript = extract_docx_text(bytes, static_cast<std::uint64_t>(max_part_bytes));
  Json points = find_points(*manuscript);
  if (points.empty())
    throw DocumentFailure(std::string(messages::kNoCitationsInDocx) + messages::kCitationHelp);
  write_hand_over(job, messages::kExtractedFromDocxHead, points.size());
  return points;
}

// Each step runs only while the stream is still good, so one check at the end covers opening,
// writing and flushing. The flush is explicit because an error met while the destructor closes the
// file would go unnoticed.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.flush();
  if (!out) {
    // A stream can fail without setting errno; EIO then stands in, so that the exception does not
    // carry the code for success.
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            messages::kTempWriteFailed + path.string());
  }
}

// The temporary name's source: the upload's name, "uploaded-paper.pdf" when the key is
// missing; a null or otherwise absent name leaves the default to safe_pdf_filename.
std::string upload_file_name(const Json& file_info) {
  if (!file_info.contains("name")) return "uploaded-paper.pdf";
  // Text is used as it is and an absent value gives "", but any other type ends the job. This is
  // stricter than upload_title, which accepts such a name and writes it out as JSON text.
  const Json& name = file_info["name"];
  if (name.is_string()) return name.get<std::string>();
  if (core::is_absent(name)) return "";
  throw DocumentFailure(messages::kUploadNameNotText);
}

}  // namespace

// Splits at "/" and joins the parts that remain, so "a//./b/" becomes "a/b". A ".." component is
// kept, since removing it together with its parent could name another file when the parent is a
// symbolic link. The file system is not consulted.
std::string normalize_path_text(std::string_view path) {
  std::string root;
  if (path.starts_with("//") && !path.starts_with("///")) {
    root = "//";  // POSIX keeps exactly two leading slashes
  } else if (path.starts_with("/")) {
    root = "/";
  }
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // The last turn sets pos to one past the size, which ends the loop; an empty path takes one turn
  // and adds no part.
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = next + 1;
  }
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

namespace {
// "/tmp/paper.pdf" gives "paper.pdf". A path without a last component, such as "", "." or "/",
// gives "" instead of the "." or the slashes that normalising leaves.
std::string path_name(std::string_view path) {
  std::string normal = normalize_path_text(path);
  if (normal == "." || normal.find_first_not_of('/') == std::string::npos) return "";
  std::size_t slash = normal.rfind('/');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// The name a saved report shows for an upload: the name the page sent, when it sent one.
std::string upload_source(const Json& file_info) {
  // For anything but an object the iterator is end(), so the lookup below yields "" instead of
  // throwing.
  const auto it = file_info.is_object() ? file_info.find("name") : file_info.end();
  return it != file_info.end() && it->is_string() ? path_name(it->get<std::string>()) : "";
}
}  // namespace

std::string path_stem(std::string_view path) { return core::file_stem(path_name(path)); }

// A name that is neither text nor absent is written as JSON first, so the number 42 gives the
// title "42".
std::string upload_title(const Json& name, std::string_view fallback) {
  if (core::is_absent(name)) return path_stem(fallback);
  return path_stem(name.is_string() ? name.get<std::string>() : core::dump_compact(name));
}

// Page 5 of 10 is a share of 0.5, which lands at 20 in the band from 5 to 35. The divisor is at
// least 1, so a page count of 0 cannot divide by zero.
int pdf_page_progress_pct(int page_no, int page_total) {
  double share = static_cast<double>(page_no) / static_cast<double>(std::max(page_total, 1));
  return static_cast<int>(kDocumentBands.pdf_pages.at(share));
}

fs::path tmp_upload_dir(const runtime::Settings& settings) {
  return settings.CUSTOM_LIBRARY_DIR / "tmp_uploads";
}

// The temporary copy of an upload, under a name no other running job holds. Two uploads of
// the same bytes under the same name get the same name; the later one adds its job id so that
// neither deletes the other's.
class DocumentJobs::TmpUpload {
 public:
  explicit TmpUpload(runtime::HeldPaths& held) : held_(held) {}
  // Copying is ruled out because two objects holding one path would each delete the file and
  // release the name. A job that must share the object does so through a shared pointer.
  TmpUpload(const TmpUpload&) = delete;
  TmpUpload& operator=(const TmpUpload&) = delete;
  ~TmpUpload() { release(); }

  // For "paper.pdf" and job id "7" the candidates are "paper.pdf" for n = 0, "paper_7.pdf" for n =
  // 1 and "paper_7_2.pdf" for n = 2. Claim once per object: a second claim would replace path_
  // without releasing the first name.
  const fs::path& claim(const fs::path& preferred, const std::string& job_id) {
    const std::string name = preferred.filename().string();
    const std::string stem = core::file_stem(name);
    const std::string ext = core::file_extension(name);
    path_ = held_.claim([&](int n) -> fs::path {
      if (n == 0) return preferred;
      std::string suffix = "_" + job_id + (n > 1 ? "_" + std::to_string(n) : "");
      return preferred.parent_path() / (stem + suffix + ext);
    });
    return path_;
  }

  // Deletes the file, then gives the name back; a file already gone is fine.
  void release() {
    // An empty path means nothing is claimed, either because the job failed before claim or
    // because release has already run.
    if (path_.empty()) return;
    std::error_code ec;
    // The file must go before the name: once the name is free, another job may claim it and write
    // its own file there. The error code overload keeps a failed removal from throwing, which
    // matters because the destructor calls this.
    fs::remove(path_, ec);
    held_.release(path_);
    path_.clear();
  }

 private:
  // A reference, so the set of held paths must outlive every upload that claims from it.
  runtime::HeldPaths& held_;
  fs::path path_;
};

// Services are kept by reference, and the copies captured by started jobs refer to the same
// object, which must therefore outlive those jobs.
DocumentJobs::DocumentJobs(libraries::Services& services, PipelineRunner pipeline,
                           AuditOptions options)
    : services_(services), pipeline_(std::move(pipeline)), options_(std::move(options)) {}

DocumentJobs DocumentJobs::with_demo_library(bool use) const {
  DocumentJobs copy = *this;
  copy.options_.use_demo_library = use;
  return copy;
}

// A pipeline given to the constructor receives the points, title, start percentage and AI
// settings, but not the manuscript, the source or the options. Those three reach the built-in
// pipeline alone.
Json DocumentJobs::hand_over(runtime::JobContext& job, const Json& points, const Json& title,
                             int progress_start, const Json& ai_config,
                             std::optional<std::string> manuscript, std::string source) const {
  if (pipeline_) return pipeline_(job, points, title, progress_start, ai_config);
  // A copy, because the text and source belong to this one job while options_ applies to each job
  // started from this object.
  AuditOptions options = options_;
  // The full text is passed on only when there is a workspace; otherwise options.text stays as it
  // was configured.
  if (options.workspace) options.text = std::move(manuscript);
  options.source = std::move(source);
  return _run_pipeline_impl(services_, points, job, title, progress_start, ai_config, options);
}

// The size and the PDF marker are checked before a name is claimed, so a rejected upload never
// reaches the disk. The caller owns tmp and thereby decides how long the temporary file lives,
// which includes the whole pipeline run.
void DocumentJobs::uploaded_pdf(runtime::JobContext& job, const Json& file_info, TmpUpload& tmp,
                                const Json& document_title, const Json& ai_config) const {
  const runtime::Settings& s = services_.settings;
  write_running(job, messages::kReceivingPdf);
  std::string bytes = decode_upload(file_info, messages::kPdfUndecodable);
  if (static_cast<std::int64_t>(bytes.size()) > s.MAX_PDF_BYTES) {
    throw DocumentFailure(pdf_too_large_message(s));
  }
  // The marker may follow other bytes but must lie wholly within the first 1024: one starting at
  // offset 1020 is found, one at 1021 is cut off and the upload is refused. Shorter uploads are
  // searched to their end.
  if (std::string_view(bytes).substr(0, 1024).find("%PDF") == std::string_view::npos) {
    throw DocumentFailure(messages::kNotAPdf);
  }
  std::string name =
      libraries::safe_pdf_filename(upload_file_name(file_info), core::sha256_hex(bytes));
  // Claimed before anything is written, so that two running jobs never write to the same path.
  const fs::path& path = tmp.claim(tmp_upload_dir(s) / name, job.job_id);
  fs::create_directories(path.parent_path());
  write_bytes(path, bytes);
  // From here on the PDF is read from disk. clear() alone would normally keep the buffer, so
  // shrink_to_fit asks for the memory back before the long reading and auditing begin.
  bytes.clear();
  bytes.shrink_to_fit();
  std::optional<std::string> manuscript;
  Json points = pdf_points(path, job, messages::kReadingUploadedPdfHead, manuscript);
  hand_over(job, points, document_title, kDocumentBands.hand_over, ai_config, std::move(manuscript),
            upload_source(file_info));
}

// Works like uploaded_pdf but without a temporary file, as the Word text is extracted straight
// from the bytes in memory. The limit applies to the decoded size, not to the longer base64 text.
void DocumentJobs::uploaded_docx(runtime::JobContext& job, const Json& file_info,
                                 const Json& document_title, const Json& ai_config) const {
  const runtime::Settings& s = services_.settings;
  write_running(job, messages::kReceivingDocx);
  std::string bytes = decode_upload(file_info, messages::kDocxUndecodable);
  if (static_cast<std::int64_t>(bytes.size()) > s.MAX_POST_BYTES) {
    throw DocumentFailure(limit_message(messages::kDocxTooLargeHead, s.MAX_POST_BYTES));
  }
  std::optional<std::string> manuscript;
  Json points = docx_points(bytes, job, true, s.MAX_POST_BYTES, manuscript);
  hand_over(job, points, document_title, kDocumentBands.hand_over, ai_config, std::move(manuscript),
            upload_source(file_info));
}

// The points of a dropped file by its kind, and the percentage they are handed over at.
Json DocumentJobs::dropped_points(runtime::JobContext& job, const fs::path& path,
                                  const std::string& kind, std::int64_t size, int& progress_start,
                                  std::optional<std::string>& manuscript) const {
  // Each branch that returns also sets progress_start, which the caller passes to hand_over. The
  // manuscript stays empty for a JSON list, since that holds finished points and no document text.
  const runtime::Settings& s = services_.settings;
  if (kind == ".json") {
    std::string text = _read_text_file(path);
    // The text reader keeps a byte-order mark; the JSON reader must not see it.
    std::string_view json_text(text);
    if (json_text.starts_with("\xEF\xBB\xBF")) json_text.remove_prefix(3);
    Json document = core::parse_json(json_text);
    // A document that is not an object, or lacks the key, gives null here and so fails with the
    // same message as an explicit null.
    Json points = document.is_object() && document.contains("reference_points")
                      ? document["reference_points"]
                      : Json();
    if (core::is_absent(points)) throw DocumentFailure(messages::kJsonMissingReferencePoints);
    progress_start = kAuditBands.start;
    return points;
  }
  if (kind == ".txt" || kind == ".md") {
    manuscript = _read_text_file(path);
    Json points = find_points(*manuscript);
    if (points.empty())
      throw DocumentFailure(std::string(messages::kNoCitationsInText) + messages::kCitationHelp);
    // Text files skip the count update that PDF and Word files write, so the pipeline takes over
    // at 12 percent instead of 36.
    progress_start = kDocumentBands.text_hand_over;
    return points;
  }
  progress_start = kDocumentBands.hand_over;
  if (kind == ".docx")
    return docx_points(core::read_file_bytes(path), job, false, s.MAX_POST_BYTES, manuscript);
  if (kind == ".pdf") {
    // This limit comes on top of the general one that local_file has already applied, so a dropped
    // PDF must satisfy both.
    if (size > s.MAX_PDF_BYTES) throw DocumentFailure(pdf_too_large_message(s));
    return pdf_points(path, job, messages::kReadingDroppedPdfHead, manuscript);
  }
  // Reached by any other extension and by a name without one; the file has not been opened for
  // reading by then.
  throw DocumentFailure(messages::kUnsupportedDropKind);
}

// Expects path_text already normalised, as both callers do, and uses its last component for the
// progress line, the file kind and the source name.
void DocumentJobs::local_file(runtime::JobContext& job, const std::string& path_text,
                              const Json& document_title, const Json& ai_config) const {
  const std::string name = path_name(path_text);
  write_running(job, messages::kReadingDroppedHead + name);
  const fs::path path(path_text);
  std::error_code ec;
  // With the error code overload, a missing path, a directory and a failed status query all end in
  // this one message rather than in a file system exception.
  if (!fs::is_regular_file(path, ec)) throw DocumentFailure(messages::kDropTargetUnreadable);
  // Lower case lets "Paper.PDF" match ".pdf" in dropped_points, which compares exactly.
  const std::string kind = core::to_lower(core::file_extension(name));
  const auto size = static_cast<std::int64_t>(fs::file_size(path));
  const std::int64_t limit = services_.settings.MAX_POST_BYTES;
  // Checked from the file's size on disk, before any content is loaded into memory.
  if (size > limit) throw DocumentFailure(limit_message(messages::kFileTooLargeHead, limit));
  int progress_start = 0;
  std::optional<std::string> manuscript;
  Json points = dropped_points(job, path, kind, size, progress_start, manuscript);
  hand_over(job, points, document_title, progress_start, ai_config, std::move(manuscript), name);
}

void DocumentJobs::run_uploaded_pdf_analysis(const Json& file_info, const std::string& job_id,
                                             const Json& document_title, const Json& ai_config) {
  TmpUpload tmp(services_.tmp_uploads);  // first, so the file goes after the error is written
  services_.runner.run(job_id, kPdfUploadFailure, [&](runtime::JobContext& job) {
    uploaded_pdf(job, file_info, tmp, document_title, ai_config);
  });
}

void DocumentJobs::run_uploaded_docx_analysis(const Json& file_info, const std::string& job_id,
                                              const Json& document_title, const Json& ai_config) {
  services_.runner.run(job_id, kDocxUploadFailure, [&](runtime::JobContext& job) {
    uploaded_docx(job, file_info, document_title, ai_config);
  });
}

// Calls local_file without AI settings, so its null default applies; start_local_file_job is the
// way to pass them.
void DocumentJobs::run_local_file_analysis(const std::string& file_path, const std::string& job_id,
                                           const Json& document_title) {
  const std::string path_text = normalize_path_text(file_path);
  services_.runner.run(job_id, kDropFailure, [&](runtime::JobContext& job) {
    local_file(job, path_text, document_title);
  });
}

std::string DocumentJobs::start_uploaded_pdf_job(Json file_info, const Json& document_title,
                                                 Json ai_config, const Json& received) {
  // The copy's name is held until the body is gone, after the runner wrote any error.
  auto tmp = std::make_shared<TmpUpload>(services_.tmp_uploads);
  // Shared so that copying the lambda copies a pointer and not the base64 text. It is const
  // because the job only reads it.
  auto upload = std::make_shared<const Json>(std::move(file_info));
  // The lambda takes a copy of this object, not a pointer to it, since the caller's DocumentJobs
  // may be a local that is gone before the job runs.
  return services_.runner.start(
      {.title = document_title, .received = received, .failure = kPdfUploadFailure},
      [jobs = *this, tmp, upload, document_title, ai = std::move(ai_config)](
          runtime::JobContext& job) { jobs.uploaded_pdf(job, *upload, *tmp, document_title, ai); });
}

std::string DocumentJobs::start_uploaded_docx_job(Json file_info, const Json& document_title,
                                                  Json ai_config, const Json& received) {
  // No temporary name is held here, unlike for a PDF: the shared upload is all the job needs.
  auto upload = std::make_shared<const Json>(std::move(file_info));
  return services_.runner.start(
      {.title = document_title, .received = received, .failure = kDocxUploadFailure},
      [jobs = *this, upload, document_title, ai = std::move(ai_config)](runtime::JobContext& job) {
        jobs.uploaded_docx(job, *upload, document_title, ai);
      });
}

std::string DocumentJobs::start_local_file_job(const std::string& file_path, Json ai_config) {
  std::string path_text = normalize_path_text(file_path);
  // The same title serves the job record and the pipeline, so "/tmp/paper.pdf" appears as "paper"
  // in both.
  Json title = path_stem(path_text);
  // A drop carries no request of its own: the page's last word on the demo library decides.
  const bool use_demo =
      options_.workspace ? options_.workspace->drop_use_demo_library.load() : true;
  // The demo library choice is read once, now, and fixed in the copy the job carries; a later
  // change in the workspace affects the next drop and not this one.
  return services_.runner.start(
      {.title = title, .failure = kDropFailure},
      [jobs = with_demo_library(use_demo), path_text, title, ai = std::move(ai_config)](
          runtime::JobContext& job) { jobs.local_file(job, path_text, title, ai); });
}

}  // namespace ck::audit
