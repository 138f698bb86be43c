#include "libraries/library_add.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/hashing.h"
#include "core/paths.h"
#include "core/request_error.h"
#include "core/rounding.h"
#include "core/time_format.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "intake/pdf_text.h"
#include "libraries/custom_index.h"
#include "runtime/job_table.h"
#include "runtime/settings.h"

namespace ck::libraries {

namespace fs = std::filesystem;
using core::Json;

namespace {

std::string last_component(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// 10 plus share × 80, rounded half to even.
std::int64_t library_pct(double share) { return 10 + core::round_half_even(share * 80.0); }

// The value of key as text; "" when it is absent (missing, null, false, 0, "", [] or {}).
std::string present_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || core::is_absent(*it) ? std::string() : json_text(*it);
}

std::string upload_name(const Json& file_info, int index_pos) {
  const std::string name = json_text(core::first_present(file_info, {"name", "relative_path"}));
  return name.empty() ? "document-" + std::to_string(index_pos) + ".pdf" : name;
}

}  // namespace

Json index_custom_pdf_bytes(const Json& file_info, const std::string& job_id, int index_pos,
                            int total_files) {
  const auto& s = runtime::settings();
  const std::string name = upload_name(file_info, index_pos);

  const Json data = file_info.value("data_base64", Json());
  if (!core::is_absent(data) && !data.is_string()) {
    throw std::runtime_error(name + ": PDF 数据无法解码");
  }
  const std::string encoded = data.is_string() ? data.get<std::string>() : std::string();
  auto bytes = core::base64_decode_strict(core::strip_data_url_header(encoded));
  if (!bytes) throw std::runtime_error(name + ": PDF 数据无法解码");
  if (static_cast<std::int64_t>(bytes->size()) > s.MAX_PDF_BYTES) {
    throw std::runtime_error(name + ": PDF 超过 " + runtime::mib_text(s.MAX_PDF_BYTES) +
                             "，演示版请分批添加较小文件");
  }
  if (std::string_view(*bytes).substr(0, 1024).find("%PDF") == std::string_view::npos) {
    throw std::runtime_error(name + ": 不是有效的 PDF 文件");
  }

  const std::string digest = core::sha256_hex(*bytes);
  const std::string stored_name = safe_pdf_filename(name, digest);
  ensure_custom_library_dirs();
  const fs::path target = s.CUSTOM_PDF_DIR / stored_name;
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(target, ec));
  // Renamed into place, so a link of that name is replaced rather than written through.
  core::write_file_atomic(target, *bytes);
  bytes.reset();

  const std::string short_name = last_component(name);
  const auto on_page = [&](int page_no, int page_total) {
    Json update = Json::object();
    update["stage"] = "library";
    update["progress"] = "索引 " + short_name + " 第 " + std::to_string(page_no) + "/" +
                         std::to_string(page_total) + " 页 · PDF " + std::to_string(index_pos) +
                         "/" + std::to_string(total_files);
    update["progress_pct"] = library_pct((index_pos - 0.5) / std::max(total_files, 1));
    update["current_index"] = index_pos;
    update["total_count"] = total_files;
    runtime::update_job(job_id, update);
  };
  intake::PdfTextPtr text;
  try {
    text = intake::read_pdf_text(target, on_page);
  } catch (...) {
    // No entry will refer to a copy made just now; one that was already there may be in use.
    if (!existed) remove_stored_pdf(target);
    throw;
  }

  Json pages = Json::array();
  for (const auto& page : text->pages) pages.push_back(page);
  const std::string relative = present_text(file_info, "relative_path");

  Json entry = Json::object();
  entry["id"] = digest.substr(0, 16);
  entry["sha256"] = digest;
  entry["original_name"] = short_name;
  entry["relative_path"] = relative.empty() ? name : relative;
  entry["stored_name"] = stored_name;
  entry["added_at"] = core::local_iso_timestamp(core::now_unix());
  entry["page_count"] = pages.size();
  entry["char_count"] = core::code_point_count(text->full_text);
  entry["title"] = core::file_stem(name);
  entry["match_text"] = heading_text_of_pages(pages);
  entry["pages"] = std::move(pages);
  return entry;
}

void run_library_index(Json files, std::string job_id) {
  const int total = static_cast<int>(files.size());
  Json start = Json::object();
  start["status"] = "running";
  start["stage"] = "library";
  start["progress"] = "准备索引 " + std::to_string(total) + " 个 PDF...";
  start["progress_pct"] = 5;
  start["total_count"] = total;
  start["matched_count"] = 0;
  runtime::update_job(job_id, start);

  try {
    int added = 0, updated = 0;
    Json errors = Json::array();
    Json stats;
    {
      std::lock_guard<std::mutex> guard(_custom_library_lock);
      Json index = load_custom_index();
      Json& entries = index["entries"];
      // Positions, not references: appending may move the entries.
      std::map<std::string, std::size_t> by_hash;
      // Copies replaced by a copy under a new name. The index on disk names them until the
      // save, so they go only after it: a run killed or failing before then loses nothing.
      std::vector<std::string> replaced_copies;
      for (std::size_t pos = 0; pos < entries.size(); ++pos) {
        if (!entries[pos].is_object()) throw std::runtime_error("索引条目不是对象");
        auto it = entries[pos].find("sha256");
        if (it != entries[pos].end() && it->is_string()) by_hash[it->get<std::string>()] = pos;
      }

      for (int i = 1; i <= total; ++i) {
        try {
          Json entry = index_custom_pdf_bytes(files[i - 1], job_id, i, total);
          const std::string digest = entry["sha256"].get<std::string>();
          if (auto found = by_hash.find(digest); found != by_hash.end()) {
            Json& old = entries[found->second];
            const std::string old_stored = present_text(old, "stored_name");
            for (auto& [key, value] : entry.items()) old[key] = value;
            if (!old_stored.empty() && old_stored != entry["stored_name"].get<std::string>()) {
              replaced_copies.push_back(old_stored);
            }
            ++updated;
          } else {
            entries.push_back(std::move(entry));
            by_hash[digest] = entries.size() - 1;
            ++added;
          }
        } catch (const std::exception& exc) {
          errors.push_back(exc.what());
        }
        files[i - 1] = nullptr;  // the decoded copy is on disk; drop the base64 text
        Json progress = Json::object();
        progress["progress"] =
            "已处理 " + std::to_string(i) + "/" + std::to_string(total) + " 个 PDF";
        progress["progress_pct"] = library_pct(static_cast<double>(i) / std::max(total, 1));
        progress["current_index"] = i;
        progress["matched_count"] = added + updated;
        runtime::update_job(job_id, progress);
      }

      save_custom_index(index);
      stats = custom_library_stats(index);
      // A later file of the run may have brought a replaced name back.
      std::set<std::string> named;
      for (const auto& entry : entries) named.insert(present_text(entry, "stored_name"));
      for (const auto& name : replaced_copies) {
        if (!named.count(name)) remove_stored_pdf(runtime::settings().CUSTOM_PDF_DIR / name);
      }
    }

    Json result = Json::object();
    result["added_count"] = added;
    result["updated_count"] = updated;
    result["failed_count"] = errors.size();
    result["errors"] = errors;
    result["library_stats"] = stats;
    Json done = Json::object();
    done["status"] = "done";
    done["stage"] = "done";
    done["progress"] = "自定义 PDF 库已更新";
    done["progress_pct"] = 100;
    done["result"] = std::move(result);
    done["summary"] = "自定义库：新增 " + std::to_string(added) + " 篇，更新 " +
                      std::to_string(updated) + " 篇，失败 " + std::to_string(errors.size()) +
                      " 篇";
    runtime::update_job(job_id, done);
  } catch (const std::exception& exc) {
    Json failed = Json::object();
    failed["status"] = "error";
    failed["stage"] = "error";
    failed["progress"] = "自定义 PDF 库索引失败";
    failed["error"] = std::string("库索引异常：") + exc.what();
    runtime::update_job(job_id, failed);
  }
}

core::Response handle_library_add(const core::Request& request) {
  const auto& s = runtime::settings();
  Json body = core::parse_json_body(request);
  if (!body.is_object()) throw std::runtime_error("library add: the body is not a JSON object");
  Json files = body.contains("files") ? std::move(body["files"]) : Json::array();
  if (core::is_absent(files)) files = Json::array();
  if (!files.is_array() || files.empty()) throw core::RequestError("缺少 PDF 文件");
  if (files.size() > static_cast<std::size_t>(s.MAX_LIBRARY_FILES)) {
    throw core::RequestError("一次最多添加 " + std::to_string(s.MAX_LIBRARY_FILES) +
                             " 个 PDF，请分批添加");
  }
  Json kept = Json::array();
  for (auto& file : files) {
    if (!file.is_object()) throw std::runtime_error("library add: an upload is not a JSON object");
    const std::string name = json_text(core::first_present(file, {"name", "relative_path"}));
    if (core::to_lower(std::string_view(name)).ends_with(".pdf")) kept.push_back(std::move(file));
  }
  if (kept.empty()) throw core::RequestError("没有可索引的 PDF 文件");

  const std::string job_id = runtime::create_job("自定义 PDF 库索引");
  const std::size_t count = kept.size();
  std::thread(run_library_index, std::move(kept), job_id).detach();
  Json answer = Json::object();
  answer["job_id"] = job_id;
  answer["file_count"] = count;
  return core::Response::json(200, answer);
}

}  // namespace ck::libraries
