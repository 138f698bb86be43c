/*
 * Hands out file names under one mutex, so that finding a free name and taking it is one step.
 */
#include "runtime/held_paths.h"

namespace ck::runtime {

std::filesystem::path HeldPaths::claim(
    const std::function<std::filesystem::path(int attempt)>& candidate) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = candidate(attempt);
    // insert reports false for a name already held, and the next attempt follows.
    if (held_.insert(path).second) return path;
  }
}

void HeldPaths::release(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(lock_);
  held_.erase(path);
}

}  // namespace ck::runtime
