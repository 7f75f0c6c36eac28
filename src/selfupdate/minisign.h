// Minisign signatures: the public-key file, the .minisig file and their verification with
// libsodium. Two algorithms exist: "ED" signs the BLAKE2b-512 digest of the file (what minisign
// makes by default), the legacy "Ed" signs the file's bytes themselves. Either way the signature
// file carries a second, global signature over the first signature followed by the trusted
// comment, so the trusted comment cannot be changed without the secret key. A package is only
// ever verified as "ED", in pieces and in constant memory: "Ed" would need the whole file at once.
// The layout and what the launcher binds to the trusted comment: doc/release-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// The text of the refusal of a legacy "Ed" signature over a package.
inline constexpr std::string_view kMinisignLegacyRefused =
    "the package's signature uses the legacy \"Ed\" algorithm; only prehashed \"ED\" "
    "signatures are accepted";

// The key ids must match and the global signature over signature and trusted comment must
// verify: only then does the trusted comment come from the key's owner.
Status verify_minisign_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig);

// Verifies an "ED" signature over content handed over in pieces, in constant memory. Not
// thread-safe; one owner at a time.
class MinisignStreamVerifier {
 public:
  // Fails for a legacy "Ed" signature (kMinisignLegacyRefused).
  static Result<MinisignStreamVerifier> start(const MinisignPublicKey& key,
                                              const MinisignSignature& sig);
  MinisignStreamVerifier(MinisignStreamVerifier&&) noexcept;
  ~MinisignStreamVerifier();

  void update(std::span<const uint8_t> piece);
  // The key id, the global signature and the signature over everything handed to update().
  Status finish();

 private:
  struct State;
  explicit MinisignStreamVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The key id as minisign prints it: the id's eight bytes read as a little-endian number, in
// upper-case hexadecimal without leading zeros.
std::string minisign_key_id_text(const MinisignKeyId& id);

}  // namespace nimbra
