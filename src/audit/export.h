#pragma once
// A finished audit rendered as a file a user keeps or shares: the report as JSON, a table for
// spreadsheet programs (CSV), Markdown, or one self-contained HTML page. Every caller (the
// export route, saved reports, the command line) renders through here, so the files agree.
#include <optional>
#include <string>
#include <string_view>

#include "core/json_style.h"

namespace ck::audit {

using core::Json;

enum class ExportFormat { kJson, kCsv, kMarkdown, kHtml };

// "json" | "csv" | "md" | "html"; anything else is nothing.
std::optional<ExportFormat> export_format_of(std::string_view name);

struct ExportFile {
  std::string content_type;  // with its charset
  std::string file_name;     // a suggested name: the audit id and the format's extension
  std::string body;
};

// `report` is the audit report (the "result" object of a finished job); `insights` is the
// job's insights object, or null when there are none (the file then carries the report only).
ExportFile render_export(ExportFormat format, const Json& report, const Json& insights = nullptr);

}  // namespace ck::audit
