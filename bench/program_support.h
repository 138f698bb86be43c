#pragma once
// What the benchmarks that start the installed program read about it from /proc.
#include <string>

#include "support/blackbox.h"

namespace ck::bench {

// The program's pid: the child of this process running the copied executable. Throws
// std::runtime_error when there is none.
int program_pid(const ck::test::RunningApp& app);

// A "kB" line of /proc/<pid>/status (VmRSS, VmHWM …) in MiB; 0 when it cannot be read.
double status_mib(int pid, const std::string& key);

// User and system CPU time of a process so far, in ms; 0 when it cannot be read.
double process_cpu_ms(int pid);

}  // namespace ck::bench
