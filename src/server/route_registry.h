#pragma once
// Where the modules' HTTP routes are put into the service's route table.
#include "audit/workspace.h"
#include "core/http_route.h"
#include "libraries/services.h"

namespace ck::server {

// Registers the routes of every module that answers HTTP requests. The job routes and static
// files belong to the service itself and are not in the table.
void register_all_routes(core::Router& router, libraries::Services& services,
                         audit::Workspace& workspace);

}  // namespace ck::server
