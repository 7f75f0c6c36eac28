// The staging folder "<game>/.patch-tmp" as a download run finds it: what an earlier run left
// there that this one may use, before any transfer starts.
//
// Staging names: "<digest>" a complete verified object, "<digest>.part" one being downloaded,
// "<digest>.<run>.copy" the install's copy of a shared object, "<run>.copy" the private copy of a
// shared game file being made executable (<run> is random_name_part: the same length whatever
// file it stands for); anything else is removed by the staging scan, and the folder itself at
// the end of a successful run. A temporary file of the patcher lives here and nowhere else in the
// game folder, so that what a kill leaves behind is always found and removed.
//
// The staging folder is ours alone: a file in it is resumed or used only when it is a regular
// file with exactly one link (a hard link would let a write or a later mode change reach a file
// elsewhere). Anything else under a staging name is removed, the name and never what it names,
// and fetched again; part files are created exclusively.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "common/file_system.h"
#include "common/io_error.h"
#include "common/path.h"
#include "common/result.h"
#include "updater/manifest_format.h"

namespace nimbra {

// What the staging scan kept of one wanted object: both names may be there at once.
struct KeptFiles {
  bool complete = false;  // "<digest>", of exactly the object's size
  bool partial = false;   // "<digest>.part", shorter than or as long as the object
  uint64_t part_length = 0;
};

struct StagingScan {
  std::vector<KeptFiles> kept;  // by index into the wanted objects
  uint64_t kept_bytes = 0;      // the lengths of every kept file, as the scan saw them
};

// A file of the staging folder that this run may use: a regular file with exactly one link.
bool is_own_staging_file(const struct stat& st);

// The staging folder as a real folder of the game folder: an entry of its name that is a link
// (to a folder or anything else) or no folder at all is removed itself, never what it names.
// Answers true when this call made the folder, false when a folder was there already.
Result<bool, IoError> prepare_staging(const Path& staging);

// Removes `staging` when it holds nothing but empty part files: what a run that made the folder
// leaves when it ends before its first byte was staged. Anything else there (a byte of an
// object, a name that is not an empty part file) keeps the folder and all it holds. Answers
// whether the folder is gone.
bool remove_if_nothing_staged(const Path& staging);

// A fresh "<run>.copy" name in `staging`, made a real folder first (prepare_staging): where a
// game file shared with a name elsewhere gets its private copy (ensure_executable_no_follow).
// Its rename into the game folder is then one like the install's, from the same folder.
Result<Path, IoError> private_copy_place(const Path& staging);

// Keeps what an earlier run left in `staging` that is still usable for `wanted` (distinct
// digests): a complete object of exactly its size, or a part file no longer than it, each ours
// alone. Everything else goes, folders with what they hold; the staging folder itself is never
// followed through a link.
Result<StagingScan, IoError> scan_staging(const Path& staging,
                                          const std::vector<const FileEntry*>& wanted);

}  // namespace nimbra
