// The rules that keep every path of the patch list inside the game folder.
#pragma once

#include <string_view>

#include "common/path.h"
#include "common/result.h"
#include "updater/update_error.h"

namespace nimbra {

// The name of the staging folder inside the game folder.
inline constexpr std::string_view kStagingDirName = ".patch-tmp";
// The file that start_update writes and removes to prove the game folder writable. A list path
// that starts with it would be deleted by every run (or, as a folder, fail every write test), so
// the list may not hold it.
inline constexpr std::string_view kWriteProbeName = ".nimbra-write-test";

// A list path as a relative path of plain names joined by '/', or UnsafePath(text). Both '/'
// and '\' separate folders. Refused: the empty text; NUL or ':' anywhere; a leading separator;
// an empty segment, "." or ".."; a segment with white space (Unicode's White_Space) at either
// end or ending with '.'; a first segment that is the staging folder or the write probe in any
// letter case (a folder on a file system that ignores case holds them under any spelling).
Result<Path, UpdateError> safe_relative_path(std::string_view text);
// The same test without building the path.
bool is_safe_relative_path(std::string_view text);

// True for a component that is ".patch-tmp" compared without regard to ASCII letter case.
bool is_staging_component(std::string_view component);
// True for a component that is ".nimbra-write-test" compared without regard to ASCII letter case.
bool is_write_probe_component(std::string_view component);

// The full path of a list path inside `dir`, or UnsafePath(text).
Result<Path, UpdateError> resolve_target(const Path& dir, std::string_view text);

}  // namespace nimbra
