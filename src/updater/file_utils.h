// Two small file-system operations that the patcher and the launcher core share.
#pragma once

#include <cstdint>
#include <optional>

#include "common/io_error.h"
#include "common/path.h"
#include "common/result.h"

namespace nimbra {

// Free bytes for unprivileged users on the file system that holds `path` (available blocks
// times fragment size; symbolic links are followed). Nothing when that cannot be read: a path
// that does not exist or holds a NUL byte, for example. Never fails otherwise.
std::optional<uint64_t> free_disk_bytes(const Path& path);

// Makes `path` (following symbolic links) runnable: when any of the three execute bits is
// missing, adds 0o755 to the mode and keeps every other bit, set-user-ID and sticky included.
// Only ever adds permission. The error is the system's, from the status read or the mode change.
Result<void, IoError> ensure_executable(const Path& path);

// The same for the entry at `path` itself, never what a symbolic link there names: a link
// answers the system's "too many levels of symbolic links" error and nothing is changed.
Result<void, IoError> ensure_executable_no_follow(const Path& path);

}  // namespace nimbra
