#pragma once
// A derived full-text cache of the passages of the user's documents (SQLite FTS5, BM25). The
// documents stay the authority: a damaged or foreign index file is thrown away and rebuilt empty,
// and callers re-add what is missing or stale.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ck::evidence {

struct DocumentKey {
  std::string pool;  // "demo" | "custom" | "zotero"
  std::string file;
  auto operator<=>(const DocumentKey&) const = default;
};

struct Hit {
  DocumentKey doc;
  int page;          // from 1
  std::string text;  // the passage as split_passages made it
  double bm25;       // relevance, larger is better (SQLite's bm25() negated); 0 < bm25
};

struct DocumentText {
  DocumentKey key;
  std::string version;  // anything that changes when the document does (size, mtime, hash)
  std::vector<std::string> page_texts;
};

class PassageIndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thread-safe: every call takes the index's mutex (one connection).
class PassageIndex {
 public:
  PassageIndex();
  explicit PassageIndex(const std::filesystem::path& path);
  ~PassageIndex();
  PassageIndex(const PassageIndex&) = delete;
  PassageIndex& operator=(const PassageIndex&) = delete;

  // Opens or creates the index file (and its folder). A file that fails SQLite's quick check,
  // lacks this index's schema row or holds another version of it is deleted with its journal
  // files and created anew, as is one found damaged by a later call. Throws PassageIndexError
  // when even a new file cannot be made. Calls on an index never opened throw std::logic_error.
  void open(const std::filesystem::path& path);
  // Whether the last open (or a later call) found the file unusable and started it over.
  bool was_rebuilt() const;

  bool is_current(const DocumentKey& doc, std::string_view version);
  std::optional<std::string> version_of(const DocumentKey& doc);

  // Replaces the document's passages and version, in one transaction.
  void put(const DocumentKey& doc, std::string_view version,
           const std::vector<std::string>& page_texts);
  // Many documents in one transaction: the fast way to fill an index.
  void put_many(const std::vector<DocumentText>& documents);
  void remove(const DocumentKey& doc);
  // Drops every document of the pool whose file is not in `files`.
  void retain_only(std::string_view pool, const std::set<std::string>& files);

  // The passages sharing most with the claim's folded terms, best first (ties by storage order),
  // at most `limit`. `within` restricts the search to those documents (nullptr: all; empty:
  // none); scores are always those of the whole index. Searching all documents ranks only the
  // passages that hold one of the claim's rarer terms (those in at most max(0.5 %, 500) of the
  // passages, and always the two rarest); the commoner terms still count in their scores.
  std::vector<Hit> search(std::u32string_view claim, const std::vector<DocumentKey>* within,
                          std::size_t limit);

  std::size_t document_count();
  std::size_t passage_count();

  // Hands back the memory of the connection's page cache (it fills again as searches read);
  // nothing else changes. For when a burst of work is over.
  void release_memory();
  // Bytes the connection's page cache holds now.
  std::size_t cache_bytes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;  // guards impl_ and its connection
};

}  // namespace ck::evidence
