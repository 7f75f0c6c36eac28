#include "shell/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/io_error.h"
#include "selfupdate/install.h"

namespace nimbra {

namespace {

// The program's own command line.
std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

void restart_program() {
  std::vector<std::string> args = own_command_line();
  if (args.empty()) args.push_back("nimbra-launcher");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // Not /proc/self/exe: after a self-update that names the replaced, unlinked file.
  execv(launcher_restart_executable().c_str(), argv.data());
  fatal_stop(std::string("restarting the launcher failed: ") + IoError::from_errno(errno).text());
}

}  // namespace nimbra
