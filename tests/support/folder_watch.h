// Waiting for what is written into a folder, by this process's threads or by another process,
// without looking again and again: the kernel (inotify) tells of each change in the folder, and
// the condition is asked again only then.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/path.h"

namespace nimbra::test {

// Answers true once `ready()` does. It is asked at once and again after each change the kernel
// reports in `folder`, which must exist: a name created, written, closed after writing, moved in
// or its attributes changed. False when `limit` passed first; the bound only turns a hang into a
// failure, no answer depends on how fast the writer is.
bool wait_in_folder(const Path& folder, const std::function<bool()>& ready,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

// The size of the file at `path`, 0 when there is none.
uint64_t file_size_or_zero(const Path& path);

}  // namespace nimbra::test
