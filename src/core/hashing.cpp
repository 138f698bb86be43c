/*
 * Computes SHA-256 digests and random version-4 UUIDs with OpenSSL, and writes both as lower-case
 * hex through one helper. A failure reported by OpenSSL becomes a std::runtime_error, so no caller
 * receives a digest or id built from unfilled bytes.
 */
#include "core/hashing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace ck::core {

namespace {

std::string hex(const unsigned char* data, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return hex(digest, len);
}

std::string uuid4_hex() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    throw std::runtime_error("random source failed");
  // The masks replace only the fixed bits: a random 0xFF becomes 0x4F here and 0xBF in the next
  // step.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex(b.data(), b.size());
}

std::string uuid4() {
  std::string h = uuid4_hex();
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace ck::core
