#!/usr/bin/env bash
# Builds the built-in demo library: one small PDF per cited work of web/demo/demo_paper.txt in
# web/demo_zotero/storage/, and a page scan (PNG) of the Paxley work in web/demo/.
# The outputs are committed; run this again only after changing the texts below.
# Needs mutool (Debian package mupdf-tools).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
storage="$root/web/demo_zotero/storage"
scans="$root/web/demo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$storage" "$scans"

# PDF string escaping: backslash and parentheses.
pdf_escape() { sed -e 's/\\/\\\\/g' -e 's/(/\\(/g' -e 's/)/\\)/g'; }

# Turns a page description on stdin into a content stream for `mutool create`. Each input line
# is one block: "# " title, "## " heading, "@ " author line, "~ " running head, "= " footer,
# "" nothing; any other line is a paragraph, wrapped to the text width.
page_stream() {
  local y=770
  cat <<'HEAD'
%%MediaBox 0 0 595 842
%%Font TiRo Times-Roman
%%Font TiBo Times-Bold
%%Font TiIt Times-Italic
HEAD
  while IFS= read -r line; do
    case "$line" in
      "") continue ;;
      "~ "*)
        printf 'BT /TiIt 9 Tf 72 806 Td (%s) Tj ET\n' "$(printf '%s' "${line#\~ }" | pdf_escape)"
        printf '0.5 w 72 800 m 523 800 l S\n' ;;
      "= "*)
        printf 'BT /TiIt 8 Tf 72 40 Td (%s) Tj ET\n' "$(printf '%s' "${line#= }" | pdf_escape)" ;;
      "# "*)
        printf '%s\n' "${line#\# }" | fold -s -w 52 | while IFS= read -r part; do
          printf 'BT /TiBo 18 Tf 72 %d Td (%s) Tj ET\n' "$y" "$(printf '%s' "$part" | pdf_escape)"
          y=$((y - 24))
          echo "$y" >"$work/y"
        done
        y=$(cat "$work/y"); y=$((y - 8)) ;;
      "## "*)
        y=$((y - 6))
        printf 'BT /TiBo 12 Tf 72 %d Td (%s) Tj ET\n' "$y" "$(printf '%s' "${line#\#\# }" | pdf_escape)"
        y=$((y - 20)) ;;
      "@ "*)
        printf 'BT /TiIt 11 Tf 72 %d Td (%s) Tj ET\n' "$y" "$(printf '%s' "${line#@ }" | pdf_escape)"
        y=$((y - 22)) ;;
      *)
        printf 'BT /TiRo 11 Tf 15 TL 72 %d Td\n' "$y"
        local count=0
        while IFS= read -r part; do
          printf '(%s) Tj T*\n' "$(printf '%s' "${part% }" | pdf_escape)"
          count=$((count + 1))
        done < <(printf '%s\n' "$line" | fold -s -w 92)
        printf 'ET\n'
        y=$((y - 15 * count - 9)) ;;
    esac
  done
}

# make_pdf NAME: reads pages from stdin, separated by lines holding only "---".
make_pdf() {
  local name=$1 n=1 pages=()
  : >"$work/page$n.txt"
  while IFS= read -r line; do
    if [ "$line" = "---" ]; then
      n=$((n + 1))
      : >"$work/page$n.txt"
    else
      printf '%s\n' "$line" >>"$work/page$n.txt"
    fi
  done
  for i in $(seq 1 "$n"); do
    page_stream <"$work/page$i.txt" >"$work/stream$i.txt"
    pages+=("$work/stream$i.txt")
  done
  mutool create -o "$storage/$name" -O compress,garbage "${pages[@]}"
  echo "wrote web/demo_zotero/storage/$name ($n pages)"
}

FOOT="= Synthetic demo library - a fictional work written for testing citation audits; not a real publication."

make_pdf vale2026_auditing_citations_as_evidence.pdf <<EOF_PDF
# Auditing Citations as Evidence: A Three-Step Loop
@ Mira Vale - Centre for Research Writing, Synthetic Demo Library
## Abstract
Citation errors are rarely fraud. Most are drift: a sentence slowly moves away from what its source says. This paper proposes a short, repeatable routine that any reader can apply to a manuscript before submission.
$FOOT Page 1.
---
~ Vale (2026) - Auditing citations as evidence
## 2 The three-step loop
Vale (2026) treats a citation audit as a loop of three steps. First, locate the claim: the exact sentence that carries the citation, with a little context on either side. Second, locate the source passage: the page of the cited work on which the claim should be supported. Third, record a review decision, stating whether the passage supports the sentence, supports it only in part, or does not support it.
The loop is deliberately small. A reader who keeps the claim, the passage and the decision side by side can repeat the audit later and reach the same result.
$FOOT Page 2.
---
~ Vale (2026) - Auditing citations as evidence
## 3 Limits
The loop does not judge whether the cited work is itself correct. It only asks whether the citing sentence says what the source says.
$FOOT Page 3.
EOF_PDF

make_pdf keene2024_evidence_beside_the_sentence.pdf <<EOF_PDF
# Evidence Beside the Sentence: Revising Citations in Seminar Papers
@ Ruth Keene, Luis Ortiz and Priya Hale - Synthetic Demo Library, 2024
## Abstract
We followed forty seminar papers through two rounds of revision. In the second round students saw each cited passage printed next to the sentence that used it. Keene and colleagues found that students revised their citations more carefully when the evidence sat beside the sentence: they rewrote overstated claims and added missing page numbers.
$FOOT Page 1.
---
~ Keene et al. (2024) - Evidence beside the sentence
## Method
Each paper was audited twice. Reviewers marked a citation as supported, partly supported or unsupported, and noted the page they checked.
$FOOT Page 2.
---
~ Keene et al. (2024) - Evidence beside the sentence
## Discussion
Placing the evidence beside the sentence changed what students noticed. It did not remove every error, and weak sources remained weak.
$FOOT Page 3.
EOF_PDF

make_pdf quill2022_seeing_the_cited_page.pdf <<EOF_PDF
# Seeing the Cited Page: How Reviewers Settle Citation Disputes
@ Simone Quill - Synthetic Demo Library
## Abstract
When two reviewers disagree about a citation, what helps them agree? This study compares reviewers who see only the reference entry with reviewers who also see the cited page.
$FOOT Page 1.
---
~ Quill (2022) - Seeing the cited page
## Findings
Quill (2022) reports that reviewers who could see the cited page settled their disagreements about a citation faster than reviewers who saw only the reference entry. With the page in view, most disputes ended after a single exchange.
$FOOT Page 2.
---
~ Quill (2022) - Seeing the cited page
## Notes
Reviewers still disagreed about paraphrases that compressed several pages into one sentence.
$FOOT Page 3.
EOF_PDF

make_pdf calder2023_metadata_as_a_clue.pdf <<EOF_PDF
# Metadata as a Clue, Not a Verdict
@ Jonas Calder - Synthetic Demo Library
## Abstract
Reference managers store rich metadata: DOI, title, authors, year. This note asks what such metadata can and cannot tell a citation auditor.
$FOOT Page 1.
---
~ Calder (2023) - Metadata as a clue, not a verdict
## 2 What metadata proves
Calder (2023) argues that a matching DOI and title show that the right work has been found; they are a clue for locating the source. They do not show that the source supports the citing sentence. Only the text of the source can settle that question, so an auditor must still read the passage.
$FOOT Page 2.
---
~ Calder (2023) - Metadata as a clue, not a verdict
## 3 Practice
Use metadata to find the document, then use the document to judge the claim.
$FOOT Page 3.
EOF_PDF

make_pdf linden2025_snippets_with_page_numbers.pdf <<EOF_PDF
# Snippets with Page Numbers Make Citation Checks Repeatable
@ Astrid Linden - Synthetic Demo Library
## Abstract
A citation check that cannot be repeated cannot be trusted. This paper looks at what a checker should keep.
$FOOT Page 1.
---
~ Linden (2025) - Snippets with page numbers
## Keeping the evidence
Linden (2025) recommends keeping each evidence snippet together with its page number. A second reader who receives the sentence, the snippet and the page can check the passage in seconds instead of searching the whole source again.
$FOOT Page 2.
---
~ Linden (2025) - Snippets with page numbers
## Closing remark
A snippet without a page is a rumour; a page without a snippet is a chore.
$FOOT Page 3.
EOF_PDF

make_pdf sato2021_feedback_that_shows_the_claim.pdf <<EOF_PDF
# Feedback that Shows the Claim, the Clue and the Decision
@ Rin Sato - Synthetic Demo Library
## Abstract
We designed a feedback sheet for student essays that puts three things in one place: the claim a student made, the clue in the source, and the reviewer's decision.
$FOOT Page 1.
---
~ Sato (2021) - Feedback that shows the claim, the clue and the decision
## Results
Sato (2021) found that citation feedback helps students see the claim, the source clue and the review decision in one place. Students who used the sheet corrected more of their citations than students who did not. Errors became less frequent; they did not disappear, and some students repeated the same mistake in later essays.
$FOOT Page 2.
---
~ Sato (2021) - Feedback that shows the claim, the clue and the decision
## Limits
The study was small and ran for one term. It cannot show that any kind of feedback removes citation errors altogether.
$FOOT Page 3.
EOF_PDF

make_pdf mercer2018_source_level_feedback.pdf <<EOF_PDF
# Source-Level Feedback and Page Citation Habits
@ Tomas Mercer - Synthetic Demo Library, 2018
## Abstract
Mercer observed two cohorts of students. Students who received source-level feedback on one assignment gave page numbers more often in their next assignment than students who received general comments only.
$FOOT Page 1.
---
~ Mercer (2018) - Source-level feedback
## Design
Feedback named the exact source and page that a sentence relied on, so students could see which citations lacked a page.
$FOOT Page 2.
EOF_PDF

# The Paxley work exists only as a page scan: a tilted, grey page rendered to PNG.
{
  cat <<'HEAD'
%%MediaBox 0 0 420 560
%%Font TiRo Times-Roman
%%Font TiBo Times-Bold
%%Font TiIt Times-Italic
0.86 0.84 0.79 rg 0 0 420 560 re f
0.74 0.72 0.67 rg 0 0 14 560 re f
q 0.99985 0.01745 -0.01745 0.99985 8 -4 cm
0.97 0.96 0.92 rg 24 18 376 524 re f
0.12 0.11 0.10 rg
BT /TiBo 14 Tf 44 500 Td (Margins of a Reading List) Tj ET
BT /TiIt 10 Tf 44 482 Td (D. Paxley - Archive Studies Notes, 2020 - scanned page 1) Tj ET
BT /TiRo 10 Tf 13 TL 44 452 Td
(Paxley \(2020\) reads the pencilled margins of a scanned) Tj T*
(reading list as a record of how students used their) Tj T*
(sources: ticks beside the passages they quoted, question) Tj T*
(marks beside the claims they doubted.) Tj T*
T*
(The full text of this note was never digitised; only this) Tj T*
(page survives as an image.) Tj
ET
0.55 0.16 0.16 RG 1.4 w 30 452 m 35 445 l 43 460 l S
0.55 0.16 0.16 rg BT /TiIt 16 Tf 28 412 Td (?) Tj ET
0.72 0.71 0.68 rg
60 360 300 5 re f 44 346 330 5 re f 44 332 318 5 re f 44 318 326 5 re f 44 304 210 5 re f
44 276 330 5 re f 44 262 322 5 re f 44 248 328 5 re f 44 234 160 5 re f
Q
HEAD
} >"$work/scan.txt"
mutool create -o "$work/scan.pdf" "$work/scan.txt"
mutool draw -q -r 110 -c gray -o "$scans/paxley2020_reading_list_scan.png" "$work/scan.pdf" 1
echo "wrote web/demo/paxley2020_reading_list_scan.png"
