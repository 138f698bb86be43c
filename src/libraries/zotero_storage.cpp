#include "libraries/zotero_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extraction/keys.h"
#include "libraries/zotero.h"

namespace ck::libraries {

namespace fs = std::filesystem;

namespace {

// Whole seconds plus nanoseconds, as file times are read everywhere in the system.
double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class DirReader {
 public:
  explicit DirReader(int fd) : dir_(fd >= 0 ? fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir_) close(fd);
  }
  ~DirReader() {
    if (dir_) closedir(dir_);
  }
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return dirfd(dir_); }
  // The next entry other than "." and "..", or null at the end (or on a read error).
  const dirent* next() {
    while (const dirent* e = readdir(dir_)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") return e;
    }
    return nullptr;
  }

 private:
  DIR* dir_;
};

bool is_directory_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int open_dir(const fs::path& p) { return open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A folder that is not a symbolic link, from the entry type where the file system gives one.
bool is_real_directory(int dir_fd, const dirent& e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A regular file, following a symbolic link.
bool is_regular_entry(int dir_fd, const dirent& e) {
  if (e.d_type == DT_REG) return true;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return fstatat(dir_fd, e.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

using PdfVisitor = std::function<void(const fs::path& dir, int dir_fd, const dirent& entry)>;

// Every entry named "*.pdf" (case-sensitive) below a folder: the folder's own entries in
// listing order, then each sub-folder in listing order. Linked folders are not descended and
// folders that cannot be listed are skipped.
void walk_pdf_entries(int fd, const fs::path& dir, const PdfVisitor& visit) {
  DirReader reader(fd);
  if (!reader.ok()) return;
  std::vector<std::string> subdirs;
  while (const dirent* e = reader.next()) {
    const std::string_view name = e->d_name;
    if (name.ends_with(".pdf")) visit(dir, reader.fd(), *e);
    if (is_real_directory(reader.fd(), *e)) subdirs.emplace_back(name);
  }
  for (const std::string& sub : subdirs) {
    const int child =
        openat(reader.fd(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) walk_pdf_entries(child, dir / sub, visit);
  }
}

void walk_storage(const fs::path& storage, const PdfVisitor& visit) {
  if (!is_directory_followed(storage)) return;
  walk_pdf_entries(open_dir(storage), storage, visit);
}

// An item guessed from the file's name alone; its key is the attachment folder's name.
ZoteroItemPtr storage_scan_item(const fs::path& pdf) {
  ZoteroFileNameInfo info = parse_zotero_pdf_filename(pdf);
  ZoteroItem item;
  item.key = pdf.parent_path().filename().string();
  item.title = std::move(info.title);
  item.year = std::move(info.year);
  item.authors = std::move(info.authors);
  item.last_names = std::move(info.last_names);
  item.pdf_path = pdf;
  item.pdf_count = 1;
  item.identity = extraction::_norm(item.title + " " + item.year + " " + item.authors + " " +
                                    item.key + " " + pdf.filename().string());
  item.title_norm = extraction::_norm(item.title);
  item.from_storage_scan = true;
  return make_zotero_item(std::move(item));
}

}  // namespace

std::optional<double> modification_time(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return seconds_of(st.st_mtim);
}

bool is_regular_file_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t count_storage_pdfs(const fs::path& storage) {
  std::int64_t n = 0;
  walk_storage(storage, [&](const fs::path&, int, const dirent&) { ++n; });
  return n;
}

std::optional<double> newest_storage_folder_time(const fs::path& storage) {
  DirReader reader(open_dir(storage));
  if (!reader.ok()) return std::nullopt;
  std::optional<double> newest;
  while (const dirent* e = reader.next()) {
    if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (fstatat(reader.fd(), e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    const double t = seconds_of(st.st_mtim);
    if (!newest || t > *newest) newest = t;
  }
  return newest;
}

std::vector<ZoteroItemPtr> scan_zotero_storage_entries(const fs::path& data_dir) {
  std::vector<ZoteroItemPtr> items;
  walk_storage(data_dir / "storage", [&](const fs::path& dir, int dir_fd, const dirent& e) {
    if (is_regular_entry(dir_fd, e)) items.push_back(storage_scan_item(dir / e.d_name));
  });
  return items;
}

}  // namespace ck::libraries
