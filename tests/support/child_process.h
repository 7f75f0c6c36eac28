// Runs a piece of a test in a forked child process, for what must not touch the test process
// itself: a lowered resource limit, or giving up root so that folder permissions bind.
#pragma once

#include <functional>
#include <string>

#include "common/path.h"

namespace nimbra::test {

// Runs `body` in a child and answers what it returned; a child that does not end normally with
// status 0 fails the test. The child first gives up root (when it has it) for the unprivileged
// user 65534, to whom `owned_dir` is handed over beforehand.
std::string run_unprivileged(const Path& owned_dir, const std::function<std::string()>& body);

}  // namespace nimbra::test
