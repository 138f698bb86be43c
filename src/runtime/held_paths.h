#pragma once
// Paths held by running jobs, so that two jobs never work on one file: a job claims a name,
// and gives it back when it is done with the file.
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace ck::runtime {

class HeldPaths {
 public:
  // Claims the first of candidate(0), candidate(1), ... that no job holds.
  std::filesystem::path claim(const std::function<std::filesystem::path(int attempt)>& candidate);
  void release(const std::filesystem::path& path);

 private:
  std::mutex lock_;  // a leaf lock
  std::set<std::filesystem::path> held_;
};

}  // namespace ck::runtime
