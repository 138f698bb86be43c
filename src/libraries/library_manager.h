#pragma once
// Managing the custom library's entries by hand: GET /api/library/entries (list and search),
// POST /api/library/delete and POST /api/library/update (title, authors, year, DOI).
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/http_route.h"
#include "core/json_style.h"
#include "libraries/custom_index.h"
#include "libraries/services.h"

namespace ck::libraries {

struct EntryQuery {
  std::string q;  // case-insensitive substring; empty matches every entry
  std::size_t offset = 0;
  std::size_t limit = 50;
};
inline constexpr std::size_t kMaxEntryPage = 500;

// The entry without its "pages" and "text" keys, every other key in its order.
Json entry_summary(const Json& entry);

// {"entries": the page of matching entries in index order (summaries), "total": how many
// entries match}. Holds the library lock only while loading.
Json list_library_entries(CustomLibrary& library, const EntryQuery& query);

// Deletes the manual entries with these stored names and the entries (of either kind) with
// these ids, all or none: an unknown name or id is a RequestError. Saves the index, then
// removes the stored copies that no remaining entry names. Answers {"ok", "deleted_count",
// "library_stats"}. Holds the library lock throughout.
Json delete_library_entries(CustomLibrary& library, const std::vector<std::string>& stored_names,
                            const std::vector<std::string>& ids);

// The fields a user may correct; a field left empty (nullopt) stays as stored.
struct EntryUpdate {
  std::string id;
  std::optional<std::string> title, authors, year, doi;
};

// The entry with the update's fields set: present keys keep their place, missing ones follow
// the title (or close the entry when it has none).
Json entry_with_fields(const Json& entry, const EntryUpdate& update);

// The fields a user corrected by hand are listed under this key of the entry; what is read from
// the PDF later never replaces them.
inline constexpr const char* kEditedFieldsKey = "edited_fields";
std::set<std::string> edited_fields_of(const Json& entry);

// Checks and applies the update under the library lock and saves the index; answers
// {"ok": true, "entry": the summary of the updated entry}. Bad values and an unknown id are
// RequestErrors. The fields whose text changed join the entry's edited_fields.
Json update_library_entry(CustomLibrary& library, const EntryUpdate& update);

void register_library_manager_routes(core::Router& router, Services& services);

}  // namespace ck::libraries
