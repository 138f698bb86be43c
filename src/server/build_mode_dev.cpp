/*
 * Build-mode answers for the server in a development run, with the web folder compiled in.
 */
#include "server/settings.h"

namespace ck::server {

bool is_packaged_build() { return false; }

fs::path development_resource_root() { return fs::path(CK_SOURCE_WEB_DIR); }

}  // namespace ck::server
