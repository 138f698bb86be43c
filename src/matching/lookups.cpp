#include "matching/lookups.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/paths.h"
#include "extraction/keys.h"
#include "extraction/reference_list.h"
#include "libraries/custom_index.h"
#include "matching/candidate_index.h"

namespace ck::matching {

namespace fs = std::filesystem;

namespace {

using core::field_text;
using extraction::_norm;
using extraction::fuzzy_title_tokens;
using extraction::norm_word_tokens;
using libraries::json_text;

// Index entries and points are read by the index's rule: false is "false", 0 is "0".
constexpr core::TextStyle kJson = core::TextStyle::kJson;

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
        doi(extraction::_norm_doi(std::string_view(field_text(point, "reference_doi", kJson)))),
        title_raw(field_text(point, "reference_title", kJson)),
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

}  // namespace

std::uint64_t title_token_bit(std::string_view token) {
  return std::uint64_t{1} << (std::hash<std::string_view>{}(token)&63);
}

SearchRow make_search_row(const Json& entry) {
  return make_search_row(std::make_shared<const Json>(entry));
}

SearchRow make_search_row(std::shared_ptr<const Json> shared_entry) {
  SearchRow row;
  row.entry = std::move(shared_entry);
  const Json& entry = *row.entry;
  row.filename = _norm(field_text(entry, "original_name", kJson) + " " +
                       field_text(entry, "relative_path", kJson) + " " +
                       field_text(entry, "stored_name", kJson));
  const std::string raw_title = field_text(entry, "title", kJson);
  const std::string raw_authors = field_text(entry, "authors", kJson);
  const std::string raw_year = field_text(entry, "year", kJson);
  row.title = _norm(raw_title);
  row.doi = extraction::_norm_doi(std::string_view(field_text(entry, "doi", kJson)));
  row.authors = _norm(raw_authors);
  row.year = _norm(raw_year);
  const bool has_match_text = entry.contains("match_text") && entry["match_text"].is_string();
  row.heading = _norm(has_match_text ? entry["match_text"].get<std::string>()
                                     : libraries::entry_heading_text(entry));

  row.identity =
      row.filename + " " + row.title + " " + row.doi + " " + row.authors + " " + row.year;
  row.author_tokens = token_list(norm_word_tokens(raw_authors));
  row.title_tokens = token_list(fuzzy_title_tokens(raw_title));
  row.author_year_text = _norm(raw_authors + " " + raw_year + " " + raw_title + " " +
                               field_text(entry, "original_name", kJson) + " " +
                               field_text(entry, "relative_path", kJson) + " " +
                               field_text(entry, "match_text", kJson));
  for (const std::string& token : row.title_tokens) row.title_token_bits |= title_token_bit(token);
  return row;
}

namespace {

// The rows of one version of the index with their lookup index, kept beside the index by the
// custom library.
struct CustomSearchSnapshot {
  SearchRows entries;
  std::shared_ptr<const LookupIndex> index;
};

// long_text_maybe false: the index has ruled out ak and yk in the row's long texts (the
// author-year text and the heading), so their two lines are not searched.
CandidateScore custom_row_points(const CitationKeys& c, const SearchRow& row,
                                 bool long_text_maybe = true) {
  bool strong = false;
  int points =
      doi_and_title_points(c, row.doi, row.title, row.title_tokens, row.title_token_bits, strong);
  const std::string& ak = c.author;
  const std::string& yk = c.year;
  if (ak.size() >= 4 && contains(row.filename, ak)) points += 4;
  if (ak.size() >= 4 && contains(row.title, ak)) points += 3;
  if (!ak.empty() && has_token(row.author_tokens, ak)) points += 8;
  if (!yk.empty() && contains(row.filename, yk)) points += 4;
  if (!yk.empty() && contains(row.title, yk)) points += 3;
  if (!yk.empty() && yk == row.year) points += 6;
  if (c.key.size() > 4 && contains(row.identity, c.key)) points += 6;
  // author_year_identity over the entry's raw texts.
  if (!long_text_maybe) return {points, strong};
  if (ak.size() >= 4 && !yk.empty() && contains(row.author_year_text, yk) &&
      contains(row.author_year_text, ak)) {
    points += 22;
    strong = true;
  }
  // The heading: ak a whole name token, first found within 400 characters, yk within 1800.
  if (ak.size() >= 4 && !yk.empty() && row.heading.find(ak) <= 400 &&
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

// Title keys longer than 18 characters are found inside a reference title by their first 19.
constexpr std::size_t kTitlePrefix = 19;

struct LookupIndex {
  enum class Pool { kCustom, kZotero };

  LookupIndex(Pool p, std::size_t n)
      : pool(p), size(n), short_text(n, 12), long_text(p == Pool::kCustom ? n : 0, 13) {}

  Pool pool;
  std::size_t size;
  PostingMap doi;             // DOI line
  PostingMap title_prefix;    // title containment: the candidate's title inside the reference's
  PostingMap title_tokens;    // title overlap
  PostingMap name_tokens;     // custom: author tokens; Zotero: last-name keys
  PostingMap year;            // year equality
  SignatureIndex short_text;  // custom: identity; Zotero: identity, title and author-year text
  SignatureIndex long_text;   // custom: author-year text and heading

  void add_title(std::uint32_t row, const std::string& title_norm,
                 const std::vector<std::string>& tokens) {
    if (title_norm.size() >= kTitlePrefix)
      title_prefix.add(row, title_norm.substr(0, kTitlePrefix));
    for (const std::string& token : tokens) title_tokens.add(row, token);
  }

  struct Candidates {
    RowSet rows;       // every candidate that some line may award points to
    RowSet long_text;  // custom rows whose long texts may hold both ak and yk
  };

  Candidates candidates(const CitationKeys& c) const {
    RowSet found(size);
    RowSet long_text_rows(size);
    const auto unite_narrowed = [&](const SignatureIndex& index,
                                    std::initializer_list<std::string_view> needles) {
      RowSet rows(size, true);
      for (const std::string_view needle : needles) index.narrow(needle, rows);
      found.unite(rows);
    };
    if (!c.doi.empty()) insert_rows(doi, c.doi, found);
    if (c.title.size() > 18) {
      unite_narrowed(short_text, {c.title});  // the reference's title inside the candidate's
      for (std::size_t at = 0; at + kTitlePrefix <= c.title.size(); ++at)
        insert_rows(title_prefix, c.title.substr(at, kTitlePrefix), found);
      // Candidates sharing at least three title tokens.
      std::vector<std::uint8_t> shared(size, 0);
      for (const std::string& token : c.title_tokens) {
        for (const std::uint32_t row : title_tokens.rows(token))
          if (++shared[row] == 3) found.insert(row);
      }
    }
    const std::string& ak = c.author;
    const std::string& year_key = c.year;
    if (!ak.empty()) insert_rows(name_tokens, ak, found);
    if (!year_key.empty()) insert_rows(year, year_key, found);
    if (c.key.size() > 4) unite_narrowed(short_text, {c.key});
    if (pool == Pool::kCustom) {
      if (ak.size() >= 4) unite_narrowed(short_text, {ak});
      if (!year_key.empty()) unite_narrowed(short_text, {year_key});
      if (ak.size() >= 4 && !year_key.empty()) {
        long_text_rows = RowSet(size, true);
        long_text.narrow(ak, long_text_rows);
        long_text.narrow(year_key, long_text_rows);
        found.unite(long_text_rows);
      }
    } else if (ak.size() >= 4 && !year_key.empty()) {
      unite_narrowed(short_text, {ak, year_key});
    }
    return {std::move(found), std::move(long_text_rows)};
  }
};

namespace {

std::shared_ptr<const LookupIndex> custom_lookup_index(const std::vector<SearchRow>& rows) {
  auto index = std::make_shared<LookupIndex>(LookupIndex::Pool::kCustom, rows.size());
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const SearchRow& row = rows[i];
    if (!row.doi.empty()) index->doi.add(i, row.doi);
    index->add_title(i, row.title, row.title_tokens);
    for (const std::string& token : row.author_tokens) index->name_tokens.add(i, token);
    if (!row.year.empty()) index->year.add(i, row.year);
    index->short_text.add(i, row.identity);
    index->long_text.add(i, row.author_year_text);
    index->long_text.add(i, row.heading);
  }
  return index;
}

std::shared_ptr<const LookupIndex> zotero_lookup_index(
    const std::vector<libraries::ZoteroItemPtr>& items) {
  auto index = std::make_shared<LookupIndex>(LookupIndex::Pool::kZotero, items.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    const libraries::ZoteroItem& item = *items[i];
    if (!item.doi.empty()) index->doi.add(i, item.doi);
    index->add_title(i, item.title_norm, item.title_tokens);
    for (const std::string& key : item.last_name_keys) index->name_tokens.add(i, key);
    if (!item.year.empty()) index->year.add(i, item.year);
    index->short_text.add(i, item.identity);
    index->short_text.add(i, item.title_norm);
    index->short_text.add(i, item.author_year_text);
  }
  return index;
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

namespace {

// The rows and their index, taken together under the library lock; null while the index file
// has never been there.
std::shared_ptr<const CustomSearchSnapshot> custom_search_snapshot(
    libraries::CustomLibrary& library) {
  // Read before the lock and the file, so cached rows are never stamped newer than their content.
  const std::optional<double> mtime = library.index_mtime();
  return library.derived_for_version<CustomSearchSnapshot>(
      mtime, [](const std::shared_ptr<const Json>& index) {
        auto rows = std::make_shared<std::vector<SearchRow>>();
        for (const Json& entry : index->at("entries")) {
          // Each row shares the index document instead of copying its entry (with all its pages).
          if (entry.is_object()) {  // the system writes no other kind
            rows->push_back(make_search_row(std::shared_ptr<const Json>(index, &entry)));
          }
        }
        std::shared_ptr<const LookupIndex> lookup = custom_lookup_index(*rows);
        return std::make_shared<const CustomSearchSnapshot>(
            CustomSearchSnapshot{std::move(rows), std::move(lookup)});
      });
}

// Scores the candidates the index names, in list order; the first strictly best one wins.
template <class Candidate, class Score>
Candidate best_candidate(const LookupIndex& index, const CitationKeys& c,
                         const std::vector<Candidate>& list, Score score) {
  BestCandidate<const Candidate*> best;
  const LookupIndex::Candidates candidates = index.candidates(c);
  candidates.rows.for_each([&](std::uint32_t i) {
    const CandidateScore s = score(list[i], candidates.long_text.contains(i));
    best.offer(&list[i], s.points, s.strong);
  });
  const Candidate* accepted = best.accepted();
  return accepted ? *accepted : Candidate{};
}

}  // namespace

SearchRows custom_search_entries(libraries::CustomLibrary& library) {
  const std::shared_ptr<const CustomSearchSnapshot> snapshot = custom_search_snapshot(library);
  return snapshot ? snapshot->entries : std::make_shared<const std::vector<SearchRow>>();
}

std::optional<fs::path> find_local_pdf(const fs::path& dir, std::string_view author,
                                       std::string_view year, std::string_view citation_key) {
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

std::shared_ptr<const Json> find_custom_library_entry(libraries::CustomLibrary& library,
                                                      std::string_view author,
                                                      std::string_view year,
                                                      std::string_view citation_key,
                                                      const Json& point) {
  const std::shared_ptr<const CustomSearchSnapshot> snapshot = custom_search_snapshot(library);
  if (!snapshot || snapshot->entries->empty()) return nullptr;
  const CitationKeys c(point, author, _norm(year), citation_key);
  return best_candidate(*snapshot->index, c, *snapshot->entries,
                        [&](const SearchRow& row, bool long_text_maybe) {
                          return custom_row_points(c, row, long_text_maybe);
                        })
      .entry;
}

ZoteroPool load_zotero_pool() {
  // The index of the last list loaded; a cache hit gives the same shared items again.
  static std::mutex lock;
  static ZoteroPool last;
  ZoteroPool pool{libraries::load_zotero_entries(), nullptr};
  {
    std::lock_guard guard(lock);
    if (last.index && last.items == pool.items) {
      pool.index = last.index;
      return pool;
    }
  }
  pool.index = zotero_lookup_index(pool.items);
  std::lock_guard guard(lock);
  last = pool;
  return pool;
}

const ZoteroPool& LazyZoteroPool::get() {
  if (!pool_) pool_ = load_zotero_pool();
  return *pool_;
}

libraries::ZoteroItemPtr find_zotero_pdf_entry(const ZoteroPool& pool, const Json& point,
                                               std::string_view author, std::string_view year,
                                               std::string_view citation_key) {
  if (pool.items.empty()) return nullptr;
  const CitationKeys c(point, author, std::string(year), citation_key);
  return best_candidate(*pool.index, c, pool.items,
                        [&](const libraries::ZoteroItemPtr& item, bool /*no long texts*/) {
                          return zotero_item_points(c, *item);
                        });
}

libraries::ZoteroItemPtr find_zotero_pdf_entry(const Json& point, std::string_view author,
                                               std::string_view year,
                                               std::string_view citation_key) {
  return find_zotero_pdf_entry(load_zotero_pool(), point, author, year, citation_key);
}

}  // namespace ck::matching
