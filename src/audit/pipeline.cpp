#include "audit/pipeline.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ai_review/review.h"
#include "audit/demo_review.h"
#include "extraction/records.h"
#include "core/paths.h"
#include "core/rounding.h"
#include "core/time_format.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "libraries/custom_index.h"
#include "extraction/keys.h"
#include "matching/lookups.h"
#include "matching/snippets.h"
#include "runtime/job_table.h"
#include "runtime/settings.h"

namespace ck::audit {

using extraction::kGreen;
using extraction::kRed;
using extraction::kYellow;

using extraction::EvidenceKind;
using extraction::PointTypeError;
using extraction::audit_report;
using extraction::audited_point;
using extraction::dimension_result;
using extraction::point_zotero_key;
using extraction::primary_citation_key;
using extraction::source_record;
using extraction::value_text;
using extraction::verification_record;
using extraction::year_number;

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultTitle = "用户上传论文（本地 PDF 匹配演示）";
constexpr std::size_t kMaxExtractedChars = 3000;

struct Evidence {
  EvidenceKind kind = EvidenceKind::kNoLocalMatch;
  fs::path file;                      // demo PDF or page scan
  std::shared_ptr<const Json> entry;  // custom library entry
  libraries::ZoteroItemPtr item;      // Zotero library item
};

Json field(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// Files directly in a folder whose name ends in the extension, in listing order; names
// starting with "." are skipped as a shell pattern would.
std::vector<fs::path> listed_files(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= extension.size() || name[0] == '.') continue;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) continue;
    std::error_code file_ec;
    if (!fs::is_regular_file(it->path(), file_ec)) continue;
    out.push_back(it->path());
  }
  return out;
}

struct Grade {
  std::string_view status;
  std::string detail;
  std::vector<std::string> tags;
  Json fix;
};

Grade grade_for(EvidenceKind kind, const Json& entry, const Json& stats) {
  switch (kind) {
    case EvidenceKind::kLocalPdf:
      return {kGreen, "合成演示 PDF 库已匹配", {"合成演示库匹配"}, nullptr};
    case EvidenceKind::kZoteroIndexedPdf: {
      Json pages = field(entry, "quick_index_pages");
      std::string n = core::is_absent(pages)
                          ? std::to_string(runtime::settings().ZOTERO_QUICK_INDEX_PAGES)
                          : value_text(pages);
      return {kYellow,
              "Zotero 快速索引命中：已读取前 " + n + " 页作为候选线索，需补充完整 PDF 复核后采信",
              {"Zotero 快速索引候选", "需完整 PDF 复核"},
              "Zotero 仅快速命中候选，请用“添加 PDF”导入完整原文后重新审计"};
    }
    case EvidenceKind::kCustomLibraryPdf:
      return {kGreen, "自定义 PDF 库已匹配", {"自定义库匹配"}, nullptr};
    case EvidenceKind::kZoteroPdf:
      return {kGreen, "Zotero PDF 库已匹配", {"Zotero 库匹配"}, nullptr};
    case EvidenceKind::kPngEvidence:
      return {kYellow,
              "仅匹配到页面扫描证据（非完整 PDF）",
              {"仅页面扫描证据"},
              "文献仅匹配到页面扫描证据，建议获取完整 PDF"};
    case EvidenceKind::kNoLocalMatch:
      break;
  }
  // Counts of 0 are still written as numbers.
  auto count = [&stats](const char* key) {
    return std::to_string(field(stats, key).get<long long>());
  };
  return {kRed,
          "当前匹配池 " + count("total_count") + " 篇（合成演示 " + count("demo_count") +
              " + 自定义 " + count("custom_count") + "），未找到匹配 PDF",
          {"未匹配到 PDF"},
          "可将该文献 PDF 添加到自定义 PDF 库后重新分析"};
}

// The evidence pools in their fixed order; the first that yields something decides.
Evidence find_evidence(const Json& point, const std::string& ck, const std::string& zk,
                       const std::string& author, const std::string& year_str,
                       matching::LazyZoteroPool& zotero) {
  const runtime::Settings& s = runtime::settings();
  Evidence found;
  if (!zk.empty()) {
    std::string key = extraction::_norm(zk);
    for (const fs::path& pdf : listed_files(s.DEMO_PDF_DIR, ".pdf")) {
      if (extraction::_norm(core::file_stem(pdf.filename().string())).find(key) !=
          std::string::npos) {
        found.kind = EvidenceKind::kLocalPdf;
        found.file = pdf;
        return found;
      }
    }
  }
  if (auto pdf = matching::find_local_pdf(author, year_str, ck)) {
    found.kind = EvidenceKind::kLocalPdf;
    found.file = *pdf;
    return found;
  }
  if (auto entry = matching::find_custom_library_entry(author, year_str, ck, point)) {
    found.kind = field(*entry, "source_library") == "zotero" ? EvidenceKind::kZoteroIndexedPdf
                                                             : EvidenceKind::kCustomLibraryPdf;
    found.entry = std::move(entry);
    return found;
  }
  if (auto item = matching::find_zotero_pdf_entry(zotero.get(), point, author, year_str, ck)) {
    found.kind = EvidenceKind::kZoteroPdf;
    found.item = std::move(item);
    return found;
  }
  std::string ck_key = extraction::_norm(ck);
  std::string a_key = extraction::_norm(author);
  std::string y_key = extraction::_norm(year_str);
  for (const fs::path& png : listed_files(s.ROOT / "demo", ".png")) {
    std::string fn = extraction::_norm(core::file_stem(png.filename().string()));
    bool by_key = !ck.empty() && fn.find(ck_key) != std::string::npos;
    bool by_author_year = !a_key.empty() && !y_key.empty() && fn.find(a_key) != std::string::npos &&
                          fn.find(y_key) != std::string::npos;
    if (by_key || by_author_year) {
      found.kind = EvidenceKind::kPngEvidence;
      found.file = png;
      return found;
    }
  }
  return found;
}

void set_snippet(Json& source, const matching::Snippet& snippet) {
  std::u32string text = core::to_u32(snippet.first);
  if (text.size() > kMaxExtractedChars) text.resize(kMaxExtractedChars);
  source["extracted_text"] = text.empty() ? Json(nullptr) : Json(core::to_utf8(text));
  source["page_in_pdf"] = snippet.second ? Json(*snippet.second) : Json(nullptr);
}

Json matched_pdf_of(const Evidence& evidence) {
  switch (evidence.kind) {
    case EvidenceKind::kLocalPdf:
      return evidence.file.filename().string();
    case EvidenceKind::kZoteroIndexedPdf:
    case EvidenceKind::kCustomLibraryPdf:
      return field(*evidence.entry, "original_name");
    case EvidenceKind::kZoteroPdf:
      return evidence.item->pdf_path.filename().string();
    default:
      return nullptr;
  }
}

}  // namespace

ProgressScale::ProgressScale(int progress_start) {
  if (progress_start <= 8) {
    matching_start = 15;
    matching_span = 70;
  } else {
    matching_start = std::min(progress_start + 4, 55);
    matching_span = std::max(25, 85 - matching_start);
  }
}

int ProgressScale::at(double x, std::size_t total_points) const {
  double share = x / static_cast<double>(std::max<std::size_t>(total_points, 1));
  return matching_start + static_cast<int>(core::round_half_even(share * matching_span));
}

Json _run_pipeline_impl(const Json& points, const std::string& job_id, const Json& document_title,
                        int progress_start, const Json& ai_config) {
  if (!points.is_array()) throw PointTypeError("reference_points 必须是引用点的列表");
  const std::size_t total_points = points.size();
  const std::string total_text = std::to_string(total_points);
  const Json stats = libraries::custom_library_stats();
  const ProgressScale scale(progress_start);

  runtime::update_job(job_id, Json{{"status", "running"},
                                  {"stage", "extracting"},
                                  {"progress", "提取到 " + total_text + " 条引用"},
                                  {"progress_pct", progress_start},
                                  {"extracted_count", total_points},
                                  {"matched_count", 0},
                                  {"total_count", total_points}});
  runtime::update_job(job_id, Json{{"stage", "matching"},
                                  {"progress", "正在匹配本地文献 PDF..."},
                                  {"progress_pct", scale.matching_start}});

  long long matched_count = 0;
  Json audited = Json::array();
  matching::LazyZoteroPool zotero;
  for (std::size_t i = 0; i < total_points; ++i) {
    const std::size_t idx = i + 1;
    const std::string idx_text = std::to_string(idx);
    const Json& point = points[i];

    const std::string ck = primary_citation_key(point);
    const std::string zk = point_zotero_key(point);
    const auto [author, year_str] = extraction::extract_author_year(point);

    std::string current = ck.empty() ? core::strip(author + " " + year_str) : ck;
    runtime::update_job(
        job_id, Json{{"stage", "matching"},
                     {"current_index", idx},
                     {"current_citation", current},
                     {"progress", "匹配文献 PDF... " + idx_text + "/" + total_text},
                     {"progress_pct", scale.at(static_cast<double>(idx) - 1, total_points)}});

    const Evidence evidence = find_evidence(point, ck, zk, author, year_str, zotero);
    const EvidenceKind kind = evidence.kind;
    const auto year_number_value = year_number(year_str);
    const int year_int = year_number_value && *year_number_value <= INT32_MAX
                             ? static_cast<int>(*year_number_value)
                             : 0;

    Json source =
        source_record(point, author, year_str, matched_pdf_of(evidence), nullptr, nullptr, kind);
    switch (kind) {
      case EvidenceKind::kLocalPdf: {
        const std::string pdf_name = evidence.file.filename().string();
        auto on_pdf_page = [&](int page_no, int page_total) {
          runtime::update_job(
              job_id,
              Json{{"stage", "matching"},
                   {"progress", "读取 " + pdf_name + " 第 " + std::to_string(page_no) + "/" +
                                    std::to_string(page_total) + " 页 · 引用 " + idx_text + "/" +
                                    total_text},
                   {"progress_pct", scale.at(static_cast<double>(idx) - 0.5, total_points)}});
        };
        set_snippet(source, matching::extract_pdf_snippet(evidence.file, author, year_int, 2000,
                                                          on_pdf_page));
        break;
      }
      case EvidenceKind::kZoteroIndexedPdf:
      case EvidenceKind::kCustomLibraryPdf: {
        const Json& entry = *evidence.entry;
        std::string external = value_text(field(entry, "external_path"));
        std::error_code ec;
        if (kind == EvidenceKind::kCustomLibraryPdf && !external.empty() &&
            fs::is_regular_file(fs::path(external), ec)) {
          set_snippet(source, matching::extract_pdf_snippet(fs::path(external), author, year_int));
        } else {
          set_snippet(source, matching::extract_index_snippet(entry, author, Json(year_str)));
        }
        source["stored_pdf"] = field(entry, "stored_name");
        source["zotero_key"] = field(entry, "zotero_key");
        source["page_count"] = field(entry, "page_count");
        source["needs_fulltext"] = !core::is_absent(field(entry, "needs_fulltext"));
        source["quick_index_pages"] = field(entry, "quick_index_pages");
        break;
      }
      case EvidenceKind::kZoteroPdf:
        source["zotero_key"] = evidence.item->key;
        source["zotero_title"] = evidence.item->title;
        source["zotero_authors"] = evidence.item->authors;
        set_snippet(source,
                    matching::extract_pdf_snippet(evidence.item->pdf_path, author, year_int));
        break;
      case EvidenceKind::kPngEvidence:
        source["extracted_text"] = "[页面扫描证据：" + evidence.file.filename().string() + "]";
        source["page_in_pdf"] = 1;
        break;
      case EvidenceKind::kNoLocalMatch:
        break;
    }
    if (kind != EvidenceKind::kNoLocalMatch) ++matched_count;

    const Grade grade = grade_for(kind, evidence.entry ? *evidence.entry : Json(nullptr), stats);
    Json tags = Json::array();
    for (const std::string& tag : grade.tags) tags.push_back(tag);
    audited.push_back(audited_point(
        point, std::move(source), verification_record(dimension_result(grade.status, grade.detail)),
        grade.status, std::move(tags), grade.fix));

    runtime::update_job(job_id,
                       Json{{"matched_count", matched_count},
                            {"progress", "已处理引用 " + idx_text + "/" + total_text + "，匹配到 " +
                                             std::to_string(matched_count) + " 条本地证据"},
                            {"progress_pct", scale.at(static_cast<double>(idx), total_points)}});
  }

  runtime::update_job(job_id, Json{{"stage", "generating"},
                                  {"progress", "正在生成审验报告..."},
                                  {"progress_pct", 90},
                                  {"matched_count", matched_count},
                                  {"total_count", audited.size()}});

  Json review_state;
  if (is_synthetic_demo(points, document_title)) {
    runtime::update_job(job_id, Json{{"stage", "ai_review"},
                                    {"progress", "正在套用 AI 接入模式演示样张..."},
                                    {"progress_pct", 94},
                                    {"current_index", 7},
                                    {"total_count", total_points}});
    review_state = apply_synthetic_demo_ai_fixture(audited);
  } else {
    review_state = ai_review::apply_ai_reviews(audited, ai_config, job_id, 90);
  }

  const std::string title =
      core::is_absent(document_title) ? std::string(kDefaultTitle) : value_text(document_title);
  Json report =
      audit_report(core::now_unix(), title, stats, std::move(review_state), std::move(audited));
  const Json& summary = report["summary"];

  runtime::update_job(
      job_id,
      Json{{"status", "done"},
           {"stage", "done"},
           {"progress", "审验报告已生成"},
           {"progress_pct", 100},
           {"result", report},
           {"summary", std::to_string(summary["green"].get<long long>()) + " PASS · " +
                           std::to_string(summary["yellow"].get<long long>()) + " REVIEW · " +
                           std::to_string(summary["red"].get<long long>()) + " FAIL · " +
                           std::to_string(summary["total"].get<long long>()) + " 总引用"}});
  return report;
}

Json run_pipeline(const Json& points, const std::string& job_id, const Json& document_title,
                  const Json& ai_config) {
  try {
    return _run_pipeline_impl(points, job_id, document_title, 8, ai_config);
  } catch (const std::exception& e) {
    runtime::update_job(job_id, Json{{"status", "error"},
                                    {"stage", "error"},
                                    {"progress", "分析遇到异常，可打开内置 demo 报告继续演示"},
                                    {"error", std::string("管线异常：") + e.what()}});
    throw;
  } catch (...) {
    runtime::update_job(job_id, Json{{"status", "error"},
                                    {"stage", "error"},
                                    {"progress", "分析遇到异常，可打开内置 demo 报告继续演示"},
                                    {"error", "管线异常：未知错误"}});
    throw;
  }
}

void pipeline_thread_body(const Json& points, const std::string& job_id, const Json& document_title,
                          const Json& ai_config) {
  try {
    run_pipeline(points, job_id, document_title, ai_config);
  } catch (const std::exception& e) {
    std::cerr << "Exception in audit job " << job_id << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Exception in audit job " << job_id << std::endl;
  }
}

void start_pipeline_thread(Json points, std::string job_id, Json document_title, Json ai_config) {
  std::thread([points = std::move(points), job_id = std::move(job_id),
               title = std::move(document_title), ai = std::move(ai_config)] {
    pipeline_thread_body(points, job_id, title, ai);
  }).detach();
}

}  // namespace ck::audit
