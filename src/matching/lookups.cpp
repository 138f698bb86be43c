#include "matching/lookups.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/paths.h"
#include "extraction/reference_list.h"
#include "libraries/custom_index.h"
#include "matching/keys.h"
#include "server/settings.h"

namespace ck::matching {

namespace fs = std::filesystem;

namespace {

using libraries::json_text;

template <class Range>
std::vector<std::string> token_list(const Range& tokens) {
  return std::vector<std::string>(std::begin(tokens), std::end(tokens));
}

bool has_token(const std::vector<std::string>& tokens, std::string_view token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// Whether key is one of the maximal letter runs of a normalised text (its name tokens).
bool is_letter_run(std::string_view text, std::string_view key) {
  const auto is_digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (key.empty() || std::any_of(key.begin(), key.end(), is_digit)) return false;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    if ((at == 0 || is_digit(text[at - 1])) && (end == text.size() || is_digit(text[end])))
      return true;
  }
  return false;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A JSON value as text; a missing key is the empty text.
std::string field_text(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it == object.end() ? std::string() : json_text(*it);
}

// What a lookup derives from the citation once, before scoring any candidate.
struct CitationKeys {
  std::string author;     // _norm of the author text
  std::string year;       // _norm of the year text (the Zotero pool uses the raw text)
  std::string key;        // _norm of the citation key
  std::string doi;        // _norm_doi of the point's reference_doi
  std::string title_raw;  // the point's reference_title
  std::string title;      // _norm of it
  std::vector<std::string> title_tokens;        // fuzzy_title_tokens of it, when long enough
  std::vector<std::uint64_t> title_token_bits;  // title_token_bit of each

  CitationKeys(const Json& point, std::string_view author_text, std::string year_text,
               std::string_view citation_key)
      : author(_norm(author_text)),
        year(std::move(year_text)),
        key(_norm(citation_key)),
        doi(extraction::_norm_doi(std::string_view(field_text(point, "reference_doi")))),
        title_raw(field_text(point, "reference_title")),
        title(_norm(title_raw)) {
    if (title.size() > 18) title_tokens = token_list(fuzzy_title_tokens(title_raw));
    for (const std::string& token : title_tokens)
      title_token_bits.push_back(title_token_bit(token));
  }
};

// False when fewer than three reference tokens can be among the candidate's (by their bits).
bool may_share_three(const CitationKeys& c, std::uint64_t candidate_bits) {
  int possible = 0;
  for (const std::uint64_t bit : c.title_token_bits) possible += (candidate_bits & bit) ? 1 : 0;
  return possible >= 3;
}

// Lines shared by the custom and Zotero pools: the DOI (100), title containment (35) and title
// token overlap (20 to 35). Every one of them is a strong identity signal.
int doi_and_title_points(const CitationKeys& c, std::string_view doi, std::string_view title_norm,
                         const std::vector<std::string>& title_tokens, std::uint64_t title_bits,
                         bool& strong) {
  int points = 0;
  if (!c.doi.empty() && c.doi == doi) {
    points += 100;
    strong = true;
  }
  if (c.title.size() > 18 && title_norm.size() > 18) {
    if (contains(c.title, title_norm) || contains(title_norm, c.title)) {
      points += 35;
      strong = true;
    } else if (!c.title_tokens.empty() && !title_tokens.empty() && may_share_three(c, title_bits)) {
      std::size_t common = 0;
      for (const std::string& token : c.title_tokens)
        common += has_token(title_tokens, token) ? 1 : 0;
      const double overlap =
          static_cast<double>(common) / static_cast<double>(c.title_tokens.size());
      if (overlap >= 0.55 && common >= 3) {
        points += std::max(20, static_cast<int>(35 * overlap));
        strong = true;
      }
    }
  }
  return points;
}

// The first candidate with the strictly highest score wins; it must reach 30 with strong identity.
template <class T>
struct BestCandidate {
  T candidate{};
  int score = 0;
  bool strong = false;

  void offer(const T& c, int s, bool is_strong) {
    if (s > score) {
      candidate = c;
      score = s;
      strong = is_strong;
    }
  }
  T accepted() const { return score >= 30 && strong ? candidate : T{}; }
};

// One of 4096 buckets for the three characters at p.
std::size_t trigram_bucket(const char* p) {
  const std::uint32_t code = static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 16 |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                             static_cast<unsigned char>(p[2]);
  return (code * 2654435761u) >> 20;
}

}  // namespace

void TrigramFilter::add(std::string_view text) {
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    const std::size_t b = trigram_bucket(text.data() + i);
    bits_[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
}

bool TrigramFilter::may_contain(std::string_view needle) const {
  for (std::size_t i = 0; i + 3 <= needle.size(); ++i) {
    const std::size_t b = trigram_bucket(needle.data() + i);
    if (!(bits_[b >> 6] >> (b & 63) & 1)) return false;
  }
  return true;
}

std::uint64_t title_token_bit(std::string_view token) {
  return std::uint64_t{1} << (std::hash<std::string_view>{}(token)&63);
}

SearchRow make_search_row(const Json& entry) {
  SearchRow row;
  row.entry = std::make_shared<const Json>(entry);
  row.filename = _norm(field_text(entry, "original_name") + " " +
                       field_text(entry, "relative_path") + " " + field_text(entry, "stored_name"));
  const std::string raw_title = field_text(entry, "title");
  const std::string raw_authors = field_text(entry, "authors");
  const std::string raw_year = field_text(entry, "year");
  row.title = _norm(raw_title);
  row.doi = extraction::_norm_doi(std::string_view(field_text(entry, "doi")));
  row.authors = _norm(raw_authors);
  row.year = _norm(raw_year);
  const bool has_match_text = entry.contains("match_text") && entry["match_text"].is_string();
  row.heading = _norm(has_match_text ? entry["match_text"].get<std::string>()
                                     : libraries::entry_heading_text(entry));

  row.identity =
      row.filename + " " + row.title + " " + row.doi + " " + row.authors + " " + row.year;
  row.author_tokens = token_list(norm_word_tokens(raw_authors));
  row.title_tokens = token_list(fuzzy_title_tokens(raw_title));
  row.author_year_text = _norm(
      raw_authors + " " + raw_year + " " + raw_title + " " + field_text(entry, "original_name") +
      " " + field_text(entry, "relative_path") + " " + field_text(entry, "match_text"));
  for (const std::string& token : row.title_tokens) row.title_token_bits |= title_token_bit(token);
  row.identity_filter.add(row.identity);
  row.author_year_filter.add(row.author_year_text);
  row.heading_filter.add(row.heading);
  return row;
}

namespace {

struct CustomSearchCache {
  std::optional<double> mtime;
  SearchRows entries = std::make_shared<const std::vector<SearchRow>>();
};

CustomSearchCache _custom_search_cache;  // guarded by _custom_library_lock

CandidateScore custom_row_points(const CitationKeys& c, const SearchRow& row) {
  bool strong = false;
  int points =
      doi_and_title_points(c, row.doi, row.title, row.title_tokens, row.title_token_bits, strong);
  const std::string& ak = c.author;
  const std::string& yk = c.year;
  // The identity text holds the file name and the title: a key it cannot hold is in neither.
  const bool author_maybe = row.identity_filter.may_contain(ak);
  const bool year_maybe = row.identity_filter.may_contain(yk);
  if (ak.size() >= 4 && author_maybe && contains(row.filename, ak)) points += 4;
  if (ak.size() >= 4 && author_maybe && contains(row.title, ak)) points += 3;
  if (!ak.empty() && has_token(row.author_tokens, ak)) points += 8;
  if (!yk.empty() && year_maybe && contains(row.filename, yk)) points += 4;
  if (!yk.empty() && year_maybe && contains(row.title, yk)) points += 3;
  if (!yk.empty() && yk == row.year) points += 6;
  if (c.key.size() > 4 && row.identity_filter.may_contain(c.key) && contains(row.identity, c.key))
    points += 6;
  // author_year_identity over the entry's raw texts.
  if (ak.size() >= 4 && !yk.empty() && row.author_year_filter.may_contain(yk) &&
      row.author_year_filter.may_contain(ak) && contains(row.author_year_text, yk) &&
      contains(row.author_year_text, ak)) {
    points += 22;
    strong = true;
  }
  // The heading: ak a whole name token, first found within 400 characters, yk within 1800.
  if (ak.size() >= 4 && !yk.empty() && row.heading_filter.may_contain(ak) &&
      row.heading_filter.may_contain(yk) && row.heading.find(ak) <= 400 &&
      row.heading.find(yk) <= 1800 && is_letter_run(row.heading, ak)) {
    points += 6;
    strong = true;
  }
  return {points, strong};
}

CandidateScore zotero_item_points(const CitationKeys& c, const libraries::ZoteroItem& item) {
  bool strong = false;
  // Items carry no token bits: every bit set lets the token comparison decide.
  int points = doi_and_title_points(c, item.doi, item.title_norm, item.title_tokens,
                                    ~std::uint64_t{0}, strong);
  const std::string& ak = c.author;
  const std::string& year = c.year;
  if (!year.empty() && year == item.year) points += 6;
  if (!ak.empty() && std::find(item.last_name_keys.begin(), item.last_name_keys.end(), ak) !=
                         item.last_name_keys.end()) {
    points += 8;
  }
  // author_year_identity over authors, year, title, identity and the PDF's file name.
  if (ak.size() >= 4 && !year.empty() && contains(item.author_year_text, year) &&
      contains(item.author_year_text, ak)) {
    points += 22;
    strong = true;
  }
  if (c.key.size() > 4 && contains(item.identity, c.key)) points += 6;
  return {points, strong};
}

}  // namespace

CandidateScore score_custom_row(const SearchRow& row, std::string_view author,
                                std::string_view year, std::string_view citation_key,
                                const Json& point) {
  return custom_row_points(CitationKeys(point, author, _norm(year), citation_key), row);
}

CandidateScore score_zotero_item(const libraries::ZoteroItem& item, const Json& point,
                                 std::string_view author, std::string_view year,
                                 std::string_view citation_key) {
  return zotero_item_points(CitationKeys(point, author, std::string(year), citation_key), item);
}

std::optional<double> custom_index_mtime() {
  try {
    return core::mtime_seconds(server::settings().CUSTOM_INDEX_PATH);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SearchRows custom_search_entries() {
  // Read before the lock and the file, so cached rows are never stamped newer than their content.
  const std::optional<double> mtime = custom_index_mtime();
  std::lock_guard lock(libraries::_custom_library_lock);
  if (_custom_search_cache.mtime == mtime) return _custom_search_cache.entries;
  const Json index = libraries::load_custom_index();
  auto rows = std::make_shared<std::vector<SearchRow>>();
  for (const Json& entry : index.at("entries")) {
    if (entry.is_object())
      rows->push_back(make_search_row(entry));  // the system writes no other kind
  }
  _custom_search_cache = CustomSearchCache{mtime, rows};
  return rows;
}

void reset_custom_search_cache_for_testing() {
  std::lock_guard lock(libraries::_custom_library_lock);
  _custom_search_cache = CustomSearchCache{};
}

std::optional<fs::path> find_local_pdf(std::string_view author, std::string_view year,
                                       std::string_view citation_key) {
  const fs::path& dir = server::settings().DEMO_PDF_DIR;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  const std::string ak = _norm(author);
  const std::string yk = _norm(year);
  const std::string ck = _norm(citation_key);

  std::optional<fs::path> best;
  int best_score = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".pdf")) continue;
    const std::string fn = _norm(core::file_stem(name));
    const bool author_hit = !ak.empty() && contains(fn, ak);
    const bool year_hit = !yk.empty() && contains(fn, yk);
    const bool key_hit = ck.size() > 4 && contains(fn, ck);
    if (!key_hit && !(author_hit && year_hit)) continue;
    const int score = (author_hit ? 3 : 0) + (year_hit ? 3 : 0) + (key_hit ? 2 : 0);
    if (score > best_score) {
      best_score = score;
      best = it->path();
    }
  }
  return best_score >= 5 ? best : std::nullopt;
}

std::shared_ptr<const Json> find_custom_library_entry(std::string_view author,
                                                      std::string_view year,
                                                      std::string_view citation_key,
                                                      const Json& point) {
  const SearchRows rows = custom_search_entries();
  if (rows->empty()) return nullptr;
  const CitationKeys c(point, author, _norm(year), citation_key);
  BestCandidate<std::shared_ptr<const Json>> best;
  for (const SearchRow& row : *rows) {
    const CandidateScore score = custom_row_points(c, row);
    best.offer(row.entry, score.points, score.strong);
  }
  return best.accepted();
}

libraries::ZoteroItemPtr find_zotero_pdf_entry(const Json& point, std::string_view author,
                                               std::string_view year,
                                               std::string_view citation_key) {
  const std::vector<libraries::ZoteroItemPtr> items = libraries::load_zotero_entries();
  if (items.empty()) return nullptr;
  const CitationKeys c(point, author, std::string(year), citation_key);
  BestCandidate<libraries::ZoteroItemPtr> best;
  for (const libraries::ZoteroItemPtr& item : items) {
    const CandidateScore score = zotero_item_points(c, *item);
    best.offer(item, score.points, score.strong);
  }
  return best.accepted();
}

}  // namespace ck::matching
