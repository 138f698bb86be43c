#pragma once
// Start-up steps that other modules provide.

namespace ck::server {

// Prints what was found of a Zotero library, before the port is chosen.
void print_zotero_banner();

}  // namespace ck::server
