#include "common/log.h"

#include <unistd.h>

#include <cerrno>

namespace nimbra {

void log_line(std::string line) {
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to; the work goes on
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace nimbra
