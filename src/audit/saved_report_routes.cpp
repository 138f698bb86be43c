/*
 * Answers the HTTP requests that list, read, compare and delete saved audits. Reading and
 * comparing both fetch through load_or_fail, so a malformed or unknown id ends as a RequestError
 * before a response is built. Deleting takes its ids from the request body and reports the ones it
 * could not remove instead of failing.
 */
#include "audit/saved_report_routes.h"

#include <string>
#include <string_view>
#include <vector>

#include "audit/messages.h"
#include "core/request_error.h"

namespace ck::audit {

namespace {

constexpr std::string_view kPrefix = "/api/reports/";
constexpr std::string_view kCompareTail = "/compare";

Json load_or_fail(SavedReports& reports, const std::string& id) {
  // Checked first so that a malformed id gets its own message; load would return nothing for it,
  // just as for a damaged file, and both would end as 404.
  if (!is_saved_report_id(id)) throw core::RequestError(messages::kSavedReportBadId);
  std::optional<Json> saved = reports.load(id);
  if (!saved) throw core::RequestError(messages::kSavedReportNotFound, 404);
  return std::move(*saved);
}

core::Response handle_saved_report(SavedReports& reports, const core::Request& request) {
  std::string rest = request.path.substr(kPrefix.size());
  if (rest.ends_with(kCompareTail)) {
    // With rest "ab12/compare" and with=cd34, id becomes "ab12", the later audit, and cd34 is the
    // earlier one.
    const std::string id = rest.substr(0, rest.size() - kCompareTail.size());
    const std::optional<std::string> with = request.query_param("with");
    if (!with || with->empty()) throw core::RequestError(messages::kCompareWithMissing);
    const Json after = load_or_fail(reports, id);
    const Json before = load_or_fail(reports, *with);
    return core::Response::json(200, compare_saved_reports(before, after));
  }
  return core::Response::json(200, load_or_fail(reports, rest));
}

std::vector<std::string> ids_of(const Json& body) {
  if (!body.is_object() || !body.contains("ids"))
    throw core::RequestError(messages::kDeleteIdsMissing);
  const Json& ids = body["ids"];
  if (!ids.is_array()) throw core::RequestError(messages::kDeleteIdsNotList);
  // Collects the whole list before the caller removes anything, so one non-string entry rejects
  // the request with no file deleted.
  std::vector<std::string> out;
  for (const Json& id : ids) {
    if (!id.is_string()) throw core::RequestError(messages::kDeleteIdsNotList);
    out.push_back(id.get<std::string>());
  }
  return out;
}

}  // namespace

// The handlers hold reports by reference, so it must outlive the router.
void register_saved_report_routes(core::Router& router, SavedReports& reports) {
  router.add_get("/api/reports", [&reports](const core::Request&) {
    return core::Response::json(200, reports.list());
  });
  router.add_get_prefix(std::string(kPrefix), [&reports](const core::Request& request) {
    return handle_saved_report(reports, request);
  });
  router.add_post("/api/reports/delete", [&reports](const core::Request& request) {
    const SavedReports::Removal removal = reports.remove(ids_of(core::parse_json_body(request)));
    Json missing = Json::array();
    for (const std::string& id : removal.missing) missing.push_back(id);
    return core::Response::json(
        200, Json{{"ok", true}, {"deleted_count", removal.deleted.size()}, {"missing", missing}});
  });
}

}  // namespace ck::audit
