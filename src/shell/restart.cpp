#include "shell/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Marks every descriptor above standard error close-on-exec. The toolkit, WebKit and GLib leave
// descriptors without that flag (pipes, /proc readers); the new image would inherit them unknown
// and hold them, and a further handful with every restart.
void close_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 lack the flag: set it one descriptor at a time.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

void restart_program() {
  std::vector<std::string> args = own_command_line();
  if (args.empty()) args.push_back("nimbra-launcher");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  close_descriptors_on_exec();
  // Not /proc/self/exe: after a self-update that names the replaced, unlinked file.
  execv(launcher_restart_executable().c_str(), argv.data());
  fatal_stop(std::string("restarting the launcher failed: ") + IoError::from_errno(errno).text());
}

}  // namespace nimbra
