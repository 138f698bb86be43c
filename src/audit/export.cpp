#include "audit/export.h"

#include "audit/export_view.h"

namespace ck::audit {

namespace {

struct FormatInfo {
  const char* content_type;
  const char* extension;
};

FormatInfo info_of(ExportFormat format) {
  switch (format) {
    case ExportFormat::kCsv:
      return {"text/csv; charset=utf-8", "csv"};
    case ExportFormat::kMarkdown:
      return {"text/markdown; charset=utf-8", "md"};
    case ExportFormat::kHtml:
      return {"text/html; charset=utf-8", "html"};
    case ExportFormat::kJson:
      break;
  }
  return {"application/json; charset=utf-8", "json"};
}

// The audit id names the file; a saved report may carry any text there, so whatever a file
// system or a save dialog would refuse becomes "_".
std::string file_stem_of(const Json& report) {
  std::string id;
  if (report.is_object()) {
    auto it = report.find("audit_id");
    if (it != report.end() && it->is_string()) id = it->get<std::string>();
  }
  std::string stem;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    const bool refused =
        u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    stem += refused ? '_' : c;
  }
  if (stem.empty() || stem.find_first_not_of('.') == std::string::npos) return "audit-report";
  return stem;
}

}  // namespace

std::optional<ExportFormat> export_format_of(std::string_view name) {
  if (name == "json") return ExportFormat::kJson;
  if (name == "csv") return ExportFormat::kCsv;
  if (name == "md") return ExportFormat::kMarkdown;
  if (name == "html") return ExportFormat::kHtml;
  return std::nullopt;
}

ExportFile render_export(ExportFormat format, const Json& report, const Json& insights) {
  const FormatInfo info = info_of(format);
  ExportFile file{info.content_type, file_stem_of(report) + "." + info.extension, ""};
  if (format == ExportFormat::kJson) {
    // The report's own keys stay as they are, so a reader of an older export reads this one.
    Json copy = report;
    if (!insights.is_null() && copy.is_object()) copy["insights"] = insights;
    file.body = core::dump_pretty(copy);
    return file;
  }
  const export_view::Report view = export_view::view_of(report, insights);
  switch (format) {
    case ExportFormat::kCsv:
      file.body = export_view::csv_of(view);
      break;
    case ExportFormat::kMarkdown:
      file.body = export_view::markdown_of(view);
      break;
    case ExportFormat::kHtml:
      file.body = export_view::html_of(view);
      break;
    case ExportFormat::kJson:
      break;
  }
  return file;
}

}  // namespace ck::audit
