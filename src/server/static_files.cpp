#include "server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/paths.h"
#include "server/http_framing.h"
#include "server/messages.h"

namespace ck::server {

namespace fs = std::filesystem;

namespace {

// Which version of a file a stat call saw. The change time moves with every rename, link,
// unlink and permission change of the file, so a file keeps its version only while it stays
// what the full check found.
struct FileVersion {
  core::FileStamp stamp;
  std::int64_t ctime_ns = 0;
  bool single_link = false;
  bool operator==(const FileVersion&) const = default;
};

FileVersion version_of(const struct stat& st) {
  return FileVersion{
      core::FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec},
      std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec, st.st_nlink == 1};
}

struct FileBytes {
  std::string bytes;
  FileVersion version;  // as the open file was before it was read
  // Whether the version tells this content from any later one: file times come from a coarse
  // clock (a few milliseconds, a second on some file systems), so a file changed within that
  // tick of the read could change again under the same times.
  bool settled = false;
};

// A little more than the coarsest tick of the file systems the interface may live on.
constexpr std::int64_t kSettledNs = 1'100'000'000;

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The whole file and the version it was read from; throws std::system_error (errno kept) when it
// cannot be read.
FileBytes read_file(const fs::path& file) {
  const std::int64_t started = now_ns();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
  const auto fail = [&] {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), file.string());
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail();
  FileBytes out{std::string(static_cast<std::size_t>(st.st_size), '\0'), version_of(st)};
  std::size_t done = 0;
  for (;;) {
    if (done == out.bytes.size()) out.bytes.resize(done + 4096);  // grown since the fstat
    const ssize_t n = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.bytes.resize(done);
  out.settled = out.version.stamp.mtime_ns < started - kSettledNs &&
                out.version.ctime_ns < started - kSettledNs;
  return out;
}

// Components compared one by one, as core::path_is_within does, on paths already resolved.
bool resolved_within(const fs::path& path, const fs::path& root) {
  auto pi = path.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (pi == path.end() || *pi != *ri) return false;
  }
  return true;
}

// The library folder and the program sit under the resource root in the packaged layout; the
// decision is made on resolved paths so that case, "..", encodings and links change nothing.
bool is_private(const fs::path& file, const std::vector<fs::path>& private_paths) {
  for (const fs::path& hidden : private_paths) {
    if (hidden.empty()) continue;
    if (resolved_within(file, core::resolve_path(hidden))) return true;
    std::error_code ec;
    if (fs::equivalent(file, hidden, ec)) return true;  // a hard link to the program
  }
  return false;
}

// The files served lately, so that a request for one of them costs one stat instead of
// resolving the path and reading the file. An entry answers only while the request path still
// leads to the same version of the same file (device, inode, size, modification and change
// time): writing, replacing, renaming, linking or locking the file, or pointing a link of the
// path at another file, sends the request through the full check again. Kept are only files
// the full check served, whose times have settled (FileBytes) and that have a single link, so
// that the file the path leads to is the one the full check resolved.
class ServedFiles {
 public:
  struct Entry {
    FileVersion version;
    std::string content_type;
    std::string bytes;
  };

  static ServedFiles& instance() {
    static ServedFiles files;
    return files;
  }

  std::shared_ptr<const Entry> find(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }

  void keep(const std::string& key, std::shared_ptr<const Entry> entry) {
    if (!entry->version.single_link || entry->bytes.size() > kMaxFileBytes) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      bytes_ -= it->second->bytes.size();
      it->second = std::move(entry);
      bytes_ += it->second->bytes.size();
      return;
    }
    // The oldest entries go first; the interface is a few dozen small files, so in practice
    // nothing is dropped.
    while (!order_.empty() &&
           (entries_.size() >= kMaxEntries || bytes_ + entry->bytes.size() > kMaxBytes)) {
      auto oldest = entries_.find(order_.front());
      if (oldest != entries_.end()) {
        bytes_ -= oldest->second->bytes.size();
        entries_.erase(oldest);
      }
      order_.pop_front();
    }
    bytes_ += entry->bytes.size();
    entries_.emplace(key, std::move(entry));
    order_.push_back(key);
  }

 private:
  static constexpr std::size_t kMaxFileBytes = 1 << 20;
  static constexpr std::size_t kMaxBytes = 16 << 20;
  static constexpr std::size_t kMaxEntries = 512;

  std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;
  std::deque<std::string> order_;  // keys in the order they were first kept
  std::size_t bytes_ = 0;
};

// Everything an answer depends on besides the file system: the root, the private paths and
// the request path as given.
std::string cache_key(const fs::path& root, const std::vector<fs::path>& private_paths,
                      const std::string& relative) {
  std::string key = root.native();
  for (const fs::path& hidden : private_paths) {
    key.push_back('\0');
    key += hidden.native();
  }
  key += '\n';
  key += relative;
  return key;
}

core::Response ok_response(const ServedFiles::Entry& entry) {
  core::Response response;
  response.status = 200;
  response.content_type = entry.content_type;
  response.body = entry.bytes;
  return response;
}

}  // namespace

core::Response serve_static_file(const fs::path& root, const std::string& path,
                                 const std::vector<fs::path>& private_paths) {
  const std::string_view wanted = path == "/" ? std::string_view("/index.html") : path;
  // A NUL byte cannot name a file; the system calls would cut the name short.
  if (wanted.find('\0') != std::string::npos) {
    return error_response(404, messages::kFileNotFound, messages::kFileNotFoundDetail);
  }
  const std::size_t first = wanted.find_first_not_of('/');
  const std::string relative(first == std::string::npos ? "" : wanted.substr(first));

  const std::string key = cache_key(root, private_paths, relative);
  ServedFiles& served = ServedFiles::instance();
  if (std::shared_ptr<const ServedFiles::Entry> entry = served.find(key)) {
    // The system follows the path as the full check resolves it: ".." after a link included.
    std::string joined = root.native();
    joined += '/';
    joined += relative;
    struct stat st {};
    if (::stat(joined.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        version_of(st) == entry->version) {
      return ok_response(*entry);
    }
  }

  const core::Response not_found =
      error_response(404, messages::kFileNotFound, messages::kFileNotFoundDetail);
  const fs::path base = core::resolve_path(root);
  fs::path file;
  try {
    file = core::resolve_path(base / fs::path(relative));
  } catch (const fs::filesystem_error& e) {
    // A component longer than the system allows, or a ring of links, names no file at all.
    if (e.code() == std::errc::filename_too_long ||
        e.code() == std::errc::too_many_symbolic_link_levels) {
      return not_found;
    }
    throw;
  }
  if (!resolved_within(file, base)) {
    return error_response(403, messages::kAccessDenied, messages::kOutsideProjectDetail);
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return not_found;
  if (is_private(file, private_paths)) return not_found;

  FileBytes read;
  try {
    read = read_file(file);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::permission_denied) {
      return error_response(403, messages::kAccessDenied, messages::kNoReadPermissionDetail);
    }
    throw;
  }
  auto entry = std::make_shared<ServedFiles::Entry>();
  entry->version = read.version;
  entry->content_type = mime_for(file);
  entry->bytes = std::move(read.bytes);
  core::Response response = ok_response(*entry);
  if (read.settled) served.keep(key, std::move(entry));
  return response;
}

}  // namespace ck::server
