/*
 * Passes the start-up banner call on to the libraries module.
 */
#include "server/startup_hooks.h"

#include "libraries/zotero.h"

namespace ck::server {

void print_zotero_banner() { libraries::print_zotero_banner(); }

}  // namespace ck::server
