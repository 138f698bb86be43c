#include "libraries/zotero_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "core/hashing.h"
#include "core/paths.h"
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

namespace {

constexpr std::size_t kMaxReportedErrors = 30;
constexpr std::size_t kMatchTextChars = 3000;

// Shortest decimal that reads back as the same double, always positional and with a fractional
// part: 1700000000.5, 1700000000.0.
std::string positional_float_text(double value) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

// UTF-8 text with every byte that belongs to no well-formed character written as "?" (file
// names are bytes and need not be UTF-8).
std::string utf8_with_question_marks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out += '?';
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool is_regular_file_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string first_chars(std::string_view text, std::size_t n) {
  const std::u32string u = core::to_u32(text);
  return u.size() <= n ? std::string(text) : core::to_utf8(std::u32string_view(u).substr(0, n));
}

// The lookup key of an entry: source_library, zotero_key and relative_path (missing as null).
std::string merge_key(const Json& entry) {
  std::string key;
  for (const char* name : {"source_library", "zotero_key", "relative_path"}) {
    const auto it = entry.find(name);
    if (it == entry.end() || it->is_null()) {
      key += "n;";
    } else if (it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      key += "s" + std::to_string(s.size()) + ":" + s + ";";
    } else {
      key += "j" + it->dump(-1, ' ', false, Json::error_handler_t::replace) + ";";
    }
  }
  return key;
}

Json job_values(std::initializer_list<std::pair<const char*, Json>> values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) out[key] = value;
  return out;
}

}  // namespace

std::string zotero_index_digest(const ZoteroItem& item) {
  std::string text;
  struct stat st {};
  if (::stat(item.pdf_path.c_str(), &st) == 0) {
    // Whole seconds plus nanoseconds, as a double, the way the system reads file times.
    const double mtime =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    text = "zotero::" + item.key + "::" + core::resolve_path(item.pdf_path).string() +
           "::" + std::to_string(static_cast<long long>(st.st_size)) +
           "::" + positional_float_text(mtime);
  } else {
    text = "zotero::" + item.key + "::" + item.pdf_path.string();
  }
  return core::sha256_hex(utf8_with_question_marks(text));
}

Json index_zotero_pdf_entry(const ZoteroItem& item) {
  const std::string name = item.pdf_path.filename().string();
  if (!is_regular_file_followed(item.pdf_path))
    throw std::runtime_error(name + ": Zotero PDF 不存在");
  const std::string digest = zotero_index_digest(item);
  const std::string title = item.title.empty() ? core::file_stem(name) : item.title;
  const int page_limit = runtime::settings().ZOTERO_QUICK_INDEX_PAGES;

  Json pages = Json::array();
  std::string quick_text;
  try {
    const intake::PdfTextPtr text = intake::read_pdf_text(item.pdf_path, nullptr, page_limit);
    for (const std::string& page : text->pages) pages.push_back(page);
    quick_text = text->full_text;
  } catch (const std::exception&) {
    // An unreadable PDF is still listed, by its metadata and file name alone.
    pages = Json::array();
    quick_text.clear();
  }
  const std::string match_text =
      core::strip(std::string_view(title + " " + item.authors + " " + item.year + " " + item.doi +
                                   " " + name + " " + first_chars(quick_text, kMatchTextChars)));
  const std::string path = item.pdf_path.string();

  Json entry = Json::object();
  entry["id"] = "zotero-" + (item.key.empty() ? digest.substr(0, 12) : item.key);
  entry["sha256"] = digest;
  entry["source_library"] = "zotero";
  entry["zotero_key"] = item.key;
  entry["original_name"] = name;
  entry["relative_path"] = path;
  entry["stored_name"] = "";
  entry["external_path"] = path;
  entry["added_at"] = core::local_iso_timestamp(core::now_unix());
  entry["page_count"] = pages.size();
  entry["quick_index_pages"] = page_limit;
  entry["char_count"] = core::code_point_count(quick_text);
  entry["title"] = title;
  entry["year"] = item.year;
  entry["doi"] = item.doi;
  entry["authors"] = item.authors;
  entry["needs_fulltext"] = true;
  entry["match_text"] = match_text;
  entry["pages"] = std::move(pages);
  return entry;
}

int zotero_index_progress_pct(std::size_t i, std::size_t total) {
  const double share =
      static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(total, 1));
  return 8 + static_cast<int>(core::round_half_even(share * 86));
}

namespace {

void run_import(const std::string& job_id,
                const std::function<std::vector<ZoteroItemPtr>()>& list_items) {
  try {
    runtime::update_job(job_id, job_values({{"status", "running"},
                                           {"stage", "library"},
                                           {"progress", "正在读取 Zotero PDF 列表..."},
                                           {"progress_pct", 3},
                                           {"matched_count", 0}}));
    // Listed before the library lock is taken: the Zotero cache has a guard of its own.
    const std::vector<ZoteroItemPtr> items = list_items();
    if (items.empty()) throw std::runtime_error("未在 Zotero 中找到可读取的 PDF 附件");

    std::int64_t added = 0, updated = 0, failed = 0;
    Json errors = Json::array();
    Json stats;
    {
      std::lock_guard lock(_custom_library_lock);
      Json index = load_custom_index();
      Json kept = Json::array();
      for (Json& entry : index["entries"]) {
        const bool is_zotero = entry.is_object() && entry.contains("source_library") &&
                               entry["source_library"] == "zotero";
        if (!is_zotero) kept.push_back(std::move(entry));
      }
      index["entries"] = std::move(kept);
      Json& entries = index["entries"];

      std::unordered_map<std::string, std::size_t> by_key;
      for (std::size_t pos = 0; pos < entries.size(); ++pos) {
        if (entries[pos].is_object()) by_key.emplace(merge_key(entries[pos]), pos);
      }

      const std::size_t total = items.size();
      for (std::size_t i = 1; i <= total; ++i) {
        try {
          Json entry = index_zotero_pdf_entry(*items[i - 1]);
          const std::string key = merge_key(entry);
          if (const auto found = by_key.find(key); found != by_key.end()) {
            Json& existing = entries[found->second];
            for (auto& [field, value] : entry.items()) existing[field] = value;
            ++updated;
          } else {
            by_key.emplace(key, entries.size());
            entries.push_back(std::move(entry));
            ++added;
          }
        } catch (const std::exception& e) {
          ++failed;
          if (errors.size() < kMaxReportedErrors) errors.push_back(e.what());
        }
        runtime::update_job(job_id,
                           job_values({{"progress", "已索引 Zotero PDF " + std::to_string(i) + "/" +
                                                        std::to_string(total)},
                                       {"progress_pct", zotero_index_progress_pct(i, total)},
                                       {"current_index", i},
                                       {"total_count", total},
                                       {"matched_count", added + updated}}));
      }
      save_custom_index(index);
      stats = custom_library_stats(index);
    }

    Json result = Json::object();
    result["added_count"] = added;
    result["updated_count"] = updated;
    result["failed_count"] = failed;
    result["errors"] = std::move(errors);
    result["library_stats"] = std::move(stats);
    runtime::update_job(
        job_id, job_values({{"status", "done"},
                            {"stage", "done"},
                            {"progress", "Zotero PDF 库已纳入匹配池"},
                            {"progress_pct", 100},
                            {"result", std::move(result)},
                            {"summary", "Zotero PDF 库：新增 " + std::to_string(added) +
                                            " 篇，更新 " + std::to_string(updated) + " 篇，失败 " +
                                            std::to_string(failed) + " 篇"}}));
  } catch (const std::exception& e) {
    runtime::update_job(job_id,
                       job_values({{"status", "error"},
                                   {"stage", "error"},
                                   {"progress", "Zotero PDF 库索引失败"},
                                   {"error", std::string("Zotero 索引异常：") + e.what()}}));
  } catch (...) {
    runtime::update_job(job_id, job_values({{"status", "error"},
                                           {"stage", "error"},
                                           {"progress", "Zotero PDF 库索引失败"},
                                           {"error", "Zotero 索引异常：未知错误"}}));
  }
}

}  // namespace

void run_zotero_library_index(const std::string& job_id) {
  run_import(job_id, [] { return load_zotero_entries(); });
}

void run_zotero_library_index(const std::string& job_id, const std::vector<ZoteroItemPtr>& items) {
  run_import(job_id, [&] { return items; });
}

core::Response handle_import_zotero(const core::Request&) {
  const std::string job_id = runtime::create_job(Json("Zotero PDF 库索引"));
  runtime::update_job(job_id, job_values({{"stage", "library"},
                                         {"progress", "准备读取 Zotero PDF 库..."},
                                         {"progress_pct", 3}}));
  std::thread([job_id] { run_zotero_library_index(job_id); }).detach();
  Json body = Json::object();
  body["job_id"] = job_id;
  return core::Response::json(200, body);
}

}  // namespace ck::libraries
