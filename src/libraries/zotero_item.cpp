// ZoteroItem: its record form and the lookup keys derived once when it is built.
#include <iterator>
#include <memory>
#include <utility>

#include "extraction/keys.h"
#include "libraries/zotero.h"

namespace ck::libraries {

// The keys are derived from the other fields, so the caller fills names, title, authors, year,
// identity and path first. The item is then shared as const, so keys and source fields stay in
// step.
ZoteroItemPtr make_zotero_item(ZoteroItem item) {
  using extraction::_norm;
  // Clearing first drops keys the passed item may already carry, so last_name_keys[i] keeps
  // matching last_names[i].
  item.last_name_keys.clear();
  item.title_tokens.clear();
  for (const std::string& name : item.last_names) item.last_name_keys.push_back(_norm(name));
  item.author_year_text = _norm(item.authors + " " + item.year + " " + item.title + " " +
                                item.identity + " " + item.pdf_path.filename().string());
  const auto tokens = extraction::fuzzy_title_tokens(item.title);
  item.title_tokens.assign(std::begin(tokens), std::end(tokens));
  return std::make_shared<const ZoteroItem>(std::move(item));
}

Json ZoteroItem::to_json() const {
  Json out = Json::object();
  // Storage-scan items leave item_id unset and so yield null here.
  out["item_id"] = item_id ? Json(*item_id) : Json(nullptr);
  out["key"] = key;
  out["title"] = title;
  out["year"] = year;
  out["doi"] = doi;
  out["authors"] = authors;
  out["last_names"] = last_names;
  out["pdf_path"] = pdf_path.string();
  out["pdf_count"] = pdf_count;
  out["identity"] = identity;
  out["title_norm"] = title_norm;
  // The key is absent, not null, for other items.
  if (from_storage_scan) out["source"] = "zotero_storage_scan";
  return out;
}

}  // namespace ck::libraries
