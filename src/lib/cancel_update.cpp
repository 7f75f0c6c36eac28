#include "lib/cancel_update.h"

#include <mutex>

namespace nimbra {

void cancel_update(UpdateState& state) {
  std::lock_guard lock(state.cancel_mutex);
  ++state.cancels;  // for the requests that have not put their flag in place yet
  raise_cancel_flag(*state.cancel_flag);
}

std::uint64_t cancels_so_far(UpdateState& state) {
  std::lock_guard lock(state.cancel_mutex);
  return state.cancels;
}

}  // namespace nimbra
