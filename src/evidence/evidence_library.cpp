#include "evidence/evidence_library.h"

#include <iostream>
#include <set>
#include <system_error>

#include "intake/pdf_text.h"

namespace ck::evidence {

namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr const char* kIndexFileName = "passage_index.sqlite";

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::vector<std::string> page_texts_of(const Json& entry) {
  std::vector<std::string> pages;
  auto it = entry.find("pages");
  if (it == entry.end() || !it->is_array()) return pages;
  for (const Json& page : *it) pages.push_back(page.is_string() ? page.get<std::string>() : "");
  return pages;
}

std::string file_version(const fs::path& file) {
  const std::optional<core::FileStamp> stamp = core::file_stamp(file);
  if (!stamp) return "";
  return std::to_string(stamp->size) + ":" + std::to_string(stamp->mtime_ns);
}

DocumentKey library_entry_key(const Json& entry) {
  if (text_of(entry, "source_library") == "zotero")
    return {"zotero", "index:" + text_of(entry, "id")};
  return {"custom", text_of(entry, "stored_name")};
}

EvidenceLibrary::EvidenceLibrary(EvidenceLibraryPaths paths) : paths_(std::move(paths)) {}

PassageIndex* EvidenceLibrary::index() {
  std::lock_guard lock(mutex_);
  if (!index_ && !open_failed_) {
    auto index = std::make_unique<PassageIndex>();
    try {
      index->open(paths_.custom_library_dir / kIndexFileName);
      index_ = std::move(index);
    } catch (const std::exception& e) {
      std::cerr << "passage index: " << e.what() << std::endl;
      open_failed_ = true;
    }
  }
  return index_.get();
}

void EvidenceLibrary::release_memory() {
  std::lock_guard lock(mutex_);
  if (index_) index_->release_memory();
}

void EvidenceLibrary::sync() {
  PassageIndex* const idx = index();
  if (!idx) return;
  std::lock_guard lock(mutex_);
  try {
    sync_demo();
    sync_custom();
  } catch (const std::exception& e) {
    std::cerr << "passage index: " << e.what() << std::endl;
    index_stamp_.reset();
  }
}

void EvidenceLibrary::sync_demo() {
  std::vector<DocumentText> changed;
  std::set<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(paths_.demo_pdf_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || it->path().extension() != ".pdf") continue;
    const DocumentKey key{"demo", name};
    files.insert(name);
    const std::string version = file_version(it->path());
    if (index_->is_current(key, version)) continue;
    std::vector<std::string> pages;
    try {
      pages = intake::read_pdf_text(it->path())->pages;
    } catch (const std::exception&) {
      // A demo PDF that cannot be read is indexed without passages.
    }
    changed.push_back({key, version, std::move(pages)});
  }
  index_->retain_only("demo", files);
  if (!changed.empty()) index_->put_many(changed);
}

namespace {

// The index document's list of entries; null when the document has none.
const Json* entries_of(const Json& index) {
  if (!index.is_object()) return nullptr;
  const auto found = index.find("entries");
  return found != index.end() && found->is_array() ? &*found : nullptr;
}

// The entry as kept for the life of the index version: the pages after the first (the heading
// the candidates show) are most of an entry's size and are read from the passage index instead.
Json without_later_pages(const Json& entry) {
  Json kept = entry;
  auto pages = kept.find("pages");
  if (pages != kept.end() && pages->is_array() && pages->size() > 1) {
    pages->erase(pages->begin() + 1, pages->end());
  }
  return kept;
}

}  // namespace

void EvidenceLibrary::sync_custom() {
  const std::optional<core::FileStamp> stamp = core::file_stamp(paths_.custom_index_path);
  if (stamp && index_stamp_ && *stamp == *index_stamp_) return;
  struct Behind {
    DocumentKey key;
    std::string version;
    std::size_t position;
  };
  std::vector<Behind> behind;
  std::set<std::string> custom_files;
  entries_.clear();
  positions_.clear();
  // What the index lacks is only noted here: the library's lock is held while its document is
  // read, and adds and lookups must not wait for the indexing.
  read_index([&](const Json& index) {
    const Json* const entries = entries_of(index);
    if (!entries) return;
    for (std::size_t pos = 0; pos < entries->size(); ++pos) {
      const Json& entry = (*entries)[pos];
      if (!entry.is_object()) continue;
      DocumentKey key = library_entry_key(entry);
      if (key.file.empty() || key.file == "index:") continue;
      if (key.pool != "zotero") custom_files.insert(key.file);
      positions_[key.pool + "/" + key.file] = pos;
      std::string version = text_of(entry, "sha256");
      if (!index_->is_current(key, version)) behind.push_back({std::move(key), version, pos});
    }
  });
  // Then indexed in batches, each one's pages copied under the lock and indexed after it: the
  // first sync of a large library would otherwise hold every page, and everything the index
  // derives from them, at once. An entry changed or gone meanwhile waits for the next sync.
  for (std::size_t next = 0; next < behind.size();) {
    std::vector<DocumentText> batch;
    read_index([&](const Json& index) {
      const Json* const entries = entries_of(index);
      if (!entries) {
        next = behind.size();
        return;
      }
      std::size_t bytes = 0;
      for (; next < behind.size() && bytes < kSyncBatchBytes; ++next) {
        const Behind& doc = behind[next];
        if (doc.position >= entries->size()) continue;
        const Json& entry = (*entries)[doc.position];
        if (!entry.is_object() || library_entry_key(entry) != doc.key ||
            text_of(entry, "sha256") != doc.version) {
          continue;
        }
        batch.push_back({doc.key, doc.version, page_texts_of(entry)});
        for (const std::string& page : batch.back().page_texts) bytes += page.size();
      }
    });
    if (!batch.empty()) index_->put_many(batch);
  }
  index_->retain_only("custom", custom_files);
  index_stamp_ = stamp;
}

void EvidenceLibrary::read_index(const std::function<void(const Json& index)>& read) {
  if (index_reader_) {
    // The library's own parsed document: no second copy of a large index.
    index_reader_(read);
    return;
  }
  // Parsed once per version of the file.
  const std::optional<core::FileStamp> stamp = core::file_stamp(paths_.custom_index_path);
  if (!parsed_ || parsed_stamp_ != stamp) {
    parsed_ = std::make_unique<Json>(Json::object());
    if (stamp) {
      try {
        *parsed_ = core::parse_json(core::read_file_bytes(paths_.custom_index_path));
      } catch (const std::exception&) {
        *parsed_ = Json::object();  // a damaged index names no documents
      }
    }
    parsed_stamp_ = stamp;
  }
  read(*parsed_);
}

void EvidenceLibrary::read_library_index_with(LibraryIndexReader reader) {
  std::lock_guard lock(mutex_);
  index_reader_ = std::move(reader);
}

void EvidenceLibrary::index_entries(const std::vector<Json>& entries) {
  PassageIndex* const idx = index();
  if (!idx) return;
  try {
    std::vector<DocumentText> docs;
    for (const Json& entry : entries) {
      const DocumentKey key = library_entry_key(entry);
      if (key.file.empty()) continue;
      std::string version = text_of(entry, "sha256");
      if (idx->is_current(key, version)) continue;  // an audit got there first
      docs.push_back({key, std::move(version), page_texts_of(entry)});
    }
    if (!docs.empty()) idx->put_many(docs);
  } catch (const std::exception& e) {
    std::cerr << "passage index: " << e.what() << std::endl;
  }
}

std::shared_ptr<const Json> EvidenceLibrary::entry(const DocumentKey& key) {
  std::lock_guard lock(mutex_);
  const std::string id = key.pool + "/" + key.file;
  if (auto cached = entries_.find(id); cached != entries_.end()) return cached->second;
  auto position = positions_.find(id);
  if (position == positions_.end()) return nullptr;
  std::shared_ptr<const Json> found;
  read_index([&](const Json& index) {
    const Json* const entries = entries_of(index);
    if (!entries) return;
    const auto is_it = [&](const Json& entry) {
      return entry.is_object() && library_entry_key(entry) == key;
    };
    const Json* hit = nullptr;
    if (position->second < entries->size() && is_it((*entries)[position->second])) {
      hit = &(*entries)[position->second];
    } else {
      // The index was saved since the last sync: look for the entry where it is now.
      for (const Json& entry : *entries) {
        if (is_it(entry)) {
          hit = &entry;
          break;
        }
      }
    }
    if (hit) found = std::make_shared<const Json>(without_later_pages(*hit));
  });
  if (entries_.size() >= kCachedEntries) entries_.clear();
  entries_[id] = found;
  return found;
}

}  // namespace ck::evidence
