// Log lines on standard error: plain text, no time stamp or level, written with one system call
// each so lines of concurrent workers never interleave.
#pragma once

#include <string>

namespace nimbra {

// Writes `line` and a line break.
void log_line(std::string line);

}  // namespace nimbra
