#include "audit/export_routes.h"

#include "audit/messages.h"

namespace ck::audit {

namespace {

constexpr const char* kExportPrefix = "/api/export/";

// The job's record may hand over the whole stored record ({"result", "summary"}) or the
// report itself; the export wants the report.
const Json& report_in(const Json& stored) {
  if (stored.is_object() && !stored.contains("reference_points")) {
    auto it = stored.find("result");
    if (it != stored.end() && it->is_object()) return *it;
  }
  return stored;
}

// RFC 6266: the ASCII name in quotes, and the UTF-8 name beside it when they differ.
std::string attachment(const std::string& name) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string ascii, encoded;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = c > 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%' && c != ';';
    ascii += plain ? ch : '_';
    const bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                            (c >= 'a' && c <= 'z') || c == '.' || c == '-' || c == '_';
    if (unreserved) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  std::string value = "attachment; filename=\"" + ascii + "\"";
  if (ascii != name) value += "; filename*=UTF-8''" + encoded;
  return value;
}

bool is_report(const Json& value) {
  return value.is_object() && value.contains("reference_points") &&
         value["reference_points"].is_array();
}

// The report an id names and, for a saved one, its insights; nothing when there is no finished
// audit by that id. A job's insights are read later: they may still be computed.
std::optional<std::pair<Json, Json>> find_report(const ExportSources& sources,
                                                 const std::string& id) {
  if (const std::shared_ptr<const Json> stored = sources.result_of(id)) {
    // A library job's result is no audit: nothing to export, as the insights route says.
    if (!is_report(report_in(*stored))) return std::nullopt;
    return std::pair<Json, Json>(report_in(*stored), nullptr);
  }
  if (sources.saved_report) return sources.saved_report(id);
  return std::nullopt;
}

}  // namespace

void register_export_routes(core::Router& router, ExportSources sources) {
  router.add_get_prefix(
      kExportPrefix, [sources = std::move(sources)](const core::Request& request) {
        const std::string id = request.path.substr(std::string_view(kExportPrefix).size());
        std::optional<std::pair<Json, Json>> found = find_report(sources, id);
        // Unknown and unfinished jobs answer as the results route does.
        if (!found) return core::Response::json_error(404, "results not found");
        const std::optional<std::string> name = request.query_param("format");
        const std::optional<ExportFormat> format = export_format_of(name ? *name : "json");
        if (!format) return core::Response::json_error(400, messages::kBadExportFormat);
        auto& [report, insights] = *found;
        if (insights.is_null() && sources.insights_of) insights = sources.insights_of(id);
        ExportFile file = render_export(*format, report, insights);
        core::Response response;
        response.status = 200;
        response.content_type = std::move(file.content_type);
        response.body = std::move(file.body);
        // Cache-Control: no-store comes with every answer the framing writes.
        response.headers = {{"Content-Disposition", attachment(file.file_name)}};
        return response;
      });
}

}  // namespace ck::audit
