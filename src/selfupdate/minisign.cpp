/*
 * Parses minisign public-key and signature texts into fixed-size fields and verifies them with
 * libsodium. Both parsers split the text with text_lines, decode the Base64 lines through
 * decode_base64, check each decoded length and then copy fields out at fixed offsets. Verification
 * has two layers: verify_minisign_trusted_comment checks the key id and the global signature, and
 * MinisignStreamVerifier hashes the content with BLAKE2b as it arrives, then in finish runs that
 * check before verifying the signature over the 64-byte digest.
 */
#include "selfupdate/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace nimbra {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a small text file: split at "\n", a "\r" before it dropped, a final line break
// not making an empty last line.
std::vector<std::string_view> text_lines(std::string_view text) {
  // Example: "a\r\nb\n" gives {"a", "b"}, but "a\n\n" gives {"a", ""}, so a blank trailing line
  // makes the callers' exact line counts fail. Empty text gives no lines. The views point into the
  // caller's text.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Standard Base64 (padding required), the whole of `text`. The one decoder of this file: the
// key's configuration form, the key line and both signature lines all come through here.
Result<std::vector<uint8_t>> decode_base64(std::string_view text) {
  // Four Base64 characters decode to at most three bytes, and the extra three leave room for a
  // short tail: the 56-character key line gets a 45-byte buffer and decodes to 42 bytes.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t out_len = 0;
  const char* end = nullptr;
  // With `end` supplied, the decoder may stop at a character it cannot use and still report
  // success, so comparing `end` with the text's end is what rejects stray or trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &out_len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return err_text("not valid Base64");
  }
  out.resize(out_len);
  return out;
}

// The same, of exactly `size` bytes.
Result<std::vector<uint8_t>> decode_base64(std::string_view text, size_t size) {
  auto out = decode_base64(text);
  // The key line must decode to 42 bytes and the signature line to 74; a decoding error keeps the
  // decoder's own text.
  if (out && out->size() != size) {
    return err_text(std::to_string(out->size()) + " bytes where " + std::to_string(size) +
                    " belong");
  }
  return out;
}

void ensure_sodium() {
  // sodium_init is thread-safe and idempotent; it fails only without a random source, which
  // verification does not use.
  static const int ready = sodium_init();
  (void)ready;
}

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (key.key_id == sig.key_id) return {};
  return err_text("the package is signed with another key (key " +
                  minisign_key_id_text(sig.key_id) + ", expected " +
                  minisign_key_id_text(key.key_id) + ")");
}

Status check_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // The global signature covers the 64 signature bytes followed directly by the comment's bytes,
  // with no separator: a comment "abc" gives a 67-byte message.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()),
                          sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const uint8_t*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return err_text("the signature's trusted comment does not verify");
  }
  return {};
}

Status check_message(const MinisignPublicKey& key, const MinisignSignature& sig,
                     std::span<const uint8_t> message) {
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return err_text("the package's signature does not verify");
  }
  return {};
}

}  // namespace

std::string minisign_key_id_text(const MinisignKeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Walks the bytes from last to first, high nibble first, so the id reads as a little-endian
  // number: a first byte 0x1A with the rest zero gives "000000000000001A", trimmed to "1A".
  for (size_t i = id.size(); i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 15];
  }
  // The tool prints the id as a number, without leading zeros.
  size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  auto lines = text_lines(file_text);
  // Exactly two lines; only the first line's prefix is checked, and its comment text is dropped.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return err_text("invalid public key: expected a comment line and a key line");
  }
  auto raw = decode_base64(lines[1], 42);
  if (!raw) return err_text("invalid public key: " + raw.error());
  // Decoded layout: two algorithm bytes, the 8-byte key id at offset 2, the 32-byte Ed25519 key at
  // offset 10. A key accepts only "Ed" here.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return err_text("invalid public key: unknown algorithm");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view base64) {
  ensure_sodium();
  // The file's text is two short lines; anything much longer is no key file.
  if (base64.size() > 1024) return err_text("invalid public key: too long");
  if (base64.empty()) return err_text("invalid public key: empty");
  // The Base64 decodes to the key file's own text, which then goes through the same line rules as
  // a file.
  auto text = decode_base64(base64);
  if (!text) return err_text("invalid public key: " + text.error());
  return parse_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  ensure_sodium();
  auto lines = text_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return err_text(
        "invalid signature: expected four lines with an untrusted and a trusted "
        "comment");
  }
  auto raw = decode_base64(lines[1], 74);
  if (!raw) return err_text("invalid signature: " + raw.error());
  MinisignSignature sig;
  // Decoded layout: two algorithm bytes, the key id at offset 2, the 64-byte signature at offset
  // 10. Both algorithms parse; "Ed" is refused later, by MinisignStreamVerifier::start and
  // check_release_signature.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.algorithm = MinisignAlgorithm::Prehashed;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.algorithm = MinisignAlgorithm::Legacy;
  } else {
    return err_text("invalid signature: unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept byte for byte after the prefix, since the global signature covers exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3], 64);
  if (!global) return err_text("invalid signature: global signature: " + global.error());
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify_minisign_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig) {
  ensure_sodium();
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  return check_global(key, sig);
}

struct MinisignStreamVerifier::State {
  MinisignPublicKey key;
  MinisignSignature sig;
  crypto_generichash_state hash;
};

Result<MinisignStreamVerifier> MinisignStreamVerifier::start(const MinisignPublicKey& key,
                                                             const MinisignSignature& sig) {
  ensure_sodium();
  // A legacy signature covers the raw content, which this streaming digest cannot check.
  if (sig.algorithm != MinisignAlgorithm::Prehashed) {
    return err_text(std::string(kMinisignLegacyRefused));
  }
  // Held on the heap, so moving the verifier only hands over the pointer. The unkeyed 64-byte hash
  // is the BLAKE2b-512 digest that "ED" signs.
  auto state = std::make_unique<State>();
  state->key = key;
  state->sig = sig;
  crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return MinisignStreamVerifier(std::move(state));
}

MinisignStreamVerifier::MinisignStreamVerifier(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
MinisignStreamVerifier::MinisignStreamVerifier(MinisignStreamVerifier&&) noexcept = default;
MinisignStreamVerifier::~MinisignStreamVerifier() = default;

void MinisignStreamVerifier::update(std::span<const uint8_t> piece) {
  crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

Status MinisignStreamVerifier::finish() {
  // Run before the digest is finalized, so a mismatched key fails with its own message rather than
  // as a bad package signature.
  if (auto ok = verify_minisign_trusted_comment(state_->key, state_->sig); !ok) return ok;
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return check_message(state_->key, state_->sig, digest);
}

}  // namespace nimbra
