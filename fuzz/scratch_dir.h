#pragma once
// A private temporary folder for one fuzzing process under TMPDIR, removed by exit(); libFuzzer
// ends some runs without it, so tools/run_fuzz.sh gives each target a TMPDIR of its own.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ck::fuzz {

inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ck-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace ck::fuzz
