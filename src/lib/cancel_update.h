// cancel_update: raises the cancel flag of the update run that installed it last. Returns at
// once; it neither waits for the run to stop nor touches the run lock, and it cannot fail. With
// no run going on it raises a flag that no run reads any more (each run installs a fresh one).
#pragma once

#include "lib/states.h"

namespace nimbra {

void cancel_update(UpdateState& state);

}  // namespace nimbra
