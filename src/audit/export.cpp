#include "audit/export.h"

namespace ck::audit {

std::optional<ExportFormat> export_format_of(std::string_view name) {
  if (name == "json") return ExportFormat::kJson;
  if (name == "csv") return ExportFormat::kCsv;
  if (name == "md") return ExportFormat::kMarkdown;
  if (name == "html") return ExportFormat::kHtml;
  return std::nullopt;
}

ExportFile render_export(ExportFormat format, const Json& report, const Json& insights) {
  // Placeholder until the renderers land: every format carries the JSON report.
  (void)format;
  Json copy = report;
  if (!insights.is_null()) copy["insights"] = insights;
  const std::string id = report.value("audit_id", std::string("report"));
  return ExportFile{"application/json; charset=utf-8", id + ".json", copy.dump(2)};
}

}  // namespace ck::audit
