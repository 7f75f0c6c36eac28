// The game client's executable: the file in the game folder that the launcher starts and whose
// left-over copies it ends before an update or a start.
#pragma once

#include <string_view>

namespace nimbra {

inline constexpr std::string_view kGameClientName = "QuorinMain";

}  // namespace nimbra
