/*
 * Flushes pending standard output, logs the message, then ends the process without running
 * destructors.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"

namespace nimbra {

void fatal_stop(std::string_view message) {
  std::fflush(stdout);
  log_line(std::string(message));
  std::_Exit(kFatalExitStatus);
}

}  // namespace nimbra
