// Restarting the program: the home of every restart the launcher asks of the shell.
#pragma once

#include "common/env.h"

namespace nimbra {

// Replaces the process image with the program's own file, by its path (the AppImage or the
// executable the launcher was started from, so a file swapped in place by a self-update is the one
// that starts), and the same command line. Before the exec it ends the web view's processes and
// reaps them (bounded, about three seconds at most), so that the new image inherits no zombie
// children; the waits run on `env`'s clock and a process that outlives them is logged in its
// log. Call it once the window is gone and the event loop has ended. A failed exec is a fatal
// stop.
[[noreturn]] void restart_program(Env& env);

}  // namespace nimbra
