#include "libraries/custom_index.h"

#include <iostream>
#include <optional>
#include <system_error>

#include "core/json_style.h"
#include "core/paths.h"
#include "core/time_format.h"
#include "core/utf.h"
#include "libraries/messages.h"

namespace ck::libraries {

namespace fs = std::filesystem;

namespace {

std::string now_timestamp() { return core::local_iso_timestamp(core::now_unix()); }

// The first max_chars code points of UTF-8 text.
std::string utf8_prefix(const std::string& text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// The index document in the file, or nothing when it is unreadable, not strict UTF-8, starts
// with a byte-order mark, is not JSON, is not an object or has no list of entries.
std::optional<Json> parse_index_file(const fs::path& path) {
  try {
    const std::string bytes = core::read_file_bytes(path);
    if (!core::is_valid_utf8(bytes) || bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Json doc = core::parse_json(bytes);
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("entries");
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Keeps a damaged index beside itself before a save replaces it, so its entries can still be
// recovered by hand. A hard link costs nothing and leaves the file in place until the rename.
void keep_damaged_index(const fs::path& index_path) {
  const std::string stamp = core::local_compact_timestamp(core::now_unix());
  const std::string base = index_path.stem().string() + ".damaged-" + stamp;
  fs::path backup;
  std::error_code ec;
  for (int n = 1;; ++n) {
    backup = index_path.parent_path() /
             (base + (n > 1 ? "-" + std::to_string(n) : "") + index_path.extension().string());
    if (!fs::exists(fs::symlink_status(backup, ec))) break;
  }
  fs::create_hard_link(index_path, backup, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(index_path, backup, ec);
  }
  if (ec) {
    // Replacing it now would lose every entry it held.
    throw std::runtime_error(messages::kIndexBackupFailedHead + index_path.filename().string() +
                             messages::kIndexBackupFailedSeparator + ec.message());
  }
  std::cerr << messages::kIndexDamagedHead << index_path.filename().string()
            << messages::kIndexDamagedKept << backup.filename().string() << std::endl;
}

bool is_zotero_entry(const Json& entry) {
  if (!entry.is_object()) return false;
  auto it = entry.find("source_library");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == "zotero";
}

// Component-wise containment of p as written: core::path_is_within resolves p, which would
// follow the link that is to be removed.
bool lexically_within(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

}  // namespace

CustomLibrary::CustomLibrary(const runtime::Settings& settings)
    : library_dir_(settings.CUSTOM_LIBRARY_DIR),
      pdf_dir_(settings.CUSTOM_PDF_DIR),
      index_path_(settings.CUSTOM_INDEX_PATH),
      demo_pdf_dir_(settings.DEMO_PDF_DIR) {}

void CustomLibrary::ensure_custom_library_dirs() const {
  fs::create_directories(library_dir_);
  fs::create_directories(pdf_dir_);
}

int CustomLibrary::demo_pdf_count() const {
  std::error_code ec;
  fs::directory_iterator it(demo_pdf_dir_, ec);
  if (ec) return 0;
  int count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A wildcard pattern does not match hidden names.
    if (name.size() > 4 && name[0] != '.' && name.ends_with(".pdf")) ++count;
    if (ec) break;
  }
  return count;
}

Json empty_custom_index() {
  const std::string now = now_timestamp();
  Json index = Json::object();
  index["version"] = 1;
  index["created_at"] = now;
  index["updated_at"] = now;
  index["entries"] = Json::array();
  return index;
}

Json CustomLibrary::load_custom_index() const {
  ensure_custom_library_dirs();
  const fs::path& path = index_path_;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    kept_index_.reset();
    return empty_custom_index();
  }
  const std::optional<core::FileStamp> stamp = core::file_stamp(path);
  if (kept_index_ && stamp && kept_index_->stamp == *stamp) {
    std::shared_ptr<Json> kept = std::move(kept_index_->index);
    kept_index_.reset();
    // The caller is about to change the file: what was derived from this version goes, and
    // with it its share of the document. A share still held elsewhere (an audit's lookups
    // running meanwhile) keeps the document as it is, and the caller gets a copy.
    derived_ = DerivedValue{};
    if (kept.use_count() == 1) return std::move(*kept);
    return Json(*kept);
  }
  kept_index_.reset();
  if (auto doc = parse_index_file(path)) {
    if (stamp && core::file_stamp(path) == stamp) valid_version_ = stamp;
    return std::move(*doc);
  }
  return empty_custom_index();
}

void CustomLibrary::read_custom_index(const std::function<void(const Json& index)>& read) const {
  read(*current_index());
}

std::shared_ptr<const Json> CustomLibrary::current_index() const {
  ensure_custom_library_dirs();
  const fs::path& path = index_path_;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    kept_index_.reset();
    return std::make_shared<const Json>(empty_custom_index());
  }
  const std::optional<core::FileStamp> stamp = core::file_stamp(path);
  if (!kept_index_ || !stamp || kept_index_->stamp != *stamp) {
    kept_index_.reset();
    std::optional<Json> doc = parse_index_file(path);
    if (!doc) return std::make_shared<const Json>(empty_custom_index());
    // Written while it was read: good for this reader only.
    if (!stamp || core::file_stamp(path) != stamp) {
      return std::make_shared<const Json>(std::move(*doc));
    }
    valid_version_ = stamp;
    kept_index_ = KeptIndex{*stamp, std::make_shared<Json>(std::move(*doc))};
  }
  return kept_index_->index;
}

void CustomLibrary::save_custom_index(Json& index) const {
  ensure_custom_library_dirs();
  const fs::path& path = index_path_;
  index["updated_at"] = now_timestamp();
  kept_index_.reset();
  saved_exact_version_.reset();
  std::error_code ec;
  const std::optional<core::FileStamp> before = core::file_stamp(path);
  const bool known_valid = before && valid_version_ && *before == *valid_version_;
  if (!known_valid && fs::is_regular_file(path, ec) && !parse_index_file(path)) {
    keep_damaged_index(path);
  }
  fs::path tmp = path;
  tmp.replace_extension(".tmp");
  bool exact = false;
  core::write_file_atomic_in_pieces(path, tmp, [&](const core::PieceSink& sink) {
    exact = core::dump_pretty_in_pieces(index, sink);
  });
  const auto entries = index.is_object() ? index.find("entries") : index.end();
  const bool valid = index.is_object() && entries != index.end() && entries->is_array();
  const std::optional<core::FileStamp> after = core::file_stamp(path);
  valid_version_ = valid ? after : std::nullopt;
  if (valid && exact) saved_exact_version_ = after;
}

void CustomLibrary::keep_custom_index(Json&& index) const {
  const std::optional<core::FileStamp> stamp = core::file_stamp(index_path_);
  if (stamp && saved_exact_version_ && *stamp == *saved_exact_version_) {
    kept_index_ = KeptIndex{*stamp, std::make_shared<Json>(std::move(index))};
  }
  saved_exact_version_.reset();
}

Json CustomLibrary::custom_library_stats(const Json& index) const {
  const Json empty = Json::array();
  auto it = index.is_object() ? index.find("entries") : index.end();
  const Json& entries = (it != index.end() && it->is_array()) ? *it : empty;
  const int demo = demo_pdf_count();
  const auto custom = static_cast<std::int64_t>(entries.size());
  std::int64_t zotero = 0;
  for (const auto& entry : entries) zotero += is_zotero_entry(entry) ? 1 : 0;
  std::error_code ec;
  Json stats = Json::object();
  stats["demo_count"] = demo;
  stats["custom_count"] = custom;
  stats["manual_count"] = custom - zotero;
  stats["zotero_index_count"] = zotero;
  stats["total_count"] = demo + custom;
  stats["custom_index_exists"] = fs::is_regular_file(index_path_, ec);
  auto updated = index.is_object() ? index.find("updated_at") : index.end();
  stats["updated_at"] = updated != index.end() ? *updated : Json("");
  return stats;
}

Json CustomLibrary::custom_library_stats() {
  std::lock_guard<std::mutex> guard(_custom_library_lock);
  Json stats;
  read_custom_index([&](const Json& index) { stats = custom_library_stats(index); });
  return stats;
}

std::string safe_pdf_filename(std::string_view name, std::string_view digest) {
  std::u32string text = core::to_u32(name.empty() ? std::string_view("document.pdf") : name);
  if (auto slash = text.rfind(U'/'); slash != std::u32string::npos) text.erase(0, slash + 1);

  std::u32string cleaned;
  bool in_run = false;
  for (char32_t c : text) {
    const bool bad =
        c < 0x20 || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
    if (bad && !in_run) cleaned.push_back(U'_');
    if (!bad) cleaned.push_back(c);
    in_run = bad;
  }
  const auto keep = [](char32_t c) { return c != U' ' && c != U'.'; };
  std::size_t first = 0, last = cleaned.size();
  while (first < last && !keep(cleaned[first])) ++first;
  while (last > first && !keep(cleaned[last - 1])) --last;
  std::string result = core::to_utf8(std::u32string_view(cleaned).substr(first, last - first));
  if (result.empty()) result = "document.pdf";

  bool has_pdf = result.size() >= 4;
  for (std::size_t i = 0; has_pdf && i < 4; ++i) {
    char c = result[result.size() - 4 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    has_pdf = c == ".pdf"[i];
  }
  if (!has_pdf) result += ".pdf";
  return std::string(digest.substr(0, 12)) + "_" + result;
}

std::string entry_full_text(const Json& entry) {
  if (!entry.is_object()) return "";
  if (auto it = entry.find("text"); it != entry.end() && it->is_string())
    return it->get<std::string>();
  std::string out;
  auto pages = entry.find("pages");
  if (pages == entry.end() || !pages->is_array()) return out;
  bool first = true;
  for (const auto& page : *pages) {
    if (!first) out.push_back('\n');
    out += json_text(page);
    first = false;
  }
  return out;
}

std::string heading_text_of_pages(const Json& pages, std::size_t max_chars) {
  if (!pages.is_array() || pages.empty()) return "";
  return utf8_prefix(json_text(pages.front()), max_chars);
}

std::string entry_heading_text(const Json& entry, std::size_t max_chars) {
  if (!entry.is_object()) return "";
  auto pages = entry.find("pages");
  return pages == entry.end() ? std::string() : heading_text_of_pages(*pages, max_chars);
}

bool CustomLibrary::remove_stored_pdf(const fs::path& path) const {
  std::error_code ec;
  const fs::path root = core::resolve_path(pdf_dir_);
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  // The directory entry itself (a link is not followed) and what it leads to must both be
  // inside the folder, and the latter must be a regular file.
  const fs::path self = core::resolve_path(path.parent_path()) / name;
  if (!lexically_within(self, root) || self == root) return false;
  const fs::path target = core::resolve_path(path);
  if (!core::path_is_within(target, root) || !fs::is_regular_file(target, ec)) return false;
  return fs::remove(self, ec) && !ec;
}

Json CustomLibrary::reset_custom_library() {
  std::lock_guard<std::mutex> guard(_custom_library_lock);
  ensure_custom_library_dirs();
  const Json current = load_custom_index();
  Json index = empty_custom_index();
  for (const auto& entry : current["entries"]) {
    if (is_zotero_entry(entry)) index["entries"].push_back(entry);
  }
  std::error_code ec;
  std::vector<fs::path> listed;
  for (fs::directory_iterator it(pdf_dir_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    listed.push_back(it->path());
  }
  // The index on disk names these copies until the new one is saved; deleting them first
  // would leave it pointing at missing files if the save failed or the process died.
  save_custom_index(index);
  for (const auto& path : listed) remove_stored_pdf(path);
  Json stats = custom_library_stats(index);
  keep_custom_index(std::move(index));
  return stats;
}

std::optional<double> CustomLibrary::index_mtime() const {
  try {
    return core::mtime_seconds(index_path_);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<const void> CustomLibrary::derived_slot(
    const std::optional<double>& version,
    const std::function<std::shared_ptr<const void>(const std::shared_ptr<const Json>& index)>&
        build) {
  std::lock_guard<std::mutex> guard(_custom_library_lock);
  if (derived_.version == version) return derived_.value;
  // The value of an older version, and the older document it may share, go before the new one
  // is built, so that the two are never held together here.
  derived_ = DerivedValue{};
  std::shared_ptr<const void> value = build(current_index());
  derived_ = DerivedValue{version, std::move(value)};
  return derived_.value;
}

}  // namespace ck::libraries
