// Minisign signatures: the public-key file, the .minisig file and their verification with
// libsodium. Two algorithms exist: "ED" signs the BLAKE2b-512 digest of the file (what minisign
// makes by default), the legacy "Ed" signs the file's bytes themselves. Either way the signature
// file carries a second, global signature over the first signature followed by the trusted
// comment, so the trusted comment cannot be changed without the secret key.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/path.h"
#include "common/result.h"

namespace nimbra {

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class MinisignAlgorithm { Legacy /* "Ed" */, Prehashed /* "ED" */ };

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  MinisignKeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public-key file: an "untrusted comment: " line, then the key's Base64 line. A
// final line break and "\r" before line breaks are allowed.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// The configuration's form of the key: the public-key file's text in standard Base64.
Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64);

// The text of a .minisig file: "untrusted comment: " line, signature line, "trusted comment: "
// line, global signature line.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks `file`'s content against the signature. The key ids must match, the global signature
// over signature and trusted comment must verify, and the signature over the file (or its
// BLAKE2b-512 digest) must verify. Reads the file in pieces for "ED"; "Ed" needs it whole.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const Path& file);

// The same over bytes in memory.
Status verify_minisign_bytes(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const uint8_t> content);

// The key id as minisign prints it: the id's eight bytes read as a little-endian number, in
// upper-case hexadecimal without leading zeros.
std::string minisign_key_id_text(const MinisignKeyId& id);

}  // namespace nimbra
