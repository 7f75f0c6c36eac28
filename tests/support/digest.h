// The SHA-256 of bytes in lower-case hexadecimal, as the patch list and the staging folder name
// objects, computed by OpenSSL's one-shot function, apart from the updater's own hashing code.
#pragma once

#include <openssl/sha.h>

#include <string>
#include <string_view>

#include "updater/hash_file.h"

namespace nimbra::test {

inline std::string sha256_hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return to_hex(md, sizeof md);
}

}  // namespace nimbra::test
