#include "common/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace nimbra {
namespace {

// XDG_DATA_HOME when set and absolute; a relative or empty value counts as unset.
std::optional<Path> absolute_data_home_variable() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return Path(data_home);
  return std::nullopt;
}

// HOME when set and not empty.
std::optional<Path> home_variable() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return Path(home);
  return std::nullopt;
}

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

// The data home with the account's home folder as the last resort.
std::optional<Path> xdg_data_home() {
  if (auto data_home = absolute_data_home_variable()) return data_home;
  std::optional<Path> home = home_variable();
  if (!home) home = account_home();
  if (!home) return std::nullopt;
  return home->join(".local/share");
}

}  // namespace

Path xdg_data_home_from_environment() {
  if (auto data_home = absolute_data_home_variable()) return *data_home;
  return home_variable().value_or(Path()).join(".local/share");
}

std::optional<Path> local_data_dir_for(std::string_view app_identifier) {
  std::optional<Path> data_home = xdg_data_home();
  if (!data_home) return std::nullopt;
  return data_home->join(app_identifier);
}

}  // namespace nimbra
