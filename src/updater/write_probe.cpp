#include "updater/write_probe.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_system.h"
#include "updater/patch_paths.h"
#include "updater/update_error.h"

namespace nimbra {

Result<void, IoError> write_probe(const Path& dir) {
  const Path probe = dir.join(kWriteProbeName);
  // Whatever holds the name is not ours to write to: written through, a link or a second name
  // of a hard link would carry "ok" into a file outside the folder, and a FIFO would hold the
  // run (and the folder's lock) until someone read it. The name goes, its file stays.
  if (IoResult freed = remove_stale_name(probe); !freed) {
    if (!freed.error().is_directory()) return freed;
    // The player's folder of that name stays; the answer names it, or "Is a directory" alone
    // would not tell which folder.
    const std::string named =
        UpdateError::io_at(std::string(kWriteProbeName), freed.error()).text();
    return Err{IoError::custom(named, EISDIR)};
  }
  FileOut file(probe, FileOut::CreateNew{});
  const bool created = file.is_open();
  file.append("ok");
  IoResult wrote = file.finish();
  // Removed whenever this run created it, also when the write failed (a full disk): the probe
  // must not stay in the player's folder. A name planted after it was freed is not the probe.
  if (created && ::unlink(probe.c_str()) != 0 && wrote && errno != ENOENT) {
    return Err{IoError::last_os_error()};
  }
  return wrote;
}

}  // namespace nimbra
