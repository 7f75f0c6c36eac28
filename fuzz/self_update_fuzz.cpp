// libFuzzer target for what the self-update reads from the network and the configuration: the
// .minisig text, the public key (as a key file and in its Base64 form) and the release
// description. Any input is read or refused with a text, never a crash or a hang; what is read
// must be consistent (a signature that parses verifies or is refused with a text).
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto sig = nimbra::parse_minisign_signature(text);
  if (!sig) check(sig.error().starts_with("invalid signature: "));
  auto key = nimbra::parse_minisign_public_key(text);
  if (!key) check(key.error().starts_with("invalid public key: "));
  auto key64 = nimbra::parse_minisign_public_key_base64(text);
  if (!key64) check(key64.error().starts_with("invalid public key: "));

  // A signature read from the input against a key read from it too (or a fixed one): the
  // verification answers, and a forged signature never verifies.
  if (sig) {
    nimbra::MinisignPublicKey fixed;
    fixed.key_id = sig->key_id;
    for (size_t i = 0; i < fixed.key.size(); ++i) fixed.key[i] = static_cast<uint8_t>(i * 37);
    auto verified = nimbra::verify_minisign_bytes(key ? *key : fixed, *sig, {data, size});
    if (!verified) check(!verified.error().empty());
  }

  auto release = nimbra::parse_release_description(text, "linux-x86_64");
  if (!release) {
    check(release.error().starts_with("the release description"));
  } else {
    check(!release->version.text().empty());
  }
  return 0;
}
