/*
 * Finds the started program in Linux's /proc and turns the text found there into numbers;
 * program_pid supplies the pid that the two readers take, and they open their file afresh on each
 * call.
 */
#include "program_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace ck::bench {

namespace fs = std::filesystem;

int program_pid(const ck::test::RunningApp& app) {
  // The exe links hold resolved paths, so the expected path is resolved too before the comparison.
  const fs::path exe = fs::weakly_canonical(app.app_dir() / "corvane-kelvo");
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(proc.path() / "exe", ec) != exe || ec) continue;
    std::ifstream stat(proc.path() / "stat");
    std::string field;
    // Stops at the fourth field, the parent's pid: "812 (corvane-kelvo) S 700" leaves "700".
    for (int i = 0; i < 4 && stat >> field; ++i) {
    }
    if (std::stoi(field) == getpid()) return std::stoi(name);
  }
  throw std::runtime_error("the started program is not among this process's children");
}

double status_mib(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // "VmRSS:   20480 kB" gives 20.0, as stod skips the leading blanks and stops at the unit.
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

double process_cpu_ms(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are counted from its closing ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  // Skips ") ", so fields[0] is field 3 of the line and field n sits at index n - 3.
  std::size_t pos = close + 2;
  while (pos < text.size()) {
    const std::size_t end = text.find(' ', pos);
    fields.push_back(text.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (fields.size() < 13) return 0;  // utime and stime are fields 14 and 15 of the line
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace ck::bench
