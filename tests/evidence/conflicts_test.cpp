/*
 * Compares a claim with a passage and checks which contradictions find_conflicts reports: a
 * negation on one side only, or numbers that differ. Each test hands a table to check, which
 * converts both texts to UTF-32, runs the search and compares the result with the expected list.
 * Both lists are flattened by describe into one string, so wording, number and order of the
 * conflicts must all match. Many cases expect nothing, which guards against false alarms as much
 * as the others guard against misses.
 */
#include "evidence/conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf.h"

namespace ck::evidence {
namespace {

// One row of a table. The texts are UTF-8 literals and are converted in check.
struct Case {
  const char* what;
  const char* claim;
  const char* passage;
  // Kind, claim words and passage words of each conflict, in the order they must be reported. An
  // empty list means that the pair must raise no conflict.
  std::vector<Conflict> expected;
};

// Gives conflicts a printable form, so a failed comparison shows both lists in full rather than as
// raw bytes.
std::string describe(const std::vector<Conflict>& conflicts) {
  std::string out;
  for (const Conflict& c : conflicts) out += c.kind + " [" + c.claim + "] vs [" + c.passage + "] ";
  // An empty result gets a visible word, since a blank string would be hard to read in a failure
  // message.
  return out.empty() ? "(none)" : out;
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto got = find_conflicts(core::to_u32(c.claim), core::to_u32(c.passage));
    // The comparison does not stop the loop, so one run shows every failing row, each named by its
    // "what" text.
    EXPECT_EQ(describe(got), describe(c.expected)) << c.what;
  }
}

TEST(Conflicts, EnglishNegation) {
  // The quoted words run from the negation cue to the word it negates, while the other side gives
  // just its matching word. So "does not converge" against "converges quickly" yields "not
  // converge" and "converges": the two forms count as one word. Related verbs match as well, as
  // "accepts" and "not permitted" show. A cue has a limited reach: in "improves recall, not
  // precision" the comma keeps "not" away from "improves", so nothing is reported. Negation on
  // both sides cancels out, even when it is worded differently, as in "requires no labels" and
  // "does not require labels".
  check({
      {"passage negates the shared verb",
       "Students are permitted to use calculators in the exam.",
       "Students are not permitted to use calculators in the exam.",
       {{"negation", "permitted", "not permitted"}}},
      {"claim negates, passage does not",
       "The method does not converge on sparse graphs.",
       "The method converges quickly on sparse graphs.",
       {{"negation", "not converge", "converges"}}},
      {"contracted negation",
       "The parser doesn't handle nested macros.",
       "The parser handles nested macros of any depth.",
       {{"negation", "doesn't handle", "handles"}}},
      {"cannot",
       "Fonts cannot be embedded in the output.",
       "Fonts can be embedded in the output.",
       {{"negation", "cannot be embedded", "embedded"}}},
      {"never",
       "The cache is never flushed.",
       "The cache is flushed after every page.",
       {{"negation", "never flushed", "flushed"}}},
      {"without",
       "The package works without any configuration.",
       "The package works with a configuration file.",
       {{"negation", "without any configuration", "configuration"}}},
      {"fails to",
       "The algorithm fails to find the optimum.",
       "The algorithm finds the optimum in linear time.",
       {{"negation", "fails to find", "finds"}}},
      {"synonyms of permission: not permitted vs accepts",
       "The journal accepts supplementary files.",
       "Supplementary files are not permitted by the journal.",
       {{"negation", "accepts", "not permitted"}}},
      {"a cue's reach stops at a clause break",
       "The model improves recall.",
       "The model improves recall, not precision.",
       {}},
      {"a cue's reach stops at a contrast word",
       "The model improves recall.",
       "It is not fast but the model improves recall.",
       {}},
      {"shared negation is no conflict",
       "The solver does not scale to large inputs.",
       "Our solver does not scale to large inputs.",
       {}},
      {"both sides negate in other words",
       "The method requires no labels.",
       "The method does not require labels.",
       {}},
      {"not only is no negation",
       "The tool checks spelling.",
       "The tool not only checks spelling but also grammar.",
       {}},
      {"negation of content the claim does not share",
       "The method is accurate.",
       "The method is accurate and does not need a GPU.",
       {}},
      {"neither/nor over the same words is one negation on both sides",
       "IEEEconf has been neither validated nor endorsed by the IEEE Press.",
       "IEEEconf has been neither validated nor endorsed by the IEEE Computer Society Press.",
       {}},
      {"without having to does not negate the act",
       "Every entry can be listed with nocite.",
       "Every entry can be listed without having to nocite each entry.",
       {}},
      {"a negation the other side answers only in a small part",
       "The writer does fuss with the exact way the page looks, but I don't see it that way.",
       "The writer does not fuss with the exact way the page looks, but I don't see it that way.",
       {{"negation", "fuss", "not fuss"}}},
      {"only the passage's sentence closest to the claim counts",
       "The biography should appear at the top of a page.",
       "The biography should appear at the top of a page. A photo does not appear at the bottom "
       "of a page.",
       {}},
      {"No. before a number is an abbreviation",
       "Report 5 lists the results.",
       "Report No. 5 lists the results.",
       {}},
  });
}

TEST(Conflicts, ChineseNegation) {
  // Chinese has no spaces, so a cue character has to be told from the same character inside a
  // longer word: 非 negates in 非线性 but not in 非常, and 不 does not negate in 不同. The quoted words can
  // extend past the shared verb, as in 允许学生, and may take in an auxiliary between cue and verb, as
  // in 未被批准上市. A particle may separate the words without hiding the match: 提高了 still answers 提高.
  check({
      {"不 before the shared verb",
       "该校允许学生使用计算器。",
       "该校不允许学生使用计算器。",
       {{"negation", "允许学生", "不允许学生"}}},
      {"claim negates with 没有",
       "实验没有显著提高准确率。",
       "实验显著提高了准确率。",
       {{"negation", "没有显著提高", "显著提高"}}},
      {"未 with an auxiliary in between",
       "该药物被批准上市。",
       "该药物未被批准上市。",
       {{"negation", "批准上市", "未被批准上市"}}},
      {"无法", "模型能够收敛。", "模型无法收敛。", {{"negation", "收敛", "无法收敛"}}},
      {"并非",
       "所有模型都支持并行训练。",
       "并非所有模型都支持并行训练。",
       {{"negation", "所有模型", "并非所有模型"}}},
      {"a word carrying its cue: 非线性",
       "该方法适用于线性模型。",
       "该方法适用于非线性模型。",
       {{"negation", "线性", "非线性"}}},
      {"synonyms of permission",
       "期刊接受补充材料。",
       "期刊不允许提交补充材料。",
       {{"negation", "接受", "不允许"}}},
      {"shared negation", "该方法不需要标注数据。", "该方法不需要任何标注数据。", {}},
      {"除非 is not a negation", "管理员允许访问。", "除非管理员允许访问。", {}},
      {"lexical words with cue characters (非常, 不同, 未来)",
       "该方法非常有效，适用于未来研究。",
       "该方法有效，并适用于不同的未来研究。",
       {}},
  });
}

TEST(Conflicts, Numbers) {
  // Numbers are compared by value and kind, so 45.0% equals "45 %" and 1,200 equals 1200, while
  // 45% and 0.54 are not compared. Equal values are paired off before differing ones: for "from
  // 40% to 60%" against "from 45% to 60%", the two 60% go together and 40% is left facing 45%. A
  // passage number left without a partner is no conflict, which is why "to 60%" agrees with "from
  // 45% to 60%". Years, labels, citation marks and names such as GPT-4 take no part.
  check({
      {"percentages differ",
       "The accuracy of the model reached 45% on the test set.",
       "The accuracy of the model reached 54% on the test set.",
       {{"number", "45%", "54%"}}},
      {"percent written as a word",
       "Recall rose by 12 percent.",
       "Recall rose by 21 percent.",
       {{"number", "12 percent", "21 percent"}}},
      {"decimals",
       "The mean error was 3.5 mm.",
       "The mean error was 5.3 mm.",
       {{"number", "3.5", "5.3"}}},
      {"Chinese percentages",
       "该模型的准确率为45%。",
       "该模型的准确率为54%，高于基线。",
       {{"number", "45%", "54%"}}},
      {"the claim's number is among the passage's",
       "Accuracy rose to 60%.",
       "Accuracy rose from 45% to 60%.",
       {}},
      {"equal values written differently", "Accuracy was 45.0%.", "Accuracy was 45 %.", {}},
      {"a changed starting value",
       "Accuracy rose from 40% to 60%.",
       "Accuracy rose from 45% to 60%.",
       {{"number", "40%", "45%"}}},
      {"equal numbers pair up first, closest contexts first",
       "This defaults to 7 and can be any value from 3 to 6.",
       "This defaults to 3 and can be any value from 3 to 6.",
       {{"number", "7", "3"}}},
      {"years are not stated numbers",
       "The corpus was collected in 2019.",
       "The corpus was collected in 2021.",
       {}},
      {"labels and citation marks are not stated numbers",
       "Table 3 shows the accuracy of the model [12].",
       "Table 4 shows the accuracy of the model [7].",
       {}},
      {"a percentage and a plain number are different kinds",
       "Accuracy was 45%.",
       "Accuracy was 0.54.",
       {}},
      {"different numbers about unrelated things",
       "The corpus holds 300 documents.",
       "Training took 12 hours.",
       {}},
      {"names with digits", "GPT-4 was used for accuracy.", "GPT-3 was used for accuracy.", {}},
      {"thousands separators",
       "The corpus holds 1,200 documents.",
       "The corpus holds 1200 documents.",
       {}},
  });
}

TEST(Conflicts, BothKindsAndEmptyInput) {
  // One pair can yield both kinds, and the negation has to come before the number. When either
  // side is empty there is nothing to contradict, so the result is an empty list.
  check({
      {"a negation and a number",
       "The drug did not lower blood pressure by 20%.",
       "The drug lowered blood pressure by 12%.",
       {{"negation", "not lower", "lowered"}, {"number", "20%", "12%"}}},
      {"empty claim", "", "Accuracy was 45%.", {}},
      {"empty passage", "Accuracy was 45%.", "", {}},
  });
}

}  // namespace
}  // namespace ck::evidence
