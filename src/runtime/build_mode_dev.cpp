/*
 * Build-mode answers for a development run, whose web folder is fixed at compile time.
 */
#include "runtime/settings.h"

namespace ck::runtime {

bool is_packaged_build() { return false; }

fs::path development_resource_root() { return fs::path(CK_SOURCE_WEB_DIR); }

}  // namespace ck::runtime
