#pragma once
// Bytes moved out of memory into one unnamed file of the process: it has no name in any folder,
// so it disappears with the last descriptor, even when the process is killed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ck::core {

class SpillFile {
 public:
  // Where one piece of bytes went.
  struct Place {
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };

  // An unnamed file in folder, or null when none can be made there (no such folder, no
  // permission, a file system without unnamed files and no room for a named one).
  static std::shared_ptr<SpillFile> open_in(const std::filesystem::path& folder);

  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  // Writes bytes at a place of their own; nothing when they could not all be written (a full
  // disk): the caller keeps them. Thread-safe.
  std::optional<Place> store(std::string_view bytes);
  // The bytes stored at place; throws std::runtime_error when they cannot be read back.
  std::string load(const Place& place) const;
  // Gives the place's disk blocks back; the place is not read again.
  void release(const Place& place);

  // Disk space the file holds now, in bytes (what tests watch).
  std::uint64_t allocated_bytes() const;

 private:
  explicit SpillFile(int fd) : fd_(fd) {}
  const int fd_;
  std::mutex mutex_;
  std::uint64_t end_ = 0;  // guarded by mutex_: where the next place starts
};

// A spill file in a folder, opened when first asked for (the folder may not exist yet when the
// holder is built); null while it cannot be opened. An empty folder never opens one.
class LazySpillFile {
 public:
  explicit LazySpillFile(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::shared_ptr<SpillFile> get();

 private:
  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::shared_ptr<SpillFile> file_;  // guarded by mutex_
};

}  // namespace ck::core
