// Entry point: without arguments the app (start-up in server/startup), otherwise the command
// line (server/command_line).
#include "server/command_line.h"
#include "server/startup.h"
#include "server/window_step.h"

int main(int argc, char** argv) {
  if (argc <= 1) return ck::server::run_startup(ck::server::desktop_window_step);
  return ck::server::run_command_line(argc, argv);
}
