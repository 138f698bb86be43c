#pragma once
// The custom library: its folders, the index file custom_index.json (CustomIndex with manual
// and Zotero LibraryEntry records), its statistics, the names of stored PDF copies, and reset.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_style.h"
#include "core/paths.h"
#include "runtime/settings.h"

namespace ck::libraries {

using core::Json;

// {"version": 1, "created_at": now, "updated_at": now, "entries": []}
Json empty_custom_index();

// The custom library of one program run: its folders and index file, the lock that serialises
// every read-modify-write of the index, and what is cached beside the index under that lock.
class CustomLibrary {
 public:
  // The folders come from CUSTOM_LIBRARY_DIR, CUSTOM_PDF_DIR, CUSTOM_INDEX_PATH and
  // DEMO_PDF_DIR (whose PDFs the statistics count).
  explicit CustomLibrary(const runtime::Settings& settings);
  CustomLibrary(const CustomLibrary&) = delete;
  CustomLibrary& operator=(const CustomLibrary&) = delete;

  const std::filesystem::path& pdf_dir() const { return pdf_dir_; }
  const std::filesystem::path& index_path() const { return index_path_; }

  // Not re-entrant: a holder passes its index object instead of loading again. Inside it only
  // the job table lock and the PDF cache lock may be taken.
  std::mutex _custom_library_lock;

  // Creates CUSTOM_LIBRARY_DIR and CUSTOM_PDF_DIR with their parents; failures propagate.
  void ensure_custom_library_dirs() const;

  // Entries directly in DEMO_PDF_DIR named "*.pdf" (case-sensitive, hidden names excluded).
  int demo_pdf_count() const;

  // The index file as it is, or a fresh empty index when it is missing, unreadable or not a
  // valid index document. Creates the folders. Takes no lock; callers hold
  // _custom_library_lock (the document kept for the file's version is handed over, not copied,
  // and is gone until keep_custom_index gives one back).
  Json load_custom_index() const;

  // Calls read with the index file's document (as load_custom_index) without copying it, and
  // keeps a document parsed here for the next reader of the same version of the file. Takes no
  // lock; callers hold _custom_library_lock.
  void read_custom_index(const std::function<void(const Json& index)>& read) const;

  // Stamps updated_at and replaces the file durably (custom_index.tmp, fsync, rename, folder
  // sync), writing it in pieces. A file on disk that is not a valid index is first kept as
  // custom_index.damaged-<time stamp>.json (one line on stderr). Takes no lock.
  void save_custom_index(Json& index) const;

  // Keeps the document that the last save_custom_index wrote as the parsed form of the file, so
  // that the next load or read need not parse it; nothing is kept when the file changed since
  // or its text would not read back as this document.
  void keep_custom_index(Json&& index) const;

  // LibraryStats of the file, loaded under _custom_library_lock.
  Json custom_library_stats();
  // LibraryStats of an index the caller holds (the caller holds the lock; none is taken).
  Json custom_library_stats(const Json& index) const;

  // Drops the manual entries and every stored copy, keeps the Zotero entries, saves a new
  // index and returns its LibraryStats. Holds _custom_library_lock for the whole run.
  Json reset_custom_library();

  // Deletes path when it lies in the resolved CUSTOM_PDF_DIR and resolves (links followed) to
  // a regular file inside it. A symbolic link is removed itself, never its target. Failures
  // are ignored; returns whether something was removed.
  bool remove_stored_pdf(const std::filesystem::path& path) const;

  // Modification time of the index file in seconds, or nothing when it cannot be read.
  std::optional<double> index_mtime() const;

  // What a higher layer derives from one version of the index file (the lookups keep their
  // search rows here). Under the lock: the value built for `version` (the index_mtime the
  // caller read before), else `build` over the loaded index, kept for that version. Before the
  // first build the slot holds null for the missing file (no version). The value may share the
  // index document (an aliasing shared_ptr to one of its entries) instead of copying from it:
  // the document is never changed while anything shares it, and the value kept for the file's
  // version is let go when a writer takes the document.
  template <class T>
  std::shared_ptr<const T> derived_for_version(
      const std::optional<double>& version,
      const std::function<std::shared_ptr<const T>(const std::shared_ptr<const Json>& index)>&
          build) {
    return std::static_pointer_cast<const T>(derived_slot(
        version, [&](const std::shared_ptr<const Json>& index) -> std::shared_ptr<const void> {
          return build(index);
        }));
  }

 private:
  // The parsed document of one version of the index file, so that a large index is neither
  // parsed again by every job and audit nor held twice.
  struct KeptIndex {
    core::FileStamp stamp;
    std::shared_ptr<Json> index;  // shared with derived values, never changed while shared
  };
  struct DerivedValue {
    std::optional<double> version;
    std::shared_ptr<const void> value;
  };

  std::shared_ptr<const void> derived_slot(
      const std::optional<double>& version,
      const std::function<std::shared_ptr<const void>(const std::shared_ptr<const Json>& index)>&
          build);

  // The index file's document as read_custom_index hands it over, shared.
  std::shared_ptr<const Json> current_index() const;

  const std::filesystem::path library_dir_;
  const std::filesystem::path pdf_dir_;
  const std::filesystem::path index_path_;
  const std::filesystem::path demo_pdf_dir_;
  // Guarded by _custom_library_lock: the kept document, the version of the file that is known
  // to hold a valid index (a save then need not parse it to tell), and the version the last
  // save wrote when its text reads back as the saved document.
  mutable std::optional<KeptIndex> kept_index_;
  mutable std::optional<core::FileStamp> valid_version_;
  mutable std::optional<core::FileStamp> saved_exact_version_;
  mutable DerivedValue derived_;  // guarded by _custom_library_lock
};

// "<first 12 of digest>_<cleaned last path component, ending in .pdf>".
std::string safe_pdf_filename(std::string_view name, std::string_view digest);

// The entry's "text" when it is a text, else its pages joined by "\n".
std::string entry_full_text(const Json& entry);
// The first page's text cut to max_chars characters; empty without pages.
std::string entry_heading_text(const Json& entry, std::size_t max_chars = 2200);
// The same rule on a page list (a JSON list of texts).
std::string heading_text_of_pages(const Json& pages, std::size_t max_chars = 2200);

// An index value as text (core::TextStyle::kJson): a text as it is, null as "", anything else
// in its compact JSON form.
inline std::string json_text(const Json& value) {
  return core::value_text(value, core::TextStyle::kJson);
}

}  // namespace ck::libraries
