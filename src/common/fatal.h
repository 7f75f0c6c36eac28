// Fatal stops: for errors that cannot happen in correct operation (a poisoned lock, a missing
// managed state, a start-up failure). The message goes to standard error and the process ends
// with exit status 101 at once, without running destructors that other threads may still need.
#pragma once

#include <string_view>

namespace nimbra {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace nimbra
