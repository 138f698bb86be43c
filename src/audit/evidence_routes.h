#pragma once
// The evidence viewer's routes: a page of a PDF that a finished audit names for a point, drawn
// with the best passage highlighted, and the PDF itself. No route takes a path: the job and the
// point choose among the files that job names, anything else is 404.
//   GET /api/evidence/page?job=<id>&point=<index>&page=<n>&scale=<1…3>[&file=<name>]
//   GET /api/evidence/pdf?job=<id>&point=<index>[&file=<name>]
#include "audit/insights_routes.h"

namespace ck::audit {

void register_evidence_routes(core::Router& router, InsightsStore& store, ResultLookup result_of);

}  // namespace ck::audit
