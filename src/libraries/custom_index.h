#pragma once
// The custom library: its folders, the index file custom_index.json (CustomIndex with manual
// and Zotero LibraryEntry records), its statistics, the names of stored PDF copies, and reset.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json_style.h"

namespace ck::libraries {

using core::Json;

// Serialises every read-modify-write of the index (and the custom search cache). Not
// re-entrant: a holder passes its index object instead of loading again. Inside it only the
// job table lock and the PDF cache lock may be taken.
extern std::mutex _custom_library_lock;

// Creates CUSTOM_LIBRARY_DIR and CUSTOM_PDF_DIR with their parents; failures propagate.
void ensure_custom_library_dirs();

// Entries directly in DEMO_PDF_DIR named "*.pdf" (case-sensitive, hidden names excluded).
int demo_pdf_count();

// {"version": 1, "created_at": now, "updated_at": now, "entries": []}
Json empty_custom_index();

// The index file as it is, or a fresh empty index when it is missing, unreadable or not a
// valid index document. Creates the folders. Takes no lock.
Json load_custom_index();

// Stamps updated_at and replaces the file durably (custom_index.tmp, fsync, rename, folder
// sync). A file on disk that is not a valid index is first kept as
// custom_index.damaged-<time stamp>.json (one line on stderr). Takes no lock.
void save_custom_index(Json& index);

// LibraryStats of the file, loaded under _custom_library_lock.
Json custom_library_stats();
// LibraryStats of an index the caller holds (the caller holds the lock; none is taken).
Json custom_library_stats(const Json& index);

// "<first 12 of digest>_<cleaned last path component, ending in .pdf>".
std::string safe_pdf_filename(std::string_view name, std::string_view digest);

// The entry's "text" when it is a text, else its pages joined by "\n".
std::string entry_full_text(const Json& entry);
// The first page's text cut to max_chars characters; empty without pages.
std::string entry_heading_text(const Json& entry, std::size_t max_chars = 2200);
// The same rule on a page list (a JSON list of texts).
std::string heading_text_of_pages(const Json& pages, std::size_t max_chars = 2200);

// Drops the manual entries and every stored copy, keeps the Zotero entries, saves a new index
// and returns its LibraryStats. Holds _custom_library_lock for the whole run.
Json reset_custom_library();

// Deletes path when it lies in the resolved CUSTOM_PDF_DIR and resolves (links followed) to a
// regular file inside it. A symbolic link is removed itself, never its target. Failures are
// ignored; returns whether something was removed.
bool remove_stored_pdf(const std::filesystem::path& path);

// An index value as text (core::TextStyle::kJson): a text as it is, null as "", anything else
// in its compact JSON form.
inline std::string json_text(const Json& value) {
  return core::value_text(value, core::TextStyle::kJson);
}

}  // namespace ck::libraries
