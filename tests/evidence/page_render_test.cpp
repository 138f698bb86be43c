// Pages of a PDF drawn as PNG for the evidence viewer, with the passage's places tinted.
#include "evidence/page_render.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/blackbox.h"
#include "support/pdf_fixtures.h"

namespace ck::evidence {
namespace {

namespace fs = std::filesystem;

// Renders a two-page document at several scales and checks size, page count and whether anything
// was tinted. The phrase stands only on page 2, so asking for it on page 1 must draw the page
// without highlights.
TEST(PageRender, DrawsThePageAtItsScaleAndTintsThePassage) {
  test::TempDir temp{"ck-render"};
  const fs::path pdf = test::write_text_pdf(
      temp.path() / "paper.pdf",
      {"Title page", "Annotations were not permitted during the reading task.\nOther text."});
  struct Case {
    int page;
    double scale;
    std::vector<std::string> phrases;
    bool tinted;
  };
  const Case cases[] = {
      {2, 1.0, highlight_phrases("Annotations were not permitted during the reading task."), true},
      {2, 2.0, {"not permitted"}, true},
      {1, 1.5, {"not permitted"}, false},
      {1, 9.0, {}, false},  // clamped to 3
  };
  for (const Case& c : cases) {
    const RenderedPage page = render_page_png(pdf, c.page, c.scale, c.phrases);
    // Makes sure the 8-byte PNG signature is there before it is cut; its bytes 1 to 3 are the
    // letters "PNG".
    ASSERT_GE(page.png.size(), 8u);
    EXPECT_EQ(page.png.substr(1, 3), "PNG");
    EXPECT_EQ(page.page_count, 2);
    // Repeats the upper limit on the scale: 9.0 is drawn as 3.0, so the expected width is 595 * 3
    // = 1785.
    const double scale = std::min(c.scale, 3.0);
    // The tolerance of one pixel allows for rounding, as with 842 * 1.5 or 595 * 1.5 = 892.5.
    EXPECT_NEAR(page.width, 595 * scale, 1.0) << c.scale;
    EXPECT_NEAR(page.height, 842 * scale, 1.0) << c.scale;
    EXPECT_EQ(page.highlights > 0, c.tinted) << c.page << " " << c.scale;
  }
}

// The phrases of one picture share the page's text layer: each still finds what it finds
// alone, and the picture is the one its boxes give whatever phrases found nothing.
TEST(PageRender, PhrasesTogetherFindWhatEachFindsAlone) {
  test::TempDir temp{"ck-render"};
  const fs::path pdf = test::write_text_pdf(
      temp.path() / "paper.pdf",
      {"The reading task came first. Annotations were not permitted during the reading task.\n"
       "After the reading task, notes were allowed; the task ended at noon."});
  const std::vector<std::string> phrases = {"reading task", "not permitted", "absent words", "task",
                                            "notes were allowed"};
  int alone = 0;
  for (const std::string& phrase : phrases) {
    alone += render_page_png(pdf, 1, 1.5, {phrase}).highlights;
  }
  const RenderedPage together = render_page_png(pdf, 1, 1.5, phrases);
  // More finds than phrases proves that some phrase was found more than once; otherwise the
  // equality below could hold with hardly any boxes.
  EXPECT_GT(alone, static_cast<int>(phrases.size()));
  // The counts simply add up, so a place covered by both "reading task" and "task" counts twice.
  EXPECT_EQ(together.highlights, alone);
  std::vector<std::string> with_misses = {"absent words", "reading task", "also absent"};
  // Compares the encoded pictures byte for byte, so phrases that find nothing may not leave a
  // trace.
  EXPECT_EQ(render_page_png(pdf, 1, 1.5, with_misses).png,
            render_page_png(pdf, 1, 1.5, {"reading task"}).png);
}

TEST(PageRender, RefusesMissingBrokenAndOutOfRangePages) {
  test::TempDir temp{"ck-render"};
  const fs::path pdf = test::write_text_pdf(temp.path() / "one.pdf", {"Only page"});
  // Has a PDF header but no objects behind it. The temporary stream closes at the end of the
  // statement, so the bytes are on disk before rendering.
  std::ofstream(temp.path() / "broken.pdf") << "%PDF-1.7 nothing here";
  // Pages count from 1, so in a one-page file both 0 and 2 are out of range.
  EXPECT_THROW(render_page_png(pdf, 0, 1, {}), PageRenderError);
  EXPECT_THROW(render_page_png(pdf, 2, 1, {}), PageRenderError);
  EXPECT_THROW(render_page_png(temp.path() / "broken.pdf", 1, 1, {}), PageRenderError);
  EXPECT_THROW(render_page_png(temp.path() / "missing.pdf", 1, 1, {}), PageRenderError);
}

TEST(PageRender, PhrasesAreRunsOfWordsWithoutLoneShortWords) {
  // The second argument is the number of words in a run. Runs made of single letters are dropped
  // altogether, while the lone word "short" is long enough to be kept.
  EXPECT_EQ(highlight_phrases("a b c d e f g h i j k", 5), (std::vector<std::string>{}));
  EXPECT_EQ(highlight_phrases("short", 5), (std::vector<std::string>{"short"}));
  // Eight words in runs of 4 give two phrases, and the full stop stays with the last word.
  EXPECT_EQ(
      highlight_phrases("Annotations were not permitted during the reading task.", 4),
      (std::vector<std::string>{"Annotations were not permitted", "during the reading task."}));
}

}  // namespace
}  // namespace ck::evidence
