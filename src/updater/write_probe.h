// The game folder's write test: before a run takes anything from the patch server, start_update
// proves that it can create and remove a file in the folder, so that a folder the player cannot
// write is refused with one clear text instead of failing halfway through a download.
#pragma once

#include "common/io_error.h"
#include "common/path.h"
#include "common/result.h"

namespace nimbra {

// Writes the two bytes "ok" to a new file dir/".nimbra-write-test" and removes it again. The
// folder must exist. A file, link or FIFO already of that name is removed first (the name, never
// what it names); a folder of that name is left alone and answers "File error on
// .nimbra-write-test: " and the system's "Is a directory" text. Otherwise the first failure is
// answered; the probe is removed also when its write failed.
Result<void, IoError> write_probe(const Path& dir);

}  // namespace nimbra
