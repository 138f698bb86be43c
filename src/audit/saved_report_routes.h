#pragma once
// The routes of saved reports:
//   GET  /api/reports                          → {"reports": [header...], "skipped": [...]}
//   GET  /api/reports/<id>                     → the saved object
//   GET  /api/reports/<id>/compare?with=<old>  → what changed from the audit <old> to <id>
//   POST /api/reports/delete {"ids": [...]}    → {"ok", "deleted_count", "missing"}
#include "audit/saved_reports.h"
#include "core/http_route.h"

namespace ck::audit {

void register_saved_report_routes(core::Router& router, SavedReports& reports);

}  // namespace ck::audit
