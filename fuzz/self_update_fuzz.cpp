// libFuzzer target for what the self-update reads from the network and the configuration: the
// .minisig text, the public key (as a key file and in its Base64 form), the release description
// and the release claim of a signature's trusted comment. Any input is read or refused with a
// text, never a crash or a hang; what is read must be consistent (a signature that parses
// verifies or is refused with a text; a claim that parses is exactly its own text again).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "selfupdate/minisign.h"
#include "selfupdate/release.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The one form a claim may take: "NIMBRA Launcher <version> <platform> size=<bytes>".
std::string claim_text(const nimbra::ReleaseClaim& claim) {
  return "NIMBRA Launcher " + claim.version.text() + " " + claim.platform +
         " size=" + std::to_string(claim.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto sig = nimbra::parse_minisign_signature(text);
  if (!sig) check(sig.error().starts_with("invalid signature: "));
  auto key = nimbra::parse_minisign_public_key(text);
  if (!key) check(key.error().starts_with("invalid public key: "));
  auto key64 = nimbra::parse_minisign_public_key_base64(text);
  if (!key64) check(key64.error().starts_with("invalid public key: "));

  // A signature read from the input against a key read from it too (or a fixed one), through
  // the verifier the self-update uses: it answers, and a forged signature never verifies.
  if (sig) {
    nimbra::MinisignPublicKey fixed;
    fixed.key_id = sig->key_id;
    for (size_t i = 0; i < fixed.key.size(); ++i) fixed.key[i] = static_cast<uint8_t>(i * 37);
    auto verifier = nimbra::MinisignStreamVerifier::start(key ? *key : fixed, *sig);
    if (!verifier) {
      check(verifier.error() == nimbra::kMinisignLegacyRefused);
    } else {
      verifier->update({data, size / 2});
      verifier->update({data + size / 2, size - size / 2});
      auto verified = verifier->finish();
      if (!verified) check(!verified.error().empty());
    }
  }

  // The claim, from the whole input and from a parsed signature's trusted comment. Its form is
  // exact, so a claim that reads must write back to the very same text.
  auto check_claim = [](std::string_view comment) {
    auto claim = nimbra::parse_release_claim(comment);
    if (!claim) {
      check(claim.error().starts_with("the signature's trusted comment "));
      return;
    }
    check(claim->size > 0 && !claim->platform.empty());
    check(claim_text(*claim) == comment);
  };
  check_claim(text);
  if (sig) {
    check_claim(sig->trusted_comment);
    // Bound to what it names, a signature not made by the key is refused whatever it claims.
    nimbra::MinisignPublicKey fixed;
    fixed.key_id = sig->key_id;
    for (size_t i = 0; i < fixed.key.size(); ++i) fixed.key[i] = static_cast<uint8_t>(i * 41);
    auto claim = nimbra::parse_release_claim(sig->trusted_comment);
    auto version = claim ? claim->version : nimbra::SemVer{};
    auto bound = nimbra::check_release_signature(fixed, *sig, version, "linux-x86_64");
    check(!bound && !bound.error().empty());
  }

  auto release = nimbra::parse_release_description(text, "linux-x86_64");
  if (!release) {
    check(release.error().starts_with("the release description"));
  } else {
    check(!release->version.text().empty());
  }
  return 0;
}
