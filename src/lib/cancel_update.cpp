#include "lib/cancel_update.h"

namespace nimbra {

void cancel_update(UpdateState& state) {
  std::lock_guard lock(state.cancel_mutex);
  state.cancel_flag->exchange(true, std::memory_order_seq_cst);
}

}  // namespace nimbra
