#include "updater/write_probe.h"

#include <unistd.h>

#include <cerrno>

#include "common/file_system.h"
#include "updater/patch_paths.h"

namespace nimbra {

Result<void, IoError> write_probe(const Path& dir) {
  const Path probe = dir.join(kWriteProbeName);
  auto wrote = write_whole_file(probe, "ok");
  // Removed whenever it exists, also when the write failed (a full disk): the probe must not
  // stay in the player's folder.
  if (::unlink(probe.c_str()) != 0 && wrote && errno != ENOENT) {
    return Err{IoError::last_os_error()};
  }
  if (!wrote) return wrote;
  return {};
}

}  // namespace nimbra
