#!/usr/bin/env python3
"""Citation extraction written plainly in Python 3 with the standard `re` module: the same
rules as src/extraction/ (reference list, numbered and author-year citations, points), kept
as the yardstick of the C++ extraction.

    reference_extract.py MANUSCRIPT [--points OURS.json] [--rounds N]

Extracts the points of MANUSCRIPT (UTF-8) and prints one line, "<count>\t<best seconds>\t<best
processor seconds>".
With --points it also compares its points with the given JSON array (the program's points
for the same file) and exits with status 1, naming the first difference, when they differ.
"""
import json
import re
import sys
import time

NUMERIC_PASSAGE = 100
NUMERIC_CONTEXT = 180
AUTHOR_YEAR_PASSAGE = 90
AUTHOR_YEAR_CONTEXT = 160
INT64_MAX = 2**63 - 1
NAME_CHARS = "A-Za-zÀ-ÖØ-öø-ÿ'’"

WHITESPACE_RUN = re.compile(r"\s+")
NOT_KEY_CHAR = re.compile(r"[^a-z0-9]")
REFERENCE_HEADING = re.compile(r"(?im)^\s*(references|参考文献)\s*$")
RESOLVER_PREFIX = re.compile(r"^https?://(?:dx\.)?doi\.org/", re.I)
INITIAL_ANYWHERE = re.compile(r"\b(?:[A-Z]\.|Ch\.|Ph\.)")
INITIALS_THEN_NAME = re.compile(r"^(?:[A-Z]\.\s*){1,4}[A-Z][" + NAME_CHARS + r"-]+$")
NAME_THEN_INITIAL = re.compile(r"^[A-Z][" + NAME_CHARS + r"-]+(?:\s+[A-Z]\.)?$")
NAME_PIECE = re.compile(r"[" + NAME_CHARS + r"-]+")
TRAILING_ET_AL = re.compile(r"\s+et\s+al\.?$", re.I)
AUTHOR_JOINT = re.compile(r"\s+(?:and|&)\s+", re.I)
LEADING_INITIALS = re.compile(r"^(?:[A-Z]\.\s*)+")
LEADING_PUNCT = re.compile(r"^[\s\.:;]+")
TITLE_HEAD = re.compile(r"(.+?)(?:\.\s+[A-ZÀ-ÖØ-Þ][A-Za-zÀ-ÖØ-öø-ÿ&/ .,-]{2,}|$)")
SCHEME = re.compile(r"https?://", re.I)
RESOLVER_HOST = re.compile(r"doi\.org", re.I)
LEADING_DOI = re.compile(r"^10\.\d{4,9}/", re.I)
NUMBERS_ONLY = re.compile(r"^[\d\s,;:.()–—-]+$")
PARENTHESISED_YEAR = re.compile(r"[\(（]\s*((?:1[5-9]\d{2}|20\d{2})(?:[a-z])?|n\.d\.)\s*[\)）]", re.I)
BARE_YEAR = re.compile(r"\b((?:1[5-9]\d{2}|20\d{2})(?:[a-z])?)\b", re.I)
FOUR_DIGITS = re.compile(r"\d{4}")
DOI = re.compile(r"(?:https?://(?:dx\.)?doi\.org/)?(10\.\d{4,9}/[^\s,;]+)", re.I)
REFERENCE_ENTRY = re.compile(r"(?ms)^\s*(?:\[(\d+)\]|(\d+)\))\s*(.*?)(?=^\s*(?:\[\d+\]|\d+\))\s*|\Z)")
REFERENCE_LINE_CLUE = re.compile(r"(?:1[5-9]\d{2}|20\d{2}|n\.d\.|10\.\d{4,9}/)", re.I)
NUMBER_SEPARATOR = re.compile(r"\s*(?:,|;|、|，)\s*")
NUMBER_RANGE = re.compile(r"^(\d+)\s*[–—-]\s*(\d+)$")
LEAD_IN = re.compile(r"^\s*(?:see|e\.g\.|cf\.)\s+", re.I)
PAGE_REFERENCE = re.compile(r",?\s*(?:p|pp)\.?\s*\d+.*$", re.I)
ANY_DIGIT = re.compile(r"\d")
LATIN_LETTER = re.compile(r"[A-Za-zÀ-ÖØ-öø-ÿ]")
NUMERIC_CITATION = re.compile(r"\[([0-9]+(?:\s*(?:,|;|、)\s*[0-9]+|\s*[–—-]\s*[0-9]+)*)\]")
JACT_NUMERIC_CITATION = re.compile(
    r"(?<![\w/])(\d{1,3}\)(?:\s*(?:,|;|、|，)\s*\d{1,3}\)|\s*[–—-]\s*\d{1,3}\))*)")
_TOKEN = r"[A-Z][A-Za-zÀ-ÖØ-öø-ÿ'’.-]+"
_PHRASE = _TOKEN + r"(?:\s+et\s+al\.?|\s+(?:and|&)\s+" + _TOKEN + ")?"
AUTHOR_YEAR = re.compile(
    r"""
    (?:
    (?P<author1>""" + _PHRASE + r""")\s*[\(（]\s*(?P<year1>1[5-9]\d{2}|20\d{2})\s*[\)）]
    |
    [\(（]\s*(?P<author2>""" + _PHRASE + r""")\s*,\s*(?P<year2>1[5-9]\d{2}|20\d{2})\s*[\)）]
    )
    (?:\s*,\s*(?:p\.?\s*\d+|pp\.?\s*\d+[\––—-]\d+))?
""", re.X)
PARENTHETICAL_YEAR_GROUP = re.compile(
    r"[\(（]([^()\n（）]{0,260}\b(?:1[5-9]\d{2}|20\d{2})\b[^()\n（）]{0,260})[\)）]")
SEGMENT = re.compile(r"([^;；()（）]{1,120}?)\b(1[5-9]\d{2}|20\d{2})\b")


def checked_number(digits):
    if not digits or not all(c.isdecimal() for c in digits):
        return None
    value = int(digits)
    return value if value <= INT64_MAX else None


def window(text, start, end):
    n = len(text)
    start = min(max(start, 0), n)
    end = min(max(end, start), n)
    return text[start:end]


def clean_inline_text(text):
    return WHITESPACE_RUN.sub(" ", text).strip()


def normalized_citation_key(author, year, prefix=""):
    lowered = (prefix + author + year).lower().replace("&", "and")
    return NOT_KEY_CHAR.sub("", lowered)


def split_reference_section(text):
    last = None
    for m in REFERENCE_HEADING.finditer(text):
        last = m
    if last is None:
        return text, ""
    return text[:last.start()], text[last.end():]


def norm_doi(value):
    text = RESOLVER_PREFIX.sub("", value.strip(), count=1).strip()
    return text.rstrip(".,;)").lower()


def looks_like_author_part(part):
    text = part.strip()
    if not text or len(text) > 80:
        return False
    return bool(INITIAL_ANYWHERE.search(text) or INITIALS_THEN_NAME.search(text)
                or NAME_THEN_INITIAL.search(text))


def first_author_surname(author):
    text = author.strip()
    if not looks_like_author_part(text):
        return ""
    surname = ""
    for m in NAME_PIECE.finditer(text):
        run = m.group()
        if len(run) <= 1 or run.lower() in ("ch", "ph"):
            continue
        surname = run
    return surname


def citation_primary_author(author_text):
    text = TRAILING_ET_AL.sub("", author_text).strip()
    joint = AUTHOR_JOINT.search(text)
    if joint:
        text = text[:joint.start()]
    comma = text.find(",")
    text = (text if comma < 0 else text[:comma]).strip()
    text = LEADING_INITIALS.sub("", text).strip()
    return first_author_surname(text) or text


def extract_reference_title(text_after_year):
    text = LEADING_PUNCT.sub("", text_after_year).strip()
    if not text:
        return ""
    m = TITLE_HEAD.match(text)
    return (m.group(1) if m else text).strip().rstrip(".")


def looks_like_reference_tail(piece):
    text = piece.strip()
    if not text:
        return True
    return bool(SCHEME.search(text) or RESOLVER_HOST.search(text) or LEADING_DOI.search(text)
                or NUMBERS_ONLY.search(text))


def parse_reference_entry(number, raw_body):
    body = clean_inline_text(raw_body)

    year, before_year, title_from_year, year_early = "", "", "", False
    m = PARENTHESISED_YEAR.search(body) or BARE_YEAR.search(body)
    if m:
        digits = FOUR_DIGITS.search(m.group(1))
        if digits:
            year = digits.group()
        year_early = m.start() < len(body) * 0.55
        before_year = body[:m.start()].strip(" .")
        title_from_year = extract_reference_title(body[m.end():])

    doi_match = DOI.search(body)
    doi = norm_doi(doi_match.group(1)) if doi_match else ""

    parts = [p.strip() for p in body.split(",") if p.strip()]
    author_count = 0
    while author_count < len(parts) and looks_like_author_part(parts[author_count]):
        author_count += 1

    first_author, authors_display = "", ""
    if author_count:
        first_author = first_author_surname(parts[0])
        authors_display = ", ".join(parts[:min(author_count, 6)])
    elif before_year:
        authors_display = before_year
        first_author = citation_primary_author(before_year)

    title = parts[author_count] if author_count < len(parts) else ""
    if looks_like_reference_tail(title):
        title = ""
    if year_early and title_from_year and not looks_like_reference_tail(title_from_year):
        title = title_from_year
    if not title:
        title = title_from_year
    if (not title or looks_like_reference_tail(title)) and parts:
        title = parts[0]
    title = title.strip().rstrip(".")

    if first_author and year:
        key = normalized_citation_key(first_author, year)
    else:
        key = normalized_citation_key(first_author or "ref", year or str(number), "ref%d" % number)
    query = " ".join(p for p in (first_author, year, doi or title) if p) or body[:180]
    return {"number": number, "body": body, "first_author": first_author,
            "authors_display": authors_display, "year": year, "doi": doi, "title": title,
            "citation_key": key, "search_query": query}


def parse_reference_entries(reference_text):
    entries = {}
    for m in REFERENCE_ENTRY.finditer(reference_text):
        number = checked_number(m.group(1) if m.group(1) is not None else m.group(2))
        if number is not None:
            entries[number] = parse_reference_entry(number, m.group(3))
    return entries


def bibliography_entries(numbered, reference_text):
    if numbered:
        return list(numbered.values())
    entries = []
    for line_number, raw_line in enumerate(reference_text.splitlines(), 1):
        line = clean_inline_text(raw_line)
        if line and REFERENCE_LINE_CLUE.search(line):
            entries.append(parse_reference_entry(line_number, line))
    return entries


def author_year_lookup(entries):
    lookup = {}
    for entry in entries:
        if entry["first_author"] and entry["year"]:
            key = normalized_citation_key(entry["first_author"], entry["year"])
            if key:
                lookup.setdefault(key, entry)
    return lookup


def parse_numeric_citation_numbers(raw):
    text = "".join(c for c in raw if c not in "[])")
    numbers = []
    for piece in NUMBER_SEPARATOR.split(text):
        if not piece:
            continue
        r = NUMBER_RANGE.search(piece)
        if r:
            a, b = checked_number(r.group(1)), checked_number(r.group(2))
            if a is not None and b is not None and a <= b and b - a <= 80:
                numbers.extend(range(a, b + 1))
            continue
        n = checked_number(piece.strip())
        if n is not None:
            numbers.append(n)
    return list(dict.fromkeys(numbers))


def passage(body, start, end, width):
    return clean_inline_text(window(body, start - width, end + width))


def add_keys(keys, more):
    for key in more:
        if key and key not in keys:
            keys.append(key)
    return keys


def numeric_points(body, references):
    if not references:
        return []
    matches = [(m, "numeric") for m in NUMERIC_CITATION.finditer(body)]
    for m in JACT_NUMERIC_CITATION.finditer(body):
        if "\n" not in window(body, m.start() - 2, m.start()):
            matches.append((m, "numeric_jact"))
    points, seen = [], set()
    for m, citation_format in matches:
        start, end = m.span()
        for n in parse_numeric_citation_numbers(m.group(1)):
            entry = references.get(n)
            if entry is None or n in seen:
                continue
            seen.add(n)
            ref_key = "ref%d" % n
            points.append({
                "id": len(points) + 1,
                "ai_output_text": passage(body, start, end, NUMERIC_PASSAGE),
                "citation_keys": add_keys([], [entry["citation_key"] or ref_key, ref_key]),
                "search_query": entry["search_query"],
                "source_author": entry["first_author"],
                "source_year": entry["year"],
                "reference_number": n,
                "reference_entry": entry["body"],
                "reference_title": entry["title"],
                "reference_doi": entry["doi"],
                "context_before": window(body, start - NUMERIC_CONTEXT, start).strip(),
                "context_after": window(body, end, end + NUMERIC_CONTEXT).strip(),
                "citation_format": citation_format,
            })
    return points


def clean_citation_author_text(value):
    text = LEAD_IN.sub("", value.strip())
    text = PAGE_REFERENCE.sub("", text)
    return text.strip(" ,;:")


def likely_author_year_candidate(raw_author):
    author = clean_citation_author_text(raw_author)
    if not author or len(author) > 90:
        return False
    if ANY_DIGIT.search(author) or not LATIN_LETTER.search(author):
        return False
    return citation_primary_author(author) != ""


def author_year_points(body):
    points, seen = [], set()

    def add(raw_author_text, raw_year, start, end):
        raw_author = clean_citation_author_text(raw_author_text)
        if not likely_author_year_candidate(raw_author):
            return
        year = raw_year.strip()
        author = citation_primary_author(raw_author)
        key = normalized_citation_key(author, year)
        if not key or key in seen:
            return
        seen.add(key)
        points.append({
            "id": len(points) + 1,
            "ai_output_text": passage(body, start, end, AUTHOR_YEAR_PASSAGE),
            "citation_keys": [key],
            "search_query": author + " " + year,
            "source_author": author,
            "source_author_display": raw_author,
            "source_year": year,
            "context_before": window(body, start - AUTHOR_YEAR_CONTEXT, start).strip(),
            "context_after": window(body, end, end + AUTHOR_YEAR_CONTEXT).strip(),
            "citation_format": "author_year",
        })

    for m in AUTHOR_YEAR.finditer(body):
        which = "1" if m.group("author1") is not None else "2"
        add(m.group("author" + which).strip(), m.group("year" + which).strip(), m.start(), m.end())
    for g in PARENTHETICAL_YEAR_GROUP.finditer(body):
        content, offset = g.group(1), g.start(1)
        for s in SEGMENT.finditer(content):
            segment = s.group(1)
            comma = segment.rfind(",")
            if comma >= 0:
                add(segment[:comma], s.group(2), offset + s.start(), offset + s.end())
    return points


def extract_citations_from_text(text):
    body, reference_text = split_reference_section(text)
    references = parse_reference_entries(reference_text)
    lookup = author_year_lookup(bibliography_entries(references, reference_text))
    points = numeric_points(body, references)
    for point in author_year_points(body):
        entry = lookup.get(normalized_citation_key(point["source_author"], point["source_year"]))
        if entry is not None:
            point["reference_entry"] = entry["body"]
            point["reference_title"] = entry["title"]
            point["reference_doi"] = entry["doi"]
            point["reference_number"] = entry["number"]
            if entry["citation_key"]:
                point["citation_keys"] = add_keys([], [entry["citation_key"]] + point["citation_keys"])
            if entry["search_query"]:
                point["search_query"] = entry["search_query"]
        points.append(point)
    for i, point in enumerate(points, 1):
        point["id"] = i
    return points


def first_difference(ours, theirs):
    if len(ours) != len(theirs):
        return "count %d here, %d in the program" % (len(ours), len(theirs))
    for i, (a, b) in enumerate(zip(ours, theirs)):
        if list(a.items()) != list(b.items()):
            return "point %d:\n  here:    %s\n  program: %s" % (
                i + 1, json.dumps(a, ensure_ascii=False), json.dumps(b, ensure_ascii=False))
    return None


def main(argv):
    args = argv[1:]
    rounds, expected = 3, None
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    if "--points" in args:
        i = args.index("--points")
        with open(args[i + 1], encoding="utf-8") as f:
            expected = json.load(f)
        del args[i:i + 2]
    with open(args[0], encoding="utf-8", errors="replace", newline="") as f:
        text = f.read()
    best, best_cpu, points = None, None, None
    for _ in range(rounds):
        t0, c0 = time.perf_counter(), time.process_time()
        points = extract_citations_from_text(text)
        elapsed, cpu = time.perf_counter() - t0, time.process_time() - c0
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    if expected is not None:
        difference = first_difference(points, expected)
        if difference:
            print("mismatch with the program on %s: %s" % (args[0], difference), file=sys.stderr)
            return 1
    print("%d\t%.6f\t%.6f" % (len(points), best, best_cpu))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
