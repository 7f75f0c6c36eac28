// The program's one command-line flag. The launcher takes no options: `--version` as the first
// argument only prints the product and its version, for the release tool (tools/make-release),
// which refuses to publish a build as a version it does not state. It needs no display and
// starts nothing, so it is answered before anything else of the program runs.
#pragma once

#include <optional>
#include <string>

namespace nimbra {

// "NIMBRA Launcher <version>": the line `--version` prints (the version of this build).
std::string version_line();

// When the first argument is exactly "--version": prints the version line and a line break on
// standard output and answers the exit status, 0, or 1 when the line could not be written.
// Otherwise prints nothing and answers nullopt: every other command line is the caller's, as
// before.
std::optional<int> answer_version_flag(int argc, char** argv);

}  // namespace nimbra
