/*
 * Serves the list, delete and update routes for the entries of the custom library index. The route
 * handlers turn a request into an EntryQuery, lists of names and ids, or an EntryUpdate, and the
 * functions they call work on the index under _custom_library_lock. Listing scans the index in
 * place, while delete and update load it, check, change, save, and then hand it back with
 * keep_custom_index. Whatever the answer takes from the index must be read before that last step,
 * which moves it away. Refusals are thrown as RequestError before the save, so a refused request
 * leaves the saved index as it was.
 */
#include "libraries/library_manager.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>

#include "core/request_error.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/reference_list.h"

namespace ck::libraries {

namespace {

// An entry without source_library, or with anything there but the text "zotero", counts as manual.
bool is_zotero(const Json& entry) {
  auto it = entry.find("source_library");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == "zotero";
}

// A missing key and a value that is not text both give "", which the callers treat as having no
// name or id.
std::string string_field(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Expects lowered_q in lower case already, since only the entry's side is lowered here. Each field
// is searched on its own, so a query running from the title into the authors does not match.
bool matches_query(const Json& entry, const std::string& lowered_q) {
  if (lowered_q.empty()) return true;
  for (const char* key : {"title", "authors", "year", "doi", "original_name", "relative_path"}) {
    auto it = entry.find(key);
    if (it == entry.end()) continue;
    if (core::to_lower(std::string_view(json_text(*it))).find(lowered_q) != std::string::npos)
      return true;
  }
  return false;
}

// Four ASCII digits: what the lookups compare a cited year against.
bool is_four_digit_year(const std::string& year) {
  return year.size() == 4 &&
         std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Rebuilds the entry key by key, because plain assignment would put a new key at the end instead
// of after the title. For example, {id, title, pages} with a given year "2020" becomes {id, title,
// year, pages}. A given empty text is stored too and so clears the field; only nullopt keeps the
// old value.
Json entry_with_fields(const Json& entry, const EntryUpdate& update) {
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"title", &update.title},
      {"authors", &update.authors},
      {"year", &update.year},
      {"doi", &update.doi}};
  // A null result means the key is not an editable field, and a pointer to nullopt means the field
  // was not given; the stored value is kept in both cases.
  const auto value_of = [&fields](const std::string& key) -> const std::optional<std::string>* {
    for (const auto& [name, value] : fields) {
      if (key == name) return value;
    }
    return nullptr;
  };
  const auto add_missing = [&](Json& out) {
    for (const auto& [name, value] : fields) {
      // A field that the entry holds further on is skipped here, so that the loop writes it at its
      // own place.
      if (*value && !out.contains(name) && !entry.contains(name)) out[name] = **value;
    }
  };
  Json rebuilt = Json::object();
  bool placed = false;
  for (const auto& [key, value] : entry.items()) {
    const std::optional<std::string>* given = value_of(key);
    rebuilt[key] = given && *given ? Json(**given) : value;
    if (key == "title") {
      add_missing(rebuilt);
      placed = true;
    }
  }
  // Without a title key the loop has placed no missing field, so they close the entry, a given
  // title first.
  if (!placed) add_missing(rebuilt);
  return rebuilt;
}

std::set<std::string> edited_fields_of(const Json& entry) {
  std::set<std::string> fields;
  auto it = entry.find(kEditedFieldsKey);
  // A missing or malformed list reads as no edits.
  if (it == entry.end() || !it->is_array()) return fields;
  for (const Json& name : *it) {
    if (name.is_string()) fields.insert(name.get<std::string>());
  }
  return fields;
}

namespace {

// The fields whose stored text this update changes, added to those edited before.
Json edited_after(const Json& entry, const EntryUpdate& update) {
  // Starting from the earlier edits keeps a field listed even when its text is later set back.
  std::set<std::string> fields = edited_fields_of(entry);
  const std::pair<const char*, const std::optional<std::string>*> given[] = {
      {"title", &update.title},
      {"authors", &update.authors},
      {"year", &update.year},
      {"doi", &update.doi}};
  for (const auto& [name, value] : given) {
    auto it = entry.find(name);
    // A missing field compares as empty text, so giving "" for it is no edit.
    const std::string before = it == entry.end() ? std::string() : json_text(*it);
    if (*value && **value != before) fields.insert(name);
  }
  Json list = Json::array();
  // The list is written in this fixed order, and a stored name outside these fields is dropped.
  for (const char* name : {"title", "authors", "year", "doi"}) {
    if (fields.count(name)) list.push_back(name);
  }
  return list;
}

}  // namespace

Json entry_summary(const Json& entry) {
  Json summary = Json::object();
  for (const auto& [key, value] : entry.items()) {
    if (key != "pages" && key != "text") summary[key] = value;
  }
  return summary;
}

Json list_library_entries(CustomLibrary& library, const EntryQuery& query) {
  const std::string lowered_q = core::to_lower(std::string_view(core::strip(query.q)));
  // A limit above kMaxEntryPage is cut down, not refused.
  const std::size_t limit = std::min(query.limit, kMaxEntryPage);
  Json page = Json::array();
  std::size_t total = 0;
  // Read in place under the lock: a copy of a large index would cost more than the scan.
  std::lock_guard<std::mutex> guard(library._custom_library_lock);
  library.read_custom_index([&](const Json& index) {
    for (const Json& entry : index["entries"]) {
      if (!entry.is_object() || !matches_query(entry, lowered_q)) continue;
      // At this point total is the zero-based position of this match. With offset 50 and limit 50,
      // matches 50 to 99 fill the page, and the scan still runs to the end so that total counts
      // every match.
      if (total >= query.offset && page.size() < limit) page.push_back(entry_summary(entry));
      ++total;
    }
  });
  Json answer = Json::object();
  answer["entries"] = std::move(page);
  answer["total"] = total;
  return answer;
}

Json delete_library_entries(CustomLibrary& library, const std::vector<std::string>& stored_names,
                            const std::vector<std::string>& ids) {
  if (stored_names.empty() && ids.empty()) throw core::RequestError("缺少要删除的条目");
  const std::set<std::string> by_name(stored_names.begin(), stored_names.end());
  const std::set<std::string> by_id(ids.begin(), ids.end());

  std::lock_guard<std::mutex> guard(library._custom_library_lock);
  Json index = library.load_custom_index();
  std::set<std::string> found_names, found_ids;
  Json kept = Json::array();
  std::vector<std::string> dropped_copies;
  int deleted = 0;
  for (Json& entry : index["entries"]) {
    if (entry.is_object()) {
      const std::string stored = string_field(entry, "stored_name");
      const std::string id = string_field(entry, "id");
      // A stored name selects manual entries only; a Zotero entry can be deleted by its id alone.
      const bool name_hit = !is_zotero(entry) && !stored.empty() && by_name.count(stored);
      const bool id_hit = !id.empty() && by_id.count(id);
      if (name_hit) found_names.insert(stored);
      if (id_hit) found_ids.insert(id);
      // An entry hit by both its name and its id is counted once, though both requests are marked
      // as found.
      if (name_hit || id_hit) {
        // Only a manual entry's copy is a candidate for removal; deleting a Zotero entry touches
        // no file.
        if (!is_zotero(entry) && !stored.empty()) dropped_copies.push_back(stored);
        ++deleted;
        continue;
      }
    }
    kept.push_back(std::move(entry));
  }
  // These checks come before the save, so one unknown name or id abandons the whole deletion while
  // only the local index has been changed.
  for (const std::string& name : stored_names) {
    if (!found_names.count(name)) throw core::RequestError("未找到条目：" + name);
  }
  for (const std::string& id : ids) {
    if (!found_ids.count(id)) throw core::RequestError("未找到条目：" + id);
  }
  index["entries"] = std::move(kept);
  // The saved index must stop naming a copy before the copy goes, so that a failed save or a
  // killed process never leaves entries without their files.
  library.save_custom_index(index);
  Json stats = library.custom_library_stats(index);
  // Several entries may name the same copy. If one of two such entries is deleted by id, the other
  // still needs the file, so it stays.
  std::set<std::string> still_named;
  for (const Json& entry : index["entries"]) {
    if (entry.is_object() && !is_zotero(entry))
      still_named.insert(string_field(entry, "stored_name"));
  }
  for (const std::string& name : dropped_copies) {
    if (!still_named.count(name)) library.remove_stored_pdf(library.pdf_dir() / name);
  }
  library.keep_custom_index(std::move(index));
  Json answer = Json::object();
  answer["ok"] = true;
  answer["deleted_count"] = deleted;
  answer["library_stats"] = std::move(stats);
  return answer;
}

Json update_library_entry(CustomLibrary& library, const EntryUpdate& given) {
  if (given.id.empty()) throw core::RequestError("缺少条目 id");
  EntryUpdate update = given;
  // Stripping comes before the checks, so a title of spaces is refused as empty and " 2020 "
  // passes as a year.
  for (auto* field : {&update.title, &update.authors, &update.year, &update.doi}) {
    if (*field) *field = core::strip(**field);
  }
  if (update.title && update.title->empty()) throw core::RequestError("标题不能为空");
  // An empty year is allowed and clears the stored one; authors and DOI can be cleared the same
  // way.
  if (update.year && !update.year->empty() && !is_four_digit_year(*update.year)) {
    throw core::RequestError("年份应为四位数字");
  }
  if (update.doi) update.doi = extraction::_norm_doi(std::string_view(*update.doi));

  std::lock_guard<std::mutex> guard(library._custom_library_lock);
  Json index = library.load_custom_index();
  for (Json& entry : index["entries"]) {
    if (!entry.is_object() || string_field(entry, "id") != update.id) continue;
    // Must run before the entry is rebuilt, because it compares the given texts with the stored
    // ones.
    Json edited = edited_after(entry, update);
    entry = entry_with_fields(entry, update);
    // Left out when empty, so an entry nobody has corrected does not gain an empty list.
    if (!edited.empty()) entry[kEditedFieldsKey] = std::move(edited);
    library.save_custom_index(index);
    Json answer = Json::object();
    answer["ok"] = true;
    // entry refers into index, so the summary has to be taken before index is moved below.
    answer["entry"] = entry_summary(entry);
    library.keep_custom_index(std::move(index));
    return answer;
  }
  throw core::RequestError("未找到条目：" + update.id);
}

namespace {

// Reads a non-negative whole number that must fill the entire parameter: "12a" and "-1" are
// refused, while an absent or empty one gives the fallback.
std::size_t count_param(const core::Request& request, const char* name, std::size_t fallback) {
  const std::optional<std::string> text = request.query_param(name);
  if (!text || text->empty()) return fallback;
  std::size_t value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // A number too large for size_t is still well formed, so it becomes the maximum instead of an
  // error. As a limit it is then cut to kMaxEntryPage, and as an offset it gives an empty page.
  if (ec == std::errc::result_out_of_range && ptr == end) return SIZE_MAX;
  if (ec != std::errc() || ptr != end) {
    throw core::RequestError(std::string(name) + " 应为非负整数");
  }
  return value;
}

Json body_object(const core::Request& request) {
  Json body = core::parse_json_body(request);
  if (!body.is_object()) throw core::RequestError("请求内容应为 JSON 对象");
  return body;
}

// A list of non-empty texts under key; empty when the key is absent or null.
std::vector<std::string> text_list(const Json& body, const char* key) {
  auto it = body.find(key);
  // Leaving out one list is fine here; delete_library_entries refuses the request when both are
  // empty.
  if (it == body.end() || it->is_null()) return {};
  const std::string wrong = std::string(key) + " 应为非空文本的列表";
  if (!it->is_array()) throw core::RequestError(wrong);
  std::vector<std::string> out;
  for (const Json& item : *it) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
      throw core::RequestError(wrong);
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A text field that may be left out (absent or null); any other kind is refused.
std::optional<std::string> optional_text(const Json& body, const char* key) {
  auto it = body.find(key);
  // Null means the field stays as stored, whereas "" is returned as a given value and can clear
  // it.
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw core::RequestError(std::string(key) + " 应为文本");
  return it->get<std::string>();
}

}  // namespace

// The handlers keep a reference to services.custom_library, so services must outlive the router's
// use of them.
void register_library_manager_routes(core::Router& router, Services& services) {
  CustomLibrary& library = services.custom_library;
  router.add_get("/api/library/entries", [&library](const core::Request& request) {
    EntryQuery query;
    query.q = request.query_param("q").value_or("");
    if (!core::is_valid_utf8(query.q)) throw core::RequestError("q 不是有效的 UTF-8 文本");
    query.offset = count_param(request, "offset", 0);
    // The fallback is the default limit of EntryQuery, 50.
    query.limit = count_param(request, "limit", query.limit);
    return core::Response::json(200, list_library_entries(library, query));
  });
  router.add_post("/api/library/delete", [&library](const core::Request& request) {
    const Json body = body_object(request);
    const std::vector<std::string> names = text_list(body, "stored_names");
    const std::vector<std::string> ids = text_list(body, "ids");
    return core::Response::json(200, delete_library_entries(library, names, ids));
  });
  router.add_post("/api/library/update", [&library](const core::Request& request) {
    const Json body = body_object(request);
    EntryUpdate update;
    auto id = body.find("id");
    if (id == body.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
      throw core::RequestError("缺少条目 id");
    }
    update.id = id->get<std::string>();
    update.title = optional_text(body, "title");
    update.authors = optional_text(body, "authors");
    update.year = optional_text(body, "year");
    update.doi = optional_text(body, "doi");
    return core::Response::json(200, update_library_entry(library, update));
  });
}

}  // namespace ck::libraries
