// cancel_update: raises the cancel flag of the update run that installed it last, and ends every
// request that is still checking its folder: each answers "Cancelled." once its folder passes
// its checks (UpdateState, lib/states.h). Returns at once; it neither waits for the run to stop nor
// touches the run lock, and it cannot fail. With no run going on it raises a flag that no run reads
// any more (each run installs a fresh one).
#pragma once

#include <cstdint>

#include "lib/states.h"

namespace nimbra {

void cancel_update(UpdateState& state);

// How many cancel_update calls `state` has had: a request notes it when it arrives and ends as
// cancelled if it has grown by the time the request would put its flag in place.
std::uint64_t cancels_so_far(UpdateState& state);

}  // namespace nimbra
