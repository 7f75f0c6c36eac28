// libFuzzer target for the patch-list reading: any body must be read or refused with one of the
// patch list's errors, never crash or hang, and a list that is accepted must keep every file
// inside the game folder with a well-formed lower-case digest.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest_format.h"
#include "updater/patch_paths.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nimbra::UpdateError;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto r = nimbra::read_manifest(body);
  if (!r.ok()) {
    const UpdateError& e = r.error();
    check(e.is(UpdateError::Kind::BadManifest) || e.is(UpdateError::Kind::UnsafePath) ||
          e.is(UpdateError::Kind::ChecksumMismatch) || e.is(UpdateError::Kind::DuplicatePath));
    check(!r.error().text().empty());
    return 0;
  }
  const nimbra::Path dir("/games/quorin");
  for (const auto& f : r->files) {
    check(f.sha256.size() == 64);
    for (char c : f.sha256) check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    auto target = nimbra::resolve_target(dir, f.path);
    check(target.ok());
    check(target->starts_with(dir) && !(*target == dir));
    auto components = target->components();
    check(!nimbra::is_staging_component(components[dir.components().size()]));
    for (auto c : components) check(c != "." && c != "..");
  }
  return 0;
}
