// The command table: one row per command the page may call. See lib/dispatcher.h for the row's
// parts; the rows' order does not matter.
#include "lib/cancel_update.h"
#include "lib/dispatcher.h"

namespace nimbra {

std::span<const CommandRow> command_table() {
  using enum CommandKind;
  static const std::vector<CommandRow> table = {
      {"cancel_update",
       Immediate,
       {Input::State},
       [](CommandInputs& in) {
         cancel_update(*in.state);
         return Answer::null();
       }},
  };
  return table;
}

}  // namespace nimbra
