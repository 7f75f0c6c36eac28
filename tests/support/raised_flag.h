// Waiting for a run's cancel flag to rise, as raise_cancel_flag (updater/cancel.h) raises it.
#pragma once

#include <atomic>
#include <chrono>

namespace nimbra::test {

// Answers true once `flag` has risen, woken by its raiser. False when `limit` passed first; the
// flag is then raised by this wait itself, so that its waiting thread ends (the test has failed,
// and the run behind the flag stops rather than hangs). The bound only turns a hang into a
// failure.
bool wait_until_raised(std::atomic<bool>& flag,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace nimbra::test
