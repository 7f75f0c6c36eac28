#include "lib/cancel_update.h"

namespace nimbra {

void cancel_update(UpdateState& state) {
  std::lock_guard lock(state.cancel_mutex);
  ++state.cancels;  // for the requests that have not put their flag in place yet
  raise_cancel_flag(*state.cancel_flag);
}

}  // namespace nimbra
