// The command dispatcher: the one table of the page's commands and the rules by which a call
// becomes a body's run and an answer.
//
// Adding a command is one row in command_table() (src/lib/commands.cpp):
//
//   {"open_game_folder", CommandKind::Immediate, {Input::App, Input::Dir},
//    [](CommandInputs& in) { return answer_with(open_game_folder_command(*in.app, *in.dir)); }},
//
// The inputs are taken in the row's order before the body runs; a body sees only those it lists
// (the others stay empty). Names are compared byte for byte; a name that is in no row is not
// taken, and the shell answers "Command {} not found" itself. What the page sends and gets back:
// doc/page-bridge.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "lib/app.h"
#include "lib/invocation.h"
#include "lib/states.h"

namespace nimbra {

// Immediate commands run on the calling (main) thread and answer before handle_invoke returns;
// deferred ones run as a task on the shell's runtime and answer when the task ends. The inputs of
// both are taken on the calling thread as the call arrives; an input that cannot be taken is
// answered there and then.
enum class CommandKind { Immediate, Deferred };

// What a body can be given. Page keys come from the call's argument object; the application
// handle and the managed states come from the shell.
enum class Input {
  App,         // the application handle
  State,       // UpdateState, named "state"; also notes its count of cancels (cancels_at_call)
  Dir,         // GameFolderState, named "dir"
  Pending,     // PendingLauncher, named "pending"
  Picked,      // page key "picked": a text
  Repair,      // page key "repair": a boolean
  OnProgress,  // page key "onProgress": the page's channel reference, made into a channel
};

struct CommandInputs {
  AppHandle* app = nullptr;
  UpdateState* state = nullptr;
  // UpdateState::cancels when the call arrived, taken with `state`: a cancel_update that the page
  // sent after this call is meant for it, even before a deferred body has begun.
  std::uint64_t cancels_at_call = 0;
  GameFolderState* dir = nullptr;
  PendingLauncher* pending = nullptr;
  std::string picked;
  bool repair = false;
  std::shared_ptr<ProgressChannel> on_progress;
  // Always set: deferred bodies hand blocking work to its blocking pool.
  TaskRuntime* runtime = nullptr;
  // Always set: every body waits, measures time and logs through it.
  Env* env = nullptr;
  // Always set: where the patch server is and how the self-update runs.
  const CommandSettings* settings = nullptr;
};

// A body's answer: a compact JSON value, an error text, or nothing at all (a body that restarts
// the program instead of answering). Bodies answer through answer_with below.
class Answer {
 public:
  static Answer json(std::string json_text) { return Answer(Kind::Value, std::move(json_text)); }
  static Answer error(std::string text) { return Answer(Kind::Error, std::move(text)); }
  static Answer none() { return Answer(Kind::None, {}); }

  enum class Kind { Value, Error, None };
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  Answer(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A value written as compact JSON (T has a JsonType), a success value or the error text, or
// null for a success without a value.
template <class T>
Answer answer_with(const T& value) {
  return Answer::json(to_json(value));
}
template <class T>
Answer answer_with(const Result<T, std::string>& result) {
  if (!result) return Answer::error(result.error());
  return answer_with(result.value());
}
inline Answer answer_with(const Status& status) {
  return status ? Answer::json("null") : Answer::error(status.error());
}

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  std::vector<Input> inputs;  // in the order in which they are taken
  std::function<Answer(CommandInputs&)> body;
};

// The launcher's commands.
std::span<const CommandRow> command_table();

// The handler the shell calls for every call not addressed to one of its own facilities. True:
// the call was taken and will be answered through its responder (at once or later). False: the
// name is unknown; the call is dropped unanswered. `shell` must outlive every deferred task.
bool handle_invoke(Invocation call, ShellContext& shell);

// handle_invoke over another table (tests).
bool dispatch_with(std::span<const CommandRow> table, Invocation call, ShellContext& shell);

// The shell's texts for inputs that cannot be taken.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reader_message);
std::string state_not_managed_text(std::string_view field, std::string_view command);

}  // namespace nimbra
