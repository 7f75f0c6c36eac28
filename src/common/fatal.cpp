#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nimbra {

void fatal_stop(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace nimbra
