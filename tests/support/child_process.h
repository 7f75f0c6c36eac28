// Runs a piece of a test in a forked child process, for what must not touch the test process
// itself: a lowered resource limit, or giving up root so that folder permissions bind. The copy
// runs ordinary code, which is sound only when the test process has no other thread at the
// fork (a lock another thread held stays taken in the copy); tests that run a server or a pool
// start a program instead (support/spawned_program.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/path.h"

namespace nimbra::test {

// The threads of this process.
size_t thread_count();

// Runs `body` in a child and answers what it returned; a child that does not end normally with
// status 0 fails the test. The child first gives up root (when it has it) for the unprivileged
// user 65534, to whom `owned_dir` is handed over beforehand. Fails the test, without forking,
// when the process has other threads.
std::string run_unprivileged(const Path& owned_dir, const std::function<std::string()>& body);

}  // namespace nimbra::test
