#include "lib/version_flag.h"

#include <cstdio>
#include <string_view>

#include "config/launcher_config.h"

namespace nimbra {

std::string version_line() {
  std::string line(kProductName);
  line.append(" ").append(kLauncherVersion);
  return line;
}

std::optional<int> answer_version_flag(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--version") return std::nullopt;
  const std::string line = version_line() + "\n";
  // The release tool reads this line: a short write (a closed or full pipe) must not pass as
  // success.
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace nimbra
