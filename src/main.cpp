// Entry point; the start-up sequence lives in server/startup.
#include "server/startup.h"
#include "server/window_step.h"

int main() { return ck::server::run_startup(ck::server::desktop_window_step); }
