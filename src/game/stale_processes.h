// Ending copies of the game client that still run from the game folder. A running client holds
// files that an update replaces, and a second copy must not start beside it, so both the update
// job and the game launch call this first.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <utility>

#include "common/env.h"
#include "common/path.h"

namespace nimbra {

// Every process other than this one whose executable (canonical, " (deleted)" dropped) is
// `dir`/QuorinMain gets SIGTERM, is probed every 100 ms for up to 5 s (on `env`'s clock) and
// then, unless its executable has become another program meanwhile, gets SIGKILL.
// Processes are handled one after another on the calling thread, so this blocks up to about 5 s
// per matching process. Never fails; the only trace is one line in `env`'s log per process ended.
void stop_game_processes(Env& env, const Path& dir);

// One /proc entry: its process id and executable path (with a trailing " (deleted)" removed), or
// nothing when the name is no pid or the "exe" link cannot be read.
std::optional<std::pair<pid_t, Path>> process_exe_path(std::string_view entry_name);

// A /proc entry name read as a pid: valid UTF-8, an optional single sign, one or more decimal
// digits, nothing else, within the range of a signed 32-bit number.
std::optional<int32_t> parse_pid(std::string_view name);

}  // namespace nimbra
