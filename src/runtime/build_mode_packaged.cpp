#include "runtime/settings.h"

namespace ck::runtime {

bool is_packaged_build() { return true; }

// Never used: a packaged run takes its folders from the executable's location.
fs::path development_resource_root() { return {}; }

}  // namespace ck::runtime
