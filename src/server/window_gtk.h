#pragma once
// The desktop window shell over GTK 3 and WebKitGTK. This header stays free of GTK types.
#include <memory>

#include "server/window_shell.h"

namespace ck::server {

// Initialises GTK on the calling (main) thread; nullptr when no display can be opened.
std::unique_ptr<WindowShell> make_gtk_window_shell();

}  // namespace ck::server
