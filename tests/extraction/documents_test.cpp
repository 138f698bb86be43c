// Whole manuscripts through extract_citations_from_text, and hostile inputs that must finish.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/helper_threads.h"
#include "extraction/citations.h"

namespace ck::extraction {
namespace {

// One line per point: "<id> <format> <first key> #<reference_number or ->".
std::vector<std::string> outline(const Json& points) {
  std::vector<std::string> lines;
  for (const auto& p : points) {
    // The first key is read without asking whether there is one, so a point has to carry at least
    // one key to be outlined.
    std::string line = std::to_string(p["id"].get<std::int64_t>()) + " " +
                       p["citation_format"].get<std::string>() + " " +
                       p["citation_keys"][0].get<std::string>() + " #";
    // An unlinked point has no reference_number field at all, so presence is asked first. dump()
    // writes an integer bare, as in "#5"; a number stored as text would come out quoted and fail
    // the comparison.
    line += p.contains("reference_number") ? p["reference_number"].dump() : "-";
    lines.push_back(line);
  }
  return lines;
}

const char* const kApaPaper =
    "Urban Heat and Green Roofs\n\n"
    "Introduction\n"
    "Green roofs lower surface temperatures (Smith & Jones, 2019; Lee et al., 2020). Smith and\n"
    "Jones (2019) measured a drop of 4 K, while García (2018) found smaller effects\n"
    "(see Brown, 2017, p. 12). Later work by Lee et al. (2020) confirmed this. Unlisted work\n"
    "(Moreau, 2015) remains.\n\n"
    "References\n"
    "Brown, T. (2017). Roof gardens and heat. Urban Studies, 4(2), 10-20.\n"
    "García, M. (2018). Green roofs in Spain. Journal of Cities, 7, 1–9. "
    "https://doi.org/10.1000/JC.2018.7\n"
    "Lee, K., Park, S., & Kim, H. (2020). Cooling by vegetation. Climate Letters, 12, 33-41.\n"
    "Smith, J., & Jones, A. (2019). Surface temperature of green roofs. Energy and Buildings,\n"
    "    150, 1-8.\n";

// Entry 5 is reached just by expanding [4–6]. [1] and [3] are cited twice yet give one point each,
// and [12] has no entry and gives none.
const char* const kBracketPaper =
    "Deep Learning for Cells\n"
    "Convolutional networks segment cells well [1]. Later studies [2, 3] and reviews [4–6]\n"
    "extended this; see also [3] and [12]. U-Net [1] remains popular.\n\n"
    "REFERENCES\n\n"
    "[1] Ronneberger, O., Fischer, P., & Brox, T. (2015). U-Net: Convolutional networks for\n"
    "    biomedical image segmentation. MICCAI, 234-241.\n"
    "[2] He, K., Zhang, X., Ren, S., & Sun, J. (2016). Deep residual learning for image\n"
    "    recognition. CVPR, 770-778.\n"
    "[3] Caicedo, J. C. et al. (2019). Nucleus segmentation across imaging experiments.\n"
    "    Nature Methods, 16, 1247-1253. doi:10.1038/s41592-019-0612-7\n"
    "[4] Moen, E. (2019). Deep learning for cellular image analysis. Nature Methods, 16.\n"
    "[5] Litjens, G. (2017). A survey on deep learning in medical image analysis. MIA, 42.\n"
    "[6] Stringer, C. (2021). Cellpose: a generalist algorithm for cellular segmentation.\n"
    "    Nature Methods, 18, 100-106.\n";

// Point 3 comes from expanding the range 2)–4), and the "(5)" after "Equation" is the sole source
// of point 5. Number 1 is already cited before the list item, so that line cannot change the
// outline.
const char* const kParenthesisNumberPaper =
    "Results\n"
    "Earlier reports 1) showed this, and later work 2)–4) confirmed it. Equation (5) holds.\n"
    "1) This line is a list item, not a citation.\n\n"
    "References\n"
    "1) Tanaka, H. (2010). Steel fatigue. ISIJ International, 50, 1-5.\n"
    "2) Sato, K. (2012). Crack growth. Materials Letters, 66, 2-9.\n"
    "3) Ito, Y. (2014). Welds. Welding Journal, 93, 10-19.\n"
    "4) Kato, M. (2016). Coatings. Surface Science, 5, 3-8.\n"
    "5) Mori, T. (2018). Models. Acta Materialia, 140, 1-9.\n";

// The author of entry 1 has no ASCII letters, so its key shrinks to the year, 2018. Smith is cited
// by name yet links to the numbered entry 3 through the key smith2019.
const char* const kChinesePaper =
    "城市热岛研究\n"
    "已有研究表明绿色屋顶可以降温[1]，相关综述[2]也指出了这一点。Smith (2019) 的测量结果与此一致"
    "（Zhang, 2020）。\n\n"
    "  参考文献  \n"
    "[1] 王伟, 李强. (2018). 绿色屋顶的降温效应. 城市规划, 12, 1-9.\n"
    "[2] Wang, L., & Li, Q. (2020). Urban heat islands in China. Landscape Journal, 3, 4-5.\n"
    "[3] Smith, J. (2019). Roof temperature. Energy Letters, 2, 1-3.\n";

const char* const kCrlfPaper =
    "Smith (2019) said so, and [1] agrees.\r\n\r\n"
    "References\r\n\r\n"
    "Smith, J. (2019). Alpha. Journal A.\r\n"
    "Lee, K. (2020). Beta. Journal B.\r\n";

// The last heading has to win. Splitting at the one in the contents would move the citing sentence
// into the reference part and leave a body that cites nothing.
const char* const kTableOfContentsPaper =
    "Contents\n"
    "1 Introduction\n"
    "2 Methods\n"
    "References\n\n"
    "Introduction\n"
    "Prior work (Smith, 2019) and Lee (2020) matter [1].\n\n"
    "References\n"
    "Smith, J. (2019). Alpha. Journal A.\n"
    "Lee, K. (2020). Beta. Journal B.\n";

// Ids do not follow the text: in the APA paper Brown is cited before Moreau but comes out as 5,
// after 4. A source cited several times appears once.
TEST(Manuscripts, OutlineOfEveryPoint) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> points;
  } cases[] = {
      {"APA author-year paper",
       kApaPaper,
       {"1 author_year smith2019 #5", "2 author_year garca2018 #3", "3 author_year lee2020 #4",
        "4 author_year moreau2015 #-", "5 author_year brown2017 #2"}},
      {"bracketed numbers",
       kBracketPaper,
       {"1 numeric ronneberger2015 #1", "2 numeric he2016 #2", "3 numeric caicedo2019 #3",
        "4 numeric moen2019 #4", "5 numeric litjens2017 #5", "6 numeric stringer2021 #6"}},
      {"parenthesis numbers",
       kParenthesisNumberPaper,
       {"1 numeric_jact tanaka2010 #1", "2 numeric_jact sato2012 #2", "3 numeric_jact ito2014 #3",
        "4 numeric_jact kato2016 #4", "5 numeric_jact mori2018 #5"}},
      {"Chinese paper",
       kChinesePaper,
       {"1 numeric 2018 #1", "2 numeric wang2020 #2", "3 author_year smith2019 #3",
        "4 author_year zhang2020 #-"}},
      // Line mode: no numbered list, so [1] is no citation; Smith's entry is on line 2.
      {"CRLF paper", kCrlfPaper, {"1 author_year smith2019 #2"}},
      {"table of contents with a heading",
       kTableOfContentsPaper,
       {"1 author_year smith2019 #2", "2 author_year lee2020 #3"}},
      {"no citations", "Plain text without any citation (not even 2019).", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outline(extract_citations_from_text(std::string(c.text))), c.points) << c.name;
  }
}

// A long manuscript is read by two threads when a core is free: the points are exactly those of
// one thread, whatever the order in which the two passes finish.
TEST(Manuscripts, LongManuscriptsGiveTheSamePointsOnOneThreadOrTwo) {
  std::string filler;
  // The filler has no digits or brackets and so adds no points. At 56 bytes a sentence the loop
  // ends after 1463 rounds with 81928 bytes, just over the 81920 asked for.
  while (filler.size() < 80 * 1024)
    filler += "Plain prose that cites nothing at all, page after page. ";
  for (const char* paper : {kApaPaper, kBracketPaper, kParenthesisNumberPaper, kChinesePaper}) {
    // Inserting after the title line leaves the reference heading alone on its line, so the list
    // is still found. The offset lies just past an ASCII newline and cannot split a UTF-8
    // character in the Chinese paper.
    const std::string text = std::string(paper).insert(std::string(paper).find('\n') + 1, filler);
    core::set_helper_cores_for_testing(1);
    const std::string one = extract_citations_from_text(text).dump();
    core::set_helper_cores_for_testing(4);
    // Which pass finishes first can vary between runs, so three rounds give a wrong merge more
    // chances to show. Comparing whole dumps covers field order and contexts as well as ids.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(extract_citations_from_text(text).dump(), one) << paper;
    }
    // A failed EXPECT does not leave the loop, so this line still runs after a mismatch and later
    // tests do not inherit the 4.
    core::set_helper_cores_for_testing(0);
    // Two empty results would compare equal, so the baseline must hold points for the comparison
    // to mean anything.
    EXPECT_NE(one, "[]") << paper;
  }
}

TEST(Manuscripts, LinkedPointCarriesTheEntry) {
  const Json points = extract_citations_from_text(std::string(kApaPaper));
  // A wrong count has to end the test here, because the lines below index as far as points[3].
  ASSERT_EQ(points.size(), 5u);
  const Json& garcia = points[1];
  EXPECT_EQ(garcia["source_author"], "García");
  // The DOI is lower-cased from 10.1000/JC.2018.7. With a DOI at hand the query is author, year
  // and DOI, and the title is left out.
  EXPECT_EQ(garcia["reference_doi"], "10.1000/jc.2018.7");
  EXPECT_EQ(garcia["reference_title"], "Green roofs in Spain");
  EXPECT_EQ(garcia["search_query"], "García 2018 10.1000/jc.2018.7");
  EXPECT_EQ(garcia["citation_keys"], Json::array({"garca2018"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : garcia.items()) keys.push_back(k);
  // Comparing vectors makes field order part of the contract: sorted keys would put ai_output_text
  // before id and fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "ai_output_text", "citation_keys", "search_query",
                                            "source_author", "source_author_display", "source_year",
                                            "context_before", "context_after", "citation_format",
                                            "reference_entry", "reference_title", "reference_doi",
                                            "reference_number"}));
  // The unlinked point has none of the reference fields.
  EXPECT_FALSE(points[3].contains("reference_entry"));
  EXPECT_EQ(points[3]["search_query"], "Moreau 2015");

  // An entry whose author piece is "Smith J" has the key smithj2019: no link to Smith 2019.
  const Json smithj = extract_citations_from_text(
      std::string("(Smith, 2019) x\nReferences\nSmith J, Doe A (2019) Title of work. J Biol 12"));
  ASSERT_EQ(smithj.size(), 1u);
  EXPECT_FALSE(smithj[0].contains("reference_number"));

  const Json crlf = extract_citations_from_text(std::string(kCrlfPaper));
  EXPECT_EQ(crlf[0]["reference_entry"], "Smith, J. (2019). Alpha. Journal A.");
}

// No time limit is set, so a scan that blows up shows as a run that does not end.
TEST(Manuscripts, HostileInputsFinish) {
  // Each input ends with this list, so the number 1 and the key smith2019 both have an entry to
  // link to. Its closing parenthesis comes after the heading and cannot close one opened in the
  // body.
  const std::string refs = "\nReferences\n[1] Smith, J. (2019). T. J.\n";
  std::string long_line = "(Smith, 2019";
  while (long_line.size() < (1u << 20)) long_line += " word Word 2019, x";
  std::string many_open(100000, '(');
  // Number 1 does have an entry, so zero points for this input means that an unclosed "[1," is not
  // taken for a citation.
  std::string many_lists;
  for (int i = 0; i < 50000; ++i) many_lists += "[1,";
  std::string many_jact;
  for (int i = 0; i < 50000; ++i) many_jact += "1), ";
  // These 20000 openings stay unclosed; the one citation comes from the complete "(Smith, 2019)"
  // that the table appends.
  std::string nested;
  for (int i = 0; i < 20000; ++i) nested += "(Smith ";

  struct Case {
    const char* name;
    std::string text;
    std::size_t points;
  } cases[] = {
      {"megabyte line without closing parenthesis", long_line + refs, 0},
      {"100000 opening parentheses", many_open + refs, 0},
      {"50000 unfinished brackets", many_lists + refs, 0},
      {"50000 parenthesis numbers in one group", many_jact + refs, 1},
      {"nested author openings", nested + "(Smith, 2019)" + refs, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_citations_from_text(c.text).size(), c.points) << c.name;
  }
}

}  // namespace
}  // namespace ck::extraction
