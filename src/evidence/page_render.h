#pragma once
// One page of a PDF as a PNG picture, with the places of a passage highlighted, for the
// evidence viewer.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ck::evidence {

struct RenderedPage {
  std::string png;     // PNG bytes
  int page_count = 0;  // pages of the whole document
  int width = 0;       // pixels
  int height = 0;
  int highlights = 0;  // boxes drawn
};

// The page could not be rendered (missing or broken file, page out of range).
class PageRenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Renders page `page` (from 1) at `scale` (1 = 72 dpi; clamped to 1…3) and tints the boxes of
// every place where one of `phrases` is found on it. Pages larger than the renderer allows are
// refused rather than drawn.
RenderedPage render_page_png(const std::filesystem::path& pdf, int page, double scale,
                             const std::vector<std::string>& phrases);

// Short runs of words of a passage to search for on its page: the page's text layer may break
// lines and hyphenate differently, so a whole passage rarely matches in one piece.
std::vector<std::string> highlight_phrases(const std::string& passage, std::size_t words = 5);

}  // namespace ck::evidence
