/*
 * Loads all the bytes first, since the encoding is chosen for the whole file.
 */
#include "intake/text_file.h"

#include "core/paths.h"
#include "core/utf.h"

namespace ck::intake {

std::string _read_text_file(const std::filesystem::path& path) {
  return core::decode_utf8_else_gbk(core::read_file_bytes(path));
}

}  // namespace ck::intake
