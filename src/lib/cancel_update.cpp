#include "lib/cancel_update.h"

namespace nimbra {

void cancel_update(UpdateState& state) {
  std::lock_guard lock(state.cancel_mutex);
  raise_cancel_flag(*state.cancel_flag);
}

}  // namespace nimbra
