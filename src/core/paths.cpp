#include "core/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <system_error>

namespace ck::core {

namespace fs = std::filesystem;

fs::path resolve_path(const fs::path& p) {
  fs::path r = fs::weakly_canonical(fs::absolute(p)).lexically_normal();
  // "dir/" and "dir" are the same place; drop the empty last component.
  if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
  return r;
}

bool path_is_within(const fs::path& p, const fs::path& root) {
  const fs::path rp = resolve_path(p), rr = resolve_path(root);
  auto pi = rp.begin();
  for (auto ri = rr.begin(); ri != rr.end(); ++ri, ++pi) {
    if (pi == rp.end() || *pi != *ri) return false;
  }
  return true;
}

std::optional<FileStamp> file_stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

double mtime_seconds(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    throw fs::filesystem_error("stat", p, std::error_code(errno, std::generic_category()));
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::string read_file_bytes(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), p.string());
  std::string out;
  // Sized once, so a large file is never held twice while the buffer grows.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), p.string());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Writes all of bytes to fd; false with errno set when a write fails.
bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sync_folder_of(const fs::path& target) {
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Writes the pieces to tmp_path and renames it over target; durable waits for the disk before
// the rename and after it. A failure leaves the target as it was and removes the temporary file.
void write_pieces_and_rename(const fs::path& target, const fs::path& tmp_path,
                             const std::function<void(const PieceSink&)>& produce, bool durable) {
  const auto fail = [&](int err, const fs::path& what) {
    ::unlink(tmp_path.c_str());
    throw std::system_error(err, std::generic_category(), what.string());
  };
  int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), tmp_path.string());
  try {
    off_t written = 0;
    produce([&](std::string_view piece) {
      if (!write_all(fd, piece)) throw std::system_error(errno, std::generic_category());
      // A large file goes to the disk while the rest of it is produced, not all at the fsync.
      if (durable) ::sync_file_range(fd, written, piece.size(), SYNC_FILE_RANGE_WRITE);
      written += static_cast<off_t>(piece.size());
    });
  } catch (const std::system_error& e) {
    ::close(fd);
    fail(e.code().value(), tmp_path);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp_path.c_str());
    throw;
  }
  if (durable) {
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      fail(err, tmp_path);
    }
  } else {
    // Start writing back now, so that the later sync finds little left to do.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  if (::close(fd) != 0) fail(errno, tmp_path);
  if (::rename(tmp_path.c_str(), target.c_str()) != 0) fail(errno, target);
  if (durable) sync_folder_of(target);
}

fs::path unique_tmp_path(const fs::path& target) {
  // A name of its own per call, so two writers of one target never share a temporary file.
  static std::atomic<unsigned long> counter{0};
  fs::path tmp = target;
  tmp += "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
  return tmp;
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view bytes, const fs::path& tmp_path) {
  write_pieces_and_rename(
      target, tmp_path, [&](const PieceSink& sink) { sink(bytes); }, true);
}

void write_file_atomic_in_pieces(const fs::path& target, const fs::path& tmp_path,
                                 const std::function<void(const PieceSink&)>& produce) {
  write_pieces_and_rename(target, tmp_path, produce, true);
}

void write_file_replacing(const fs::path& target, std::string_view bytes) {
  write_pieces_and_rename(
      target, unique_tmp_path(target), [&](const PieceSink& sink) { sink(bytes); }, false);
}

void sync_file_system(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(err, std::generic_category(), path.string());
}

void write_file_atomic(const fs::path& target, std::string_view bytes) {
  write_file_atomic(target, bytes, unique_tmp_path(target));
}

namespace {

std::string_view last_component(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Position of the extension's dot, or npos when the name has none.
std::size_t extension_dot(std::string_view component) {
  auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size())
    return std::string_view::npos;
  return dot;
}

}  // namespace

std::string file_stem(std::string_view name) {
  auto c = last_component(name);
  auto dot = extension_dot(c);
  return std::string(dot == std::string_view::npos ? c : c.substr(0, dot));
}

std::string file_extension(std::string_view name) {
  auto c = last_component(name);
  auto dot = extension_dot(c);
  return dot == std::string_view::npos ? std::string() : std::string(c.substr(dot));
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  passwd entry{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir);
  return fs::path("/");
}

}  // namespace ck::core
