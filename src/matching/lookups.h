#pragma once
// The scored lookups of a cited work in the three evidence pools: the demo PDFs, the custom
// library (through a cache of pre-normalised rows) and the Zotero library.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_style.h"
#include "libraries/custom_index.h"
#include "libraries/zotero.h"

namespace ck::matching {

using core::Json;

// One custom library entry, normalised once per version of the index file.
struct SearchRow {
  std::shared_ptr<const Json> entry;  // the LibraryEntry itself, never changed
  std::string filename;               // _norm of original_name, relative_path, stored_name
  std::string title;                  // _norm of title
  std::string doi;                    // _norm_doi of doi
  std::string authors;                // _norm of authors
  std::string year;                   // _norm of year
  std::string heading;                // _norm of match_text (else the first page's heading)

  // Derived with the row so that a lookup never tokenises an entry, and skips most long texts.
  std::string identity;                    // filename, title, doi, authors, year
  std::vector<std::string> author_tokens;  // norm_word_tokens of the raw authors
  std::vector<std::string> title_tokens;   // fuzzy_title_tokens of the raw title
  std::uint64_t title_token_bits = 0;      // one bit per title token (title_token_bit)
  std::string author_year_text;  // _norm of raw authors, year, title, original_name, relative_path,
                                 // match_text
};

// The rows of one version of the index, in index order; shared and never changed.
using SearchRows = std::shared_ptr<const std::vector<SearchRow>>;

// The row of one LibraryEntry (an object): of a copy of it, or of the entry shared.
SearchRow make_search_row(const Json& entry);
SearchRow make_search_row(std::shared_ptr<const Json> entry);

// A title token's bit in a 64-bit signature: rows whose signature lacks the bits of three
// reference tokens cannot share three tokens with the reference title.
std::uint64_t title_token_bit(std::string_view token);

// What one candidate earns: its points and whether a strong identity line (DOI, title,
// author with year) holds.
struct CandidateScore {
  int points = 0;
  bool strong = false;
};

CandidateScore score_custom_row(const SearchRow& row, std::string_view author,
                                std::string_view year, std::string_view citation_key,
                                const Json& point = Json());
CandidateScore score_zotero_item(const libraries::ZoteroItem& item, const Json& point,
                                 std::string_view author, std::string_view year,
                                 std::string_view citation_key);

// The indexes of one candidate list that name, for a citation, the candidates any scoring
// line can award points to; all others score 0 and are never looked at.
struct LookupIndex;

// A Zotero library as loaded for lookups: the items and their index.
struct ZoteroPool {
  std::vector<libraries::ZoteroItemPtr> items;
  std::shared_ptr<const LookupIndex> index;
};

// load_zotero_entries with the index of its items (built once per cached list).
ZoteroPool load_zotero_pool();

// One audit's Zotero pool, loaded at its first use and kept for the rest of the audit, so an
// audit of many citations walks the Zotero storage tree once, not once per citation.
class LazyZoteroPool {
 public:
  const ZoteroPool& get();

 private:
  std::optional<ZoteroPool> pool_;
};

// The library's rows, kept beside its index (rebuilt under _custom_library_lock whenever the
// index file's modification time differs from the one they were built for): a snapshot that
// no later rebuild changes.
SearchRows custom_search_entries(libraries::CustomLibrary& library);

// A PDF in demo_pdf_dir (DEMO_PDF_DIR) named after the cited author and year (or citation
// key), or nothing.
std::optional<std::filesystem::path> find_local_pdf(const std::filesystem::path& demo_pdf_dir,
                                                    std::string_view author, std::string_view year,
                                                    std::string_view citation_key);

// The best-scoring custom library entry with a strong identity signal and at least 30 points.
// Only reference_doi and reference_title of the point are read; null counts as {}.
std::shared_ptr<const Json> find_custom_library_entry(libraries::CustomLibrary& library,
                                                      std::string_view author,
                                                      std::string_view year,
                                                      std::string_view citation_key,
                                                      const Json& point = Json());

// The best-scoring Zotero item with a strong identity signal and at least 30 points.
libraries::ZoteroItemPtr find_zotero_pdf_entry(const Json& point, std::string_view author,
                                               std::string_view year,
                                               std::string_view citation_key);
// The same over a pool loaded before.
libraries::ZoteroItemPtr find_zotero_pdf_entry(const ZoteroPool& pool, const Json& point,
                                               std::string_view author, std::string_view year,
                                               std::string_view citation_key);

}  // namespace ck::matching
