// The application's per-user local data folder, by the XDG rule: the application identifier
// under XDG_DATA_HOME when that is set, not empty and absolute, else under the home folder joined
// with ".local/share" (HOME when not empty, else the account's home folder). The shell's
// application handle and the command runner both answer this.
#pragma once

#include <optional>
#include <string_view>

#include "common/path.h"

namespace nimbra {

// Nothing when no home folder can be found. Reads the environment and the account database on
// every call; nothing is created.
std::optional<Path> local_data_dir_for(std::string_view app_identifier);

}  // namespace nimbra
