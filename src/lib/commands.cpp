// The command table: one row per command the page may call. See lib/dispatcher.h for the row's
// parts; the rows' order does not matter. Each command's inputs, answer and errors:
// doc/commands.md.
#include "lib/cancel_update.h"
#include "lib/dispatcher.h"
#include "lib/game_folder.h"
#include "lib/launch_game.h"
#include "lib/launcher_update.h"
#include "lib/server_commands.h"
#include "lib/start_update.h"
#include "updater/patch_notes.h"

namespace nimbra {

std::span<const CommandRow> command_table() {
  using enum CommandKind;
  static const std::vector<CommandRow> table = {
      {"game_folder",
       Immediate,
       {Input::Dir},
       [](CommandInputs& in) { return answer_with(game_folder_command(*in.dir)); }},
      {"set_game_folder",
       Immediate,
       {Input::App, Input::State, Input::Dir, Input::Picked},
       [](CommandInputs& in) {
         return answer_with(set_game_folder_command(*in.app, *in.state, *in.dir, in.picked));
       }},
      // The opener is a facility of the shell, reached through the application handle; taking the
      // handle cannot fail, so the page sees only the folder state as this command's input.
      {"open_game_folder",
       Immediate,
       {Input::App, Input::Dir},
       [](CommandInputs& in) { return answer_with(open_game_folder_command(*in.app, *in.dir)); }},
      {"cancel_update",
       Immediate,
       {Input::State},
       [](CommandInputs& in) {
         cancel_update(*in.state);
         return answer_with(Status());
       }},
      {"launch_game",
       Immediate,
       {Input::App, Input::Dir},
       [](CommandInputs& in) {
         return answer_with(launch_game_command(*in.env, *in.app, *in.dir));
       }},
      {"start_update",
       Deferred,
       {Input::App, Input::State, Input::Dir, Input::Repair, Input::OnProgress},
       [](CommandInputs& in) {
         return answer_with(start_update_command(*in.env, *in.app, *in.runtime, *in.state,
                                                 in.cancels_at_call, *in.dir, in.repair,
                                                 in.on_progress, *in.settings));
       }},
      {"client_size",
       Deferred,
       {},
       [](CommandInputs& in) {
         return answer_with(client_size_command(*in.env, *in.runtime, *in.settings));
       }},
      {"patch_notes",
       Deferred,
       {},
       [](CommandInputs& in) {
         return answer_with(patch_notes_command(*in.env, *in.runtime, *in.settings));
       }},
      {"check_launcher_update",
       Deferred,
       {Input::Pending},
       [](CommandInputs& in) {
         return answer_with(check_launcher_update_command(*in.env, *in.settings, *in.pending));
       }},
      // Success restarts the program instead of answering: the page's call stays open.
      {"install_launcher_update",
       Deferred,
       {Input::App, Input::Pending, Input::OnProgress},
       [](CommandInputs& in) {
         auto ok = install_launcher_update_command(*in.env, *in.app, *in.pending, in.on_progress);
         return ok ? Answer::none() : Answer::error(std::move(ok.error()));
       }},
  };
  return table;
}

}  // namespace nimbra
