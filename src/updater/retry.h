// The wait between two attempts of a patcher request, and the cancel flag it watches.
#pragma once

#include <cstdint>

#include "common/env.h"
#include "common/result.h"
#include "updater/cancel.h"
#include "updater/update_error.h"

namespace nimbra {

// Waits 2^(n-1) seconds on `env`'s clock for attempt n = 1..4 (1, 2, 4, 8 s) and 16 s from n = 5
// on (and for n = 0, whose n - 1 wraps around). Asks `cancel` before every sleep of 100 ms and
// answers Cancelled as soon as it says true; once the deadline has passed it is not asked again,
// so a wait may end up to 100 ms after its deadline.
Result<void, UpdateError> retry_backoff(Env& env, uint32_t n, const CancelTest& cancel);

}  // namespace nimbra
