#pragma once
// A paper's title, authors, year and DOI read from the PDF itself: its document information
// dictionary and XMP packet when they hold believable values, else the layout of its first page.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ck::evidence {

struct PaperMetadata {
  std::string title;
  std::vector<std::string> authors;  // "Given Family", in the paper's order
  std::string year;                  // four digits
  std::string doi;                   // "10.xxxx/...", without a resolver prefix
  // Where each filled field came from, as "field:way" pairs joined by commas in the order
  // title, authors, year, doi; way is "info", "xmp" or "layout". Empty fields are left out.
  std::string source;
  bool has_text = false;  // the first pages carry a text layer
};

// Reads at most the first two pages. Never throws: a missing, broken, encrypted or empty file,
// or one that exhausts the work bounds, gives empty fields (has_text false when no page text
// was read).
PaperMetadata read_pdf_metadata(const std::filesystem::path& pdf);

// read_pdf_metadata, remembered per path and version of the file (size, modification time): an
// audit's evidence is read again by every audit of the same manuscript.
PaperMetadata read_pdf_metadata_cached(const std::filesystem::path& pdf);

// The way ("info", "xmp", "layout") a field ("title", "authors", "year", "doi") came, or "".
std::string field_source(const PaperMetadata& metadata, std::string_view field);

}  // namespace ck::evidence
