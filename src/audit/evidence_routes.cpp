/*
 * Turns a job id, a point index and an optional file name into one document of a finished job, and
 * serves it as a rendered page or as the whole PDF. Both handlers select through choose, which
 * parses the query and hands over to choose_document; evidence_pdf_path calls the latter directly,
 * so the three agree on what can be reached. The selection travels as a Chosen, whose shared
 * pointer keeps the job's insights alive while its raw pointers are read. A selection that fails
 * gives the same 404 whatever the cause, while a bad scale is thrown as a RequestError.
 */
#include "audit/evidence_routes.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "audit/messages.h"
#include "core/paths.h"
#include "core/request_error.h"
#include "evidence/page_render.h"

namespace ck::audit {

namespace fs = std::filesystem;

namespace {

core::Response not_found() { return core::Response::json_error(404, "evidence not found"); }

// The whole text must be one number: "12" gives 12, while "12a", " 12", "+12", an empty value and
// one too large for long long give nothing. A malformed parameter therefore looks the same as an
// absent one to the caller.
std::optional<long long> integer_param(const core::Request& request, const char* name) {
  const std::optional<std::string> text = request.query_param(name);
  if (!text || text->empty()) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The point's insights and the document asked for (by its shown name, else the first named),
// or nothing when the job, the point or the file is not one the job names.
struct Chosen {
  // Owns the data that the two pointers below point into, so they must not be kept after the last
  // copy of this pointer is gone.
  std::shared_ptr<const JobInsights> job;
  const Json* point = nullptr;
  const ServedDocument* document = nullptr;
};

std::optional<Chosen> choose_document(InsightsStore& store, const ResultLookup& result_of,
                                      const std::string& job_id, long long index,
                                      const std::optional<std::string>& file) {
  // The result lookup comes first, so the store is asked to wait only for a job that has a result.
  // A negative index is refused here, before the cast to an unsigned type.
  if (index < 0 || !result_of(job_id)) return std::nullopt;
  const std::optional<std::shared_ptr<const JobInsights>> found = store.wait(job_id);
  // Two kinds of nothing are possible: no entry at all, or an entry holding a null pointer.
  if (!found || !*found) return std::nullopt;
  Chosen chosen;
  chosen.job = *found;
  const auto i = static_cast<std::size_t>(index);
  // documents and points are parallel lists, and the same index reads both, so it has to be inside
  // each of them.
  if (i >= chosen.job->documents.size() || i >= chosen.job->insights["points"].size()) {
    return std::nullopt;
  }
  chosen.point = &chosen.job->insights["points"][i];
  const std::vector<ServedDocument>& named = chosen.job->documents[i];
  // Without a file name the first document matches at once. If two documents share a shown name
  // the earlier one wins, and a point that names no document leaves the pointer null.
  for (const ServedDocument& doc : named) {
    if (!file || doc.file == *file) {
      chosen.document = &doc;
      break;
    }
  }
  if (!chosen.document) return std::nullopt;
  // A file removed since the audit (a deleted library entry) is no longer served.
  std::error_code ec;
  // The error_code overload makes a file system failure count as "not a file" instead of throwing
  // out of the lookup.
  if (!fs::is_regular_file(chosen.document->pdf, ec)) return std::nullopt;
  return chosen;
}

std::optional<Chosen> choose(const core::Request& request, InsightsStore& store,
                             const ResultLookup& result_of) {
  const std::optional<std::string> job_id = request.query_param("job");
  const std::optional<long long> index = integer_param(request, "point");
  if (!job_id || !index) return std::nullopt;
  return choose_document(store, result_of, *job_id, *index, request.query_param("file"));
}

// The passages of the point (and its uses) that lie on this page of this document.
std::vector<std::string> phrases_on(const Json& point, const ServedDocument& doc, int page) {
  std::vector<std::string> phrases;
  // Missing keys fall back to empty values, so a point or use without support adds no phrases. A
  // passage without a page counts as page 0 and so never matches page 1 or later.
  auto collect = [&](const Json& support) {
    for (const Json& passage : support.value("passages", Json::array())) {
      if (passage.value("file", "") != doc.file || passage.value("page", 0) != page) continue;
      for (std::string& phrase : evidence::highlight_phrases(passage.value("text", ""))) {
        phrases.push_back(std::move(phrase));
      }
    }
  };
  collect(point.value("support", Json::object()));
  for (const Json& use : point.value("uses", Json::array())) {
    collect(use.value("support", Json::object()));
  }
  return phrases;
}

// The page of the best passage in this document, else 1.
int best_page(const Json& point, const ServedDocument& doc) {
  // The first passage of this document in list order is taken as the best, so the answer depends
  // on how the list is sorted. Passages of the point's later uses are not considered.
  for (const Json& passage : point["support"].value("passages", Json::array())) {
    if (passage.value("file", "") == doc.file) return passage.value("page", 1);
  }
  return 1;
}

// ASCII name for old readers, the UTF-8 name percent-encoded for the rest (RFC 6266).
std::string content_disposition(const std::string& name) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string ascii, encoded;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // The plain name stands inside a quoted string, so quotes, backslashes, control bytes and
    // non-ASCII bytes become "_". For example "a b.pdf" gives "a_b.pdf" here and "a%20b.pdf" in
    // the encoded form; a two-byte character gives two underscores and two percent groups.
    const bool plain = c > 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%' && c != ';';
    ascii += plain ? ch : '_';
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "inline; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace

std::optional<fs::path> evidence_pdf_path(InsightsStore& store, const ResultLookup& result_of,
                                          const std::string& job_id, long long point,
                                          const std::optional<std::string>& file) {
  const std::optional<Chosen> chosen = choose_document(store, result_of, job_id, point, file);
  if (!chosen) return std::nullopt;
  return chosen->document->pdf;
}

void register_evidence_routes(core::Router& router, InsightsStore& store, ResultLookup result_of) {
  // The handlers hold the store by reference, so it must outlive the router's use of them; the
  // result lookup is copied into each.
  router.add_get("/api/evidence/page", [&store, result_of](const core::Request& request) {
    const std::optional<Chosen> chosen = choose(request, store, result_of);
    if (!chosen) return not_found();
    const int page = static_cast<int>(
        integer_param(request, "page").value_or(best_page(*chosen->point, *chosen->document)));
    double scale = 1.5;
    if (const std::optional<std::string> text = request.query_param("scale")) {
      try {
        scale = std::stod(*text);
      } catch (const std::exception&) {
        throw core::RequestError(messages::kBadScale);
      }
      // stod also reads "nan" and "inf". Both range comparisons are false for NaN, so the isfinite
      // test is what refuses it. The limits 1 and 3 themselves are accepted.
      if (!std::isfinite(scale) || scale < 1 || scale > 3) {
        throw core::RequestError(messages::kBadScale);
      }
    }
    try {
      const evidence::RenderedPage rendered = evidence::render_page_png(
          chosen->document->pdf, page, scale, phrases_on(*chosen->point, *chosen->document, page));
      core::Response response;
      response.status = 200;
      response.content_type = "image/png";
      response.body = rendered.png;
      // The body is the bare image, so the page count and the number of highlights travel as
      // headers.
      response.headers = {{"X-Page-Count", std::to_string(rendered.page_count)},
                          {"X-Highlights", std::to_string(rendered.highlights)}};
      return response;
    } catch (const evidence::PageRenderError&) {
      return not_found();
    }
  });
  router.add_get("/api/evidence/pdf", [&store, result_of](const core::Request& request) {
    const std::optional<Chosen> chosen = choose(request, store, result_of);
    if (!chosen) return not_found();
    core::Response response;
    // The file can disappear between the check in choose_document and this read, so a failed read
    // also ends as a 404.
    try {
      response.body = core::read_file_bytes(chosen->document->pdf);
    } catch (const std::exception&) {
      return not_found();
    }
    response.status = 200;
    response.content_type = "application/pdf";
    response.headers = {{"Content-Disposition", content_disposition(chosen->document->file)}};
    return response;
  });
}

}  // namespace ck::audit
