#pragma once
// The passage index kept beside the custom library, and what it was last brought up to date
// with. The library files stay the authority: the index is rebuilt from them when it is missing,
// damaged or behind, and nothing specified ever waits for it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json_style.h"
#include "core/paths.h"
#include "evidence/passage_index.h"

namespace ck::evidence {

struct EvidenceLibraryPaths {
  std::filesystem::path demo_pdf_dir;
  std::filesystem::path custom_library_dir;
  std::filesystem::path custom_pdf_dir;
  std::filesystem::path custom_index_path;
};

// The document key of a custom library entry: the stored copy's name for a manual entry, the
// entry id for a Zotero quick-index entry.
DocumentKey library_entry_key(const core::Json& entry);

// The page texts a custom library entry stores (a page that is not text reads as empty).
std::vector<std::string> page_texts_of(const core::Json& entry);

// A file's version for the passage index: its size and modification time; empty when missing.
std::string file_version(const std::filesystem::path& file);

class EvidenceLibrary {
 public:
  explicit EvidenceLibrary(EvidenceLibraryPaths paths);
  EvidenceLibrary(const EvidenceLibrary&) = delete;
  EvidenceLibrary& operator=(const EvidenceLibrary&) = delete;

  const EvidenceLibraryPaths& paths() const { return paths_; }

  // The index, opened (or rebuilt) on first use; nullptr when no index file can be made.
  PassageIndex* index();

  // Indexes documents added or changed since the last run and drops removed ones: the demo
  // PDFs and the custom library's entries. Reads the index file without the library lock
  // (saves replace it whole); an unchanged file is not read again. Never throws.
  void sync();

  // How the library's index document is read: the reader calls its argument with the document
  // (taking whatever lock the library wants). Without one, sync parses the index file itself.
  using LibraryIndexReader =
      std::function<void(const std::function<void(const core::Json& index)>& read)>;
  void read_library_index_with(LibraryIndexReader reader);

  // Indexes entries just saved to the library (pages as stored). Never throws.
  void index_entries(const std::vector<core::Json>& entries);

  // The library entry behind a document key, when the last sync found one and the library
  // still has it; of its pages only the first is kept.
  std::shared_ptr<const core::Json> entry(const DocumentKey& key);

  // Hands back the memory the index's page cache took, when the index is open (it is not
  // opened for this).
  void release_memory();

 private:
  void sync_demo();
  void sync_custom();
  // Calls read with the library's index document (through the reader when there is one).
  void read_index(const std::function<void(const core::Json& index)>& read);

  static constexpr std::size_t kSyncBatchBytes = 2 << 20;  // page text indexed at once
  static constexpr std::size_t kCachedEntries = 512;

  EvidenceLibraryPaths paths_;
  std::mutex mutex_;  // guards everything below; taken after no other lock of ours (the
                      // library's lock is taken inside it, by the index reader)
  std::unique_ptr<PassageIndex> index_;
  bool open_failed_ = false;
  std::optional<core::FileStamp> index_stamp_;
  LibraryIndexReader index_reader_;
  // Without a reader: the index file as parsed for its version.
  std::unique_ptr<core::Json> parsed_;
  std::optional<core::FileStamp> parsed_stamp_;
  // Where each document's entry stood in the index at the last sync, and the entries looked up
  // since (most audits use a few of a large library).
  std::unordered_map<std::string, std::size_t> positions_;
  std::unordered_map<std::string, std::shared_ptr<const core::Json>> entries_;
};

}  // namespace ck::evidence
