#pragma once
// Where the modules' HTTP routes are put into the service's route table.
#include "audit/insights_routes.h"
#include "audit/workspace.h"
#include "core/http_route.h"
#include "libraries/services.h"

namespace ck::server {

// Registers the routes of every module that answers HTTP requests. The job routes and static
// files belong to the service itself and are not in the table.
void register_all_routes(core::Router& router, libraries::Services& services,
                         audit::Workspace& workspace);

// A finished job's stored result, as the insights and evidence routes look it up.
audit::ResultLookup job_result_lookup(libraries::Services& services);

}  // namespace ck::server
