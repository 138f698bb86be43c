/*
 * Keeps byte strings in a nameless temporary file that disappears once its descriptor is closed.
 * store reserves a block-aligned range and returns its Place, which load reads back and release
 * gives up. Offsets only grow and are not reused; release frees disk blocks by punching holes. The
 * lock covers just the reservation, since pwrite and pread take explicit offsets and share no file
 * position.
 */
#include "core/spill_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>

namespace ck::core {

namespace {

// Places start on block boundaries, so that releasing one frees whole blocks of the file.
constexpr std::uint64_t kBlock = 4096;

// Rounds up: 1 and 4096 give 4096, 4097 gives 8192, and 0 stays 0.
std::uint64_t whole_blocks(std::size_t size) {
  return (static_cast<std::uint64_t>(size) + kBlock - 1) / kBlock * kBlock;
}

}  // namespace

std::shared_ptr<SpillFile> SpillFile::open_in(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files on this file system: a named one, unlinked at once.
    std::string name = (folder / ".spill-XXXXXX").string();
    // mkostemp writes the chosen name into the string, so unlink removes the right file.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  return std::shared_ptr<SpillFile>(new SpillFile(fd));
}

SpillFile::~SpillFile() { ::close(fd_); }

std::optional<SpillFile::Place> SpillFile::store(std::string_view bytes) {
  std::uint64_t offset;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    offset = end_;
    end_ += whole_blocks(bytes.size());
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The range is already reserved, so whatever was written to it is released.
      release(Place{offset, bytes.size()});
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  return Place{offset, bytes.size()};
}

std::string SpillFile::load(const Place& place) const {
  std::string bytes(place.size, '\0');
  std::size_t read = 0;
  while (read < place.size) {
    const ssize_t n = ::pread(fd_, bytes.data() + read, place.size - read,
                              static_cast<off_t>(place.offset + read));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the whole place was read.
    if (n <= 0) throw std::runtime_error("spill file: cannot read back stored bytes");
    read += static_cast<std::size_t>(n);
  }
  return bytes;
}

void SpillFile::release(const Place& place) {
  // An empty place owns no blocks, and its offset may belong to the next one stored.
  if (place.size == 0) return;
  // Failing to punch a hole (a file system without it) only leaves the space in use.
  ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(place.offset),
              static_cast<off_t>(whole_blocks(place.size)));
}

std::uint64_t SpillFile::allocated_bytes() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::shared_ptr<SpillFile> LazySpillFile::get() {
  if (folder_.empty()) return nullptr;
  std::lock_guard<std::mutex> guard(mutex_);
  // A failed open leaves file_ null, so the next call tries again.
  if (!file_) file_ = SpillFile::open_in(folder_);
  return file_;
}

}  // namespace ck::core
