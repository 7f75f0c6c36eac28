// The XDG data home and the folders under it: XDG_DATA_HOME when that is set and absolute (its
// first byte "/"), else the home folder joined with ".local/share". Two rules share that test and
// differ only in the home folder they fall back on, so they are kept side by side here:
//   - local_data_dir_for, the application's per-user local data folder (the launcher's data
//     folder, as the shell's application handle and the command runner answer it): HOME when set
//     and not empty, else the account's home folder, else no folder at all;
//   - xdg_data_home_from_environment, under which the default game folder lies: HOME when set and
//     not empty, else no home folder, which leaves the relative ".local/share".
#pragma once

#include <optional>
#include <string_view>

#include "common/path.h"

namespace nimbra {

// `app_identifier` under the data home. Nothing when no home folder can be found. Reads the
// environment and the account database on every call; nothing is created.
std::optional<Path> local_data_dir_for(std::string_view app_identifier);

// The data home without the account database. Never fails; reads the environment on every call.
Path xdg_data_home_from_environment();

}  // namespace nimbra
