#include "common/io_error.h"

#include <string.h>

namespace nimbra {

std::string os_error_description(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(code, buf, sizeof buf);
  return s ? std::string(s) : std::string("Unknown error");
}

std::string IoError::text() const {
  if (custom_) return message_;
  return os_error_description(code_) + " (os error " + std::to_string(code_) + ")";
}

}  // namespace nimbra
