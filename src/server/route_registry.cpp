/*
 * Fills the router with the modules' handlers and supplies the lookups that tie them to the job
 * table and the workspace. Those lookups hold references, so the services and the workspace must
 * outlive the router's handlers. Job results are read at request time, so registration can precede
 * any job.
 */
#include "server/route_registry.h"

#include "ai_review/ai_routes.h"
#include "audit/audit_routes.h"
#include "audit/document_job_routes.h"
#include "audit/export_routes.h"
#include "audit/insights_routes.h"
#include "audit/saved_report_routes.h"
#include "libraries/custom_library_routes.h"
#include "libraries/zotero_routes.h"

namespace ck::server {

void register_all_routes(core::Router& router, libraries::Services& services,
                         audit::Workspace& workspace) {
  libraries::register_zotero_routes(router, services);
  libraries::register_custom_library_routes(router, services);
  audit::register_audit_routes(router, services, &workspace);
  ai_review::register_ai_routes(router);
  audit::register_document_routes(router, services, nullptr, &workspace);
  audit::register_workspace_routes(router, workspace, job_result_lookup(services));
  audit::register_export_routes(
      router, {.result_of = job_result_lookup(services),
               .insights_of = [&workspace](const std::string& job_id) -> core::Json {
                 // Both the returned handle and the value inside it can be empty; either case
                 // gives JSON null instead of a dereference.
                 const auto insights = workspace.insights.wait(job_id);
                 return insights && *insights ? (*insights)->insights : core::Json(nullptr);
               },
               // A report saved by an earlier run of the program exports like a live one.
               .saved_report =
                   [&workspace](const std::string& id) {
                     return workspace.saved_reports.load_report(id);
                   }});
  audit::register_saved_report_routes(router, workspace.saved_reports);
}

audit::ResultLookup job_result_lookup(libraries::Services& services) {
  // Captures the services by reference and queries the table on each call, so a job finished after
  // registration is found.
  return [&services](const std::string& job_id) { return services.jobs.job_result(job_id); };
}

}  // namespace ck::server
