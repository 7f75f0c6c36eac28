#include "common/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace nimbra {
namespace {

std::optional<Path> account_home() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return {};
  return Path(found->pw_dir);
}

}  // namespace

std::optional<Path> local_data_dir_for(std::string_view app_identifier) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return Path(data_home).join(app_identifier);

  std::optional<Path> home;
  const char* home_var = std::getenv("HOME");
  if (home_var != nullptr && home_var[0] != '\0') {
    home = Path(home_var);
  } else {
    home = account_home();
  }
  if (!home) return {};
  return home->join(".local/share").join(app_identifier);
}

}  // namespace nimbra
