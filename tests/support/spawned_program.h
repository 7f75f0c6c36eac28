// Starts programs from tests with posix_spawn. A test process runs threads (the test server's,
// worker pools), and a forked copy of it may only make async-signal-safe calls before it execs:
// a lock another thread held at the fork (the allocator's, OpenSSL's) stays taken in the copy.
// Work that must happen in another process therefore runs in a program of its own, such as the
// transfer program (tests/helpers/transfer_run.cpp).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/path.h"
#include "updater/manifest_format.h"

namespace nimbra::test {

// Starts `argv[0]` with `argv` and the test's environment; standard output and standard error
// go to `out` and `err` when those are given. Answers the process id, or -1 (the test failed).
pid_t spawn_program(const std::vector<std::string>& argv, const Path& out = Path(),
                    const Path& err = Path());

// Waits for `pid` to end; answers its wait status.
int wait_for(pid_t pid);

// Writes `list` in the transfer program's format: "<sha256> <size> <path>" a line.
void write_transfer_list(const Path& file, const std::vector<FileEntry>& list);

}  // namespace nimbra::test
