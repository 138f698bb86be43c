#include "audit/document_jobs.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audit/pipeline.h"
#include "core/base64.h"
#include "core/hashing.h"
#include "core/json_style.h"
#include "core/paths.h"
#include "core/rounding.h"
#include "core/unicode.h"
#include "extraction/citations.h"
#include "intake/docx_text.h"
#include "intake/pdf_text.h"
#include "intake/text_file.h"
#include "libraries/custom_index.h"
#include "runtime/job_table.h"
#include "runtime/settings.h"

namespace ck::audit {

using intake::read_pdf_text;

using intake::PdfTextPtr;
using intake::_read_text_file;
using intake::docx_has_document_part;
using intake::extract_docx_text;

namespace fs = std::filesystem;

namespace {

constexpr char kCitationHelp[] =
    "（支持 Author-Year、[1] 或 1) 数字编号制；建议保留文末 References 列表）";

// Reasons that end a job; what() is the text shown after the job's prefix.
class JobFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::mutex _pipeline_runner_lock;
PipelineRunner _pipeline_runner;

Json run_pipeline(const Json& points, const std::string& job_id, const Json& title,
                  int progress_start, const Json& ai_config) {
  PipelineRunner runner;
  {
    std::lock_guard<std::mutex> guard(_pipeline_runner_lock);
    runner = _pipeline_runner;
  }
  if (runner) return runner(points, job_id, title, progress_start, ai_config);
  return audit::_run_pipeline_impl(points, job_id, title, progress_start, ai_config);
}

Json find_points(std::string_view text) {
  Json points = extraction::extract_citations_from_text(text);
  return points.is_array() ? points : Json::array();
}

// "<head><limit in MiB>MB<tail>", e.g. "PDF 超过 80MB，演示版请使用较小文件".
std::string limit_message(const char* head, std::int64_t limit, const char* tail = "") {
  return head + runtime::mib_text(limit) + tail;
}
std::string pdf_too_large_message() {
  return limit_message("PDF 超过 ", runtime::settings().MAX_PDF_BYTES, "，演示版请使用较小文件");
}

void write_update(const std::string& job_id,
                  std::initializer_list<std::pair<const char*, Json>> kv) {
  Json values = Json::object();
  for (const auto& [key, value] : kv) values[key] = value;
  runtime::update_job(job_id, values);
}

void write_error(const std::string& job_id, const char* progress, const std::string& error) {
  write_update(job_id,
               {{"status", "error"}, {"stage", "error"}, {"progress", progress}, {"error", error}});
}

// The job thread's first update: reading starts at 4 percent.
void write_running(const std::string& job_id, const std::string& progress) {
  write_update(job_id, {{"status", "running"},
                        {"stage", "extracting"},
                        {"progress", progress},
                        {"progress_pct", 4}});
}

// Runs a job body and records any failure with the job's prefix; nothing escapes the thread.
template <typename Body>
void run_guarded(const std::string& job_id, const char* error_progress, const char* prefix,
                 Body&& body) {
  std::string message;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "未知错误";
  }
  try {
    write_error(job_id, error_progress, prefix + message);
  } catch (...) {
    // The job table could not take the error state (memory exhausted); the thread still ends.
  }
}

// The upload's bytes: data_base64 after any data-URL header, decoded strictly.
std::string decode_upload(const Json& file_info, const char* undecodable) {
  if (!file_info.is_object()) throw JobFailure("上传的 file 不是对象");
  std::string_view text;  // a view: the base64 text can be hundreds of megabytes
  auto data = file_info.find("data_base64");
  if (data != file_info.end() && !core::is_absent(*data)) {
    if (!data->is_string()) throw JobFailure("上传的 data_base64 不是文本");
    text = data->get_ref<const std::string&>();
  }
  std::optional<std::string> bytes = core::base64_decode_strict(core::strip_data_url_header(text));
  if (!bytes) throw JobFailure(undecodable);
  return std::move(*bytes);
}

Json page_update(const std::string& prefix, int page_no, int page_total) {
  Json values = Json::object();
  values["stage"] = "extracting";
  values["progress"] = prefix + std::to_string(page_no) + "/" + std::to_string(page_total) + " 页";
  values["progress_pct"] = pdf_page_progress_pct(page_no, page_total);
  return values;
}

// The count of citations found, written just before the hand-over to the pipeline at 36.
void write_hand_over(const std::string& job_id, const char* found_in, std::size_t count) {
  int n = static_cast<int>(count);
  write_update(job_id, {{"stage", "extracting"},
                        {"progress", found_in + std::to_string(n) + " 条引用"},
                        {"progress_pct", 36},
                        {"extracted_count", n},
                        {"total_count", n}});
}

// Reads a PDF with per-page progress, finds its citations and reports the count (36).
Json pdf_points(const fs::path& pdf, const std::string& job_id, const std::string& page_prefix) {
  PdfTextPtr text = read_pdf_text(pdf, [&](int page_no, int page_total) {
    runtime::update_job(job_id, page_update(page_prefix, page_no, page_total));
  });
  Json points = find_points(text->full_text);
  if (points.empty()) throw JobFailure(std::string("未在 PDF 文本中检测到引用") + kCitationHelp);
  write_hand_over(job_id, "从 PDF 提取到 ", points.size());
  return points;
}

// Checks, reads and searches a DOCX (from the 16 percent update to the count at 36).
Json docx_points(const std::string& bytes, const std::string& job_id, bool write_stage) {
  if (!docx_has_document_part(bytes)) throw JobFailure("不是有效的 DOCX 文件");
  if (write_stage) {
    write_update(
        job_id,
        {{"stage", "extracting"}, {"progress", "正在读取 Word 文稿文本..."}, {"progress_pct", 16}});
  } else {
    write_update(job_id, {{"progress", "正在读取 Word 文稿文本..."}, {"progress_pct", 16}});
  }
  Json points = find_points(extract_docx_text(bytes));
  if (points.empty()) throw JobFailure(std::string("未在 DOCX 中检测到引用") + kCitationHelp);
  write_hand_over(job_id, "从 Word 文稿提取到 ", points.size());
  return points;
}

// Temporary upload paths held by running jobs. Two uploads of the same bytes under the same
// name get the same name; the later one adds its job id so that neither deletes the other's.
// Never destroyed: a job thread may still give its name back while the process exits.
std::mutex _tmp_upload_lock;
std::set<fs::path>& _tmp_uploads_held = *new std::set<fs::path>;

class TmpUpload {
 public:
  TmpUpload() = default;
  TmpUpload(const TmpUpload&) = delete;
  TmpUpload& operator=(const TmpUpload&) = delete;
  ~TmpUpload() { release(); }

  const fs::path& claim(const fs::path& preferred, const std::string& job_id) {
    std::lock_guard<std::mutex> guard(_tmp_upload_lock);
    fs::path candidate = preferred;
    const std::string name = preferred.filename().string();
    const std::string stem = core::file_stem(name);
    const std::string ext = core::file_extension(name);
    for (int n = 1; _tmp_uploads_held.count(candidate) != 0; ++n) {
      std::string suffix = "_" + job_id + (n > 1 ? "_" + std::to_string(n) : "");
      candidate = preferred.parent_path() / (stem + suffix + ext);
    }
    _tmp_uploads_held.insert(candidate);
    path_ = candidate;
    return path_;
  }

  // Deletes the file, then gives the name back; a file already gone is fine.
  void release() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
    std::lock_guard<std::mutex> guard(_tmp_upload_lock);
    _tmp_uploads_held.erase(path_);
    path_.clear();
  }

 private:
  fs::path path_;
};

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.flush();
  if (!out) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            "无法写入临时文件 " + path.string());
  }
}

// The temporary name's source: the upload's name, "uploaded-paper.pdf" when the key is
// missing; a null or otherwise absent name leaves the default to safe_pdf_filename.
std::string upload_file_name(const Json& file_info) {
  if (!file_info.contains("name")) return "uploaded-paper.pdf";
  const Json& name = file_info["name"];
  if (name.is_string()) return name.get<std::string>();
  if (core::is_absent(name)) return "";
  throw JobFailure("上传的 name 不是文本");
}

}  // namespace

std::string normalize_path_text(std::string_view path) {
  std::string root;
  if (path.starts_with("//") && !path.starts_with("///")) {
    root = "//";  // POSIX keeps exactly two leading slashes
  } else if (path.starts_with("/")) {
    root = "/";
  }
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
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
std::string path_name(std::string_view path) {
  std::string normal = normalize_path_text(path);
  if (normal == "." || normal.find_first_not_of('/') == std::string::npos) return "";
  std::size_t slash = normal.rfind('/');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}
}  // namespace

std::string path_stem(std::string_view path) { return core::file_stem(path_name(path)); }

std::string upload_title(const Json& name, std::string_view fallback) {
  if (core::is_absent(name)) return path_stem(fallback);
  return path_stem(name.is_string() ? name.get<std::string>() : core::dump_compact(name));
}

int pdf_page_progress_pct(int page_no, int page_total) {
  double share = static_cast<double>(page_no) / static_cast<double>(std::max(page_total, 1));
  return 5 + static_cast<int>(core::round_half_even(share * 30));
}

fs::path tmp_upload_dir() { return runtime::settings().CUSTOM_LIBRARY_DIR / "tmp_uploads"; }

void set_pipeline_runner_for_testing(PipelineRunner runner) {
  std::lock_guard<std::mutex> guard(_pipeline_runner_lock);
  _pipeline_runner = std::move(runner);
}

void run_uploaded_pdf_analysis(const Json& file_info, const std::string& job_id,
                               const Json& document_title, const Json& ai_config) {
  TmpUpload tmp;  // declared first so the file is deleted after the error state is written
  run_guarded(job_id, "PDF 论文解析失败", "PDF 解析失败：", [&] {
    write_running(job_id, "正在接收 PDF 论文...");
    std::string bytes = decode_upload(file_info, "PDF 数据无法解码");
    if (static_cast<std::int64_t>(bytes.size()) > runtime::settings().MAX_PDF_BYTES) {
      throw JobFailure(pdf_too_large_message());
    }
    if (std::string_view(bytes).substr(0, 1024).find("%PDF") == std::string_view::npos) {
      throw JobFailure("不是有效的 PDF 文件");
    }
    std::string name =
        libraries::safe_pdf_filename(upload_file_name(file_info), core::sha256_hex(bytes));
    const fs::path& path = tmp.claim(tmp_upload_dir() / name, job_id);
    fs::create_directories(path.parent_path());
    write_bytes(path, bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    Json points = pdf_points(path, job_id, "读取上传 PDF 第 ");
    run_pipeline(points, job_id, document_title, 36, ai_config);
  });
}

void run_uploaded_docx_analysis(const Json& file_info, const std::string& job_id,
                                const Json& document_title, const Json& ai_config) {
  run_guarded(job_id, "Word 文稿解析失败", "DOCX 解析失败：", [&] {
    write_running(job_id, "正在接收 Word 文稿...");
    std::string bytes = decode_upload(file_info, "DOCX 数据无法解码");
    if (static_cast<std::int64_t>(bytes.size()) > runtime::settings().MAX_POST_BYTES) {
      throw JobFailure(limit_message("DOCX 超过 ", runtime::settings().MAX_POST_BYTES));
    }
    Json points = docx_points(bytes, job_id, true);
    run_pipeline(points, job_id, document_title, 36, ai_config);
  });
}

void run_local_file_analysis(const std::string& file_path, const std::string& job_id,
                             const Json& document_title) {
  const std::string path_text = normalize_path_text(file_path);
  const std::string name = path_name(path_text);
  run_guarded(job_id, "拖拽文件解析失败", "拖拽文件解析失败：", [&] {
    write_running(job_id, "正在读取拖拽文件：" + name);
    const fs::path path(path_text);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw JobFailure("拖拽目标不是可读取文件");
    const std::string kind = core::to_lower(core::file_extension(name));
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    const runtime::Settings& limits = runtime::settings();
    if (size > limits.MAX_POST_BYTES)
      throw JobFailure(limit_message("文件超过", limits.MAX_POST_BYTES));

    if (kind == ".json") {
      std::string text = _read_text_file(path);
      // The text reader keeps a byte-order mark; the JSON reader must not see it.
      std::string_view json_text(text);
      if (json_text.starts_with("\xEF\xBB\xBF")) json_text.remove_prefix(3);
      Json document = core::parse_json(json_text);
      Json points = document.is_object() && document.contains("reference_points")
                        ? document["reference_points"]
                        : Json();
      if (core::is_absent(points)) throw JobFailure("JSON 缺少 reference_points 字段");
      run_pipeline(points, job_id, document_title, 8, nullptr);
    } else if (kind == ".txt" || kind == ".md") {
      Json points = find_points(_read_text_file(path));
      if (points.empty()) throw JobFailure(std::string("未在文本中检测到引用") + kCitationHelp);
      run_pipeline(points, job_id, document_title, 12, nullptr);
    } else if (kind == ".docx") {
      Json points = docx_points(core::read_file_bytes(path), job_id, false);
      run_pipeline(points, job_id, document_title, 36, nullptr);
    } else if (kind == ".pdf") {
      if (size > limits.MAX_PDF_BYTES) throw JobFailure(pdf_too_large_message());
      Json points = pdf_points(path, job_id, "读取拖拽 PDF 第 ");
      run_pipeline(points, job_id, document_title, 36, nullptr);
    } else {
      throw JobFailure("仅支持 .json / .txt / .md / .docx / .pdf");
    }
  });
}

std::string start_local_file_job(const std::string& file_path) {
  std::string path_text = normalize_path_text(file_path);
  std::string title = path_stem(path_text);
  std::string job_id = runtime::create_job(title);
  std::thread([path_text, job_id, title] {
    run_local_file_analysis(path_text, job_id, title);
  }).detach();
  return job_id;
}

}  // namespace ck::audit
