#include "intake/docx_text.h"

// The system's expat is built with DTD support (entity accounting included); its header shows
// those calls only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/unicode.h"
#include "intake/messages.h"
#include "runtime/settings.h"

namespace ck::intake {

namespace {

constexpr char kDocumentPart[] = "word/document.xml";

// Expanded element names are "<namespace URI><separator><local name>"; a space cannot occur
// in a namespace URI.
constexpr char kNsSeparator = ' ';
constexpr std::string_view kParagraph =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main p";
constexpr std::string_view kText = "http://schemas.openxmlformats.org/wordprocessingml/2006/main t";
constexpr std::string_view kTab =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main tab";

// Word documents declare no entities; anything beyond this ratio of entity-produced to
// direct input is an expansion attack.
constexpr float kMaxEntityAmplification = 2.0f;

struct ZipArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
struct ExpatFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;
using ExpatParser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ExpatFree>;

// Opens the bytes as an archive without copying them; null when they are not one.
ZipArchive open_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);  // the archive owns the source only once opened
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

// The whole member, read in bounded steps so that a part that inflates past the cap (whatever
// its size header claims) stops the read instead of filling memory.
std::string read_document_part(std::string_view docx_bytes, std::uint64_t max_bytes) {
  ZipArchive archive = open_archive(docx_bytes);
  if (!archive) throw DocxError(messages::kDocxUnreadable);
  zip_int64_t index = zip_name_locate(archive.get(), kDocumentPart, 0);
  if (index < 0) throw DocxError(messages::kDocxUnreadable);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
      stat.size > max_bytes) {
    throw DocxError(messages::kDocxUnreadable);
  }
  ZipFile file(zip_fopen_index(archive.get(), index, 0));
  if (!file) throw DocxError(messages::kDocxUnreadable);
  std::string part;
  std::array<char, 1 << 16> buffer;
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) throw DocxError(messages::kDocxUnreadable);
    if (n == 0) break;
    if (part.size() + static_cast<std::uint64_t>(n) > max_bytes)
      throw DocxError(messages::kDocxUnreadable);
    part.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return part;
}

// Collects the text pieces of the document in one stream; each paragraph remembers the span
// of the stream written while it was open, so a nested paragraph's pieces belong to it and
// to every paragraph around it.
struct Collector {
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  XML_Parser parser = nullptr;
  std::uint64_t max_bytes = 0;
  bool over_limit = false;
  std::string stream;
  std::vector<Span> paragraphs;   // in order of their start tags
  std::vector<std::size_t> open;  // indices of the paragraphs still open
  std::vector<bool> capturing;    // per open element: a w:t that has no child element yet

  void append(std::string_view piece) {
    if (open.empty()) return;
    if (stream.size() + piece.size() > max_bytes) {
      over_limit = true;
      XML_StopParser(parser, XML_FALSE);
      return;
    }
    stream.append(piece);
  }

  static void on_start(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
    auto* self = static_cast<Collector*>(data);
    std::string_view element(name);
    // Like the usual element-tree reading, a w:t keeps only the text before its first child.
    if (!self->capturing.empty()) self->capturing.back() = false;
    self->capturing.push_back(element == kText);
    if (element == kParagraph) {
      self->open.push_back(self->paragraphs.size());
      self->paragraphs.push_back({self->stream.size(), self->stream.size()});
    } else if (element == kTab) {
      self->append("\t");
    }
  }

  static void on_end(void* data, const XML_Char* name) {
    auto* self = static_cast<Collector*>(data);
    if (!self->capturing.empty()) self->capturing.pop_back();
    if (std::string_view(name) == kParagraph && !self->open.empty()) {
      self->paragraphs[self->open.back()].end = self->stream.size();
      self->open.pop_back();
    }
  }

  static void on_text(void* data, const XML_Char* text, int length) {
    auto* self = static_cast<Collector*>(data);
    if (!self->capturing.empty() && self->capturing.back()) {
      self->append(std::string_view(text, static_cast<std::size_t>(length)));
    }
  }
};

void parse_document_part(const std::string& xml, Collector& collector) {
  ExpatParser parser(XML_ParserCreateNS(nullptr, kNsSeparator));
  if (!parser) throw std::bad_alloc();
  collector.parser = parser.get();
  XML_SetUserData(parser.get(), &collector);
  XML_SetElementHandler(parser.get(), &Collector::on_start, &Collector::on_end);
  XML_SetCharacterDataHandler(parser.get(), &Collector::on_text);
  // No external DTD or parameter entity is ever read; without an external-entity handler,
  // references to external entities are skipped, never loaded.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMaxEntityAmplification);

  constexpr std::size_t kChunk = 1 << 26;  // XML_Parse takes an int length
  std::size_t offset = 0;
  do {
    std::size_t n = std::min(kChunk, xml.size() - offset);
    bool last = offset + n == xml.size();
    if (XML_Parse(parser.get(), xml.data() + offset, static_cast<int>(n), last) != XML_STATUS_OK) {
      if (collector.over_limit) throw DocxError(messages::kDocxUnreadable);
      throw DocxError(messages::kDocxMalformed);
    }
    offset += n;
  } while (offset < xml.size());
}

}  // namespace

std::string extract_docx_text(std::string_view docx_bytes) {
  auto limit = static_cast<std::uint64_t>(runtime::Settings{}.MAX_POST_BYTES);
  return extract_docx_text(docx_bytes, limit);
}

std::string extract_docx_text(std::string_view docx_bytes, std::uint64_t max_part_bytes) {
  Collector collector;
  collector.max_bytes = max_part_bytes;
  {
    std::string xml = read_document_part(docx_bytes, max_part_bytes);
    parse_document_part(xml, collector);
  }

  std::string result;
  for (const Collector::Span& span : collector.paragraphs) {
    std::string line =
        core::strip(std::string_view(collector.stream).substr(span.begin, span.end - span.begin));
    if (line.empty()) continue;
    // Deeply nested paragraphs repeat their text once per level; keep that bounded too.
    if (result.size() + line.size() + 1 > max_part_bytes)
      throw DocxError(messages::kDocxUnreadable);
    if (!result.empty()) result.push_back('\n');
    result.append(line);
  }
  return result;
}

bool docx_has_document_part(std::string_view docx_bytes) {
  ZipArchive archive = open_archive(docx_bytes);
  return archive && zip_name_locate(archive.get(), kDocumentPart, 0) >= 0;
}

}  // namespace ck::intake
