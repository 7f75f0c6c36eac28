#include "lib/dispatcher.h"

#include <optional>

#include "common/json_value.h"
#include "common/task_runtime.h"
#include "lib/cancel_update.h"

namespace nimbra {
namespace {

// The call's argument object, parsed on first use (only commands with page keys need it). Each
// page key is read on its own from the object, so a key given twice counts with its last value
// and the earlier one is neither read nor checked; the window and nimbra-cmd both come here.
class Arguments {
 public:
  explicit Arguments(std::string_view text) : text_(text) {}

  // The value under `key`, nullptr when absent; or the reader's message for unreadable text.
  Result<const JsonValue*> find(std::string_view key) {
    if (!parsed_) {
      auto parsed = JsonValue::parse(text_);
      if (!parsed) {
        parse_error_ = parsed.error().text();
        parsed_.emplace();
      } else {
        parsed_ = std::move(parsed.value());
      }
    }
    if (parse_error_) return err_text(*parse_error_);
    return parsed_->find(key);
  }

 private:
  std::string_view text_;
  std::optional<JsonValue> parsed_;
  std::optional<std::string> parse_error_;
};

template <class T>
T* managed(ShellContext& shell) {
  return shell.states().try_get<T>();
}

// Takes every input of `row` in order; the first that cannot be taken gives the error text.
Status take_inputs(const CommandRow& row, std::string_view args_text, ShellContext& shell,
                   CommandInputs& in) {
  Arguments args(args_text);
  auto page_value = [&](std::string_view key) -> Result<const JsonValue*> {
    auto found = args.find(key);
    if (!found) return err_text(invalid_args_text(key, row.name, found.error()));
    if (*found == nullptr) return err_text(missing_key_text(row.name, key));
    return *found;
  };
  auto state = [&](auto* found, std::string_view field) -> Status {
    if (found == nullptr) return err_text(state_not_managed_text(field, row.name));
    return {};
  };

  for (Input input : row.inputs) {
    switch (input) {
      case Input::App:
        in.app = &shell.app();
        break;
      case Input::State:
        in.state = managed<UpdateState>(shell);
        if (auto ok = state(in.state, "state"); !ok) return ok;
        in.cancels_at_call = cancels_so_far(*in.state);
        break;
      case Input::Dir:
        in.dir = managed<GameFolderState>(shell);
        if (auto ok = state(in.dir, "dir"); !ok) return ok;
        break;
      case Input::Pending:
        in.pending = managed<PendingLauncher>(shell);
        if (auto ok = state(in.pending, "pending"); !ok) return ok;
        break;
      case Input::Picked: {
        auto value = page_value("picked");
        if (!value) return Err{std::move(value.error())};
        auto text = decode_json_value<std::string>(**value);
        if (!text) return err_text(invalid_args_text("picked", row.name, text.error()));
        in.picked = std::move(text.value());
        break;
      }
      case Input::Repair: {
        auto value = page_value("repair");
        if (!value) return Err{std::move(value.error())};
        auto flag = decode_json_value<bool>(**value);
        if (!flag) return err_text(invalid_args_text("repair", row.name, flag.error()));
        in.repair = flag.value();
        break;
      }
      case Input::OnProgress: {
        auto value = page_value("onProgress");
        if (!value) return Err{std::move(value.error())};
        auto channel = shell.make_channel(**value);
        if (!channel) return err_text(invalid_args_text("onProgress", row.name, channel.error()));
        in.on_progress = std::move(channel.value());
        break;
      }
    }
  }
  return {};
}

void reply(Responder& responder, Answer answer) {
  switch (answer.kind()) {
    case Answer::Kind::Value:
      responder.resolve(answer.text());
      break;
    case Answer::Kind::Error:
      responder.reject(answer.text());
      break;
    case Answer::Kind::None:
      break;
  }
}

}  // namespace

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reader_message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reader_message);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" +
         std::string(command) + "`. You must call `.manage()` before using this command";
}

bool dispatch_with(std::span<const CommandRow> table, Invocation call, ShellContext& shell) {
  const CommandRow* row = nullptr;
  for (const auto& candidate : table) {
    if (candidate.name == call.command) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return false;

  // The inputs are taken here, on the calling thread, for a deferred command too: they are the
  // state of things when the call arrived, in the order of the calls (a cancel_update after this
  // call counts for it, however late its task begins).
  CommandInputs in;
  in.runtime = &shell.runtime();
  in.env = &shell.env();
  in.settings = &shell.settings();
  if (auto taken = take_inputs(*row, call.args_json, shell, in); !taken) {
    call.responder->reject(std::move(taken.error()));
    return true;
  }
  if (row->kind == CommandKind::Immediate) {
    reply(*call.responder, row->body(in));
  } else {
    // The table outlives every task (static data or the test's own), and so does the shell.
    shell.runtime().spawn(
        [row, in = std::move(in), responder = std::move(call.responder)]() mutable {
          reply(*responder, row->body(in));
        });
  }
  return true;
}

bool handle_invoke(Invocation call, ShellContext& shell) {
  return dispatch_with(command_table(), std::move(call), shell);
}

}  // namespace nimbra
