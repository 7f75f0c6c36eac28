// What can be known about an install before its download: every file is moved into place by a
// rename from the staging folder, and a rename cannot cross file systems. A game folder whose
// "Data" is a link to another disk would download everything and then fail at its first file,
// every run; the check below says so before a byte is fetched.
#pragma once

#include <vector>

#include "common/path.h"
#include "common/result.h"
#include "updater/manifest_format.h"
#include "updater/update_error.h"

namespace nimbra {

// Checks that the folder of every entry's target lies on the file system of `staging` (the
// staging folder inside `dir`, or `dir` itself while the staging folder is not a real folder
// yet, since the download makes it there). A target's folder that does not exist yet is judged
// by its nearest existing ancestor, where the install will make it. Fails with IoAt(the first
// such entry's path, a text that names that existing folder and the staging folder). Entries whose
// path is unsafe, or whose nearest existing ancestor is not a folder, are left to the install,
// which reports them. One status read per distinct folder.
Result<void, UpdateError> check_same_file_system(const Path& dir, const Path& staging,
                                                 const EntryRefs& entries);

}  // namespace nimbra
