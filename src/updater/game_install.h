// The install phase: moves the verified objects of the staging folder to their places in the
// game folder, one patch-list entry at a time, by rename, so a game file is always either the old
// one or the complete new one. Entries sharing a digest get copies of the one staged object.
// Not cancellable: once begun it runs to its end or its first error. Runs on the update job's
// thread; records every installed file in the hash cache.
#pragma once

#include <string>
#include <vector>

#include "common/env.h"
#include "common/io_error.h"
#include "common/path.h"
#include "updater/download.h"
#include "updater/hash_cache.h"
#include "updater/manifest_fetch.h"
#include "updater/progress.h"
#include "updater/worker_pool.h"

namespace nimbra {

// `entries` is the download list in check order, duplicates of a digest included, and every one
// of them points into `owner`, the patch list. Sends a first "installing" message, one at most
// every 150 ms (on `env`'s clock) and a final one on success. `staged`, optional, is what the
// download phase of this same list answered: each object's status for the hash cache; without it
// the installed file's status is read. The copies for shared digests are created exclusively
// under a name of this call alone ("<digest>.<run>.copy").
//
// The digests of `owner` are used up: each installed group's digest moves into the hash cache
// instead of being copied (a patch list of 100,000 entries would otherwise hold every digest
// twice, once in itself and once in the cache). Those entries of `owner` are left with empty
// digests; their paths stay.
UpdateResult install_phase(Env& env, const EntryRefs& entries, std::vector<FileEntry>& owner,
                           const Path& game_dir, const Path& staging_dir, HashCache& cache,
                           ProgressChannel& channel, const StagedObjects* staged);

// Renames source over target. A refusal with permission denied on a target without any write
// bit adds 0o222 to the target's mode and tries once more. Errors: InUse or Io.
UpdateResult move_into_place(const Path& source, const Path& target, const std::string& entry_path);

// Permission denied means the game still holds the file: InUse; anything else is Io.
UpdateError classify_move_error(const std::string& entry_path, IoError error);

// Adds execute permission to every regular file the patch list marks `exec`; missing files and
// non-files are skipped. Never removes a permission, and never changes a file that has a name
// outside the game folder too: such a file gets a private copy (ensure_executable_no_follow),
// written in the staging folder (private_copy_place, which makes that folder when it is not
// there) and renamed into place, so that a copy a kill interrupts is one the next run removes.
// The caller removes the staging folder once the run is done with it.
UpdateResult restore_exec_bits(const std::vector<FileEntry>& files, const Path& game_dir);

}  // namespace nimbra
