// One command call from the page, as the shell hands it to the launcher's dispatcher, and what
// the shell supplies besides the call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/json_value.h"
#include "common/result.h"
#include "lib/app.h"
#include "lib/command_settings.h"
#include "lib/state_registry.h"

namespace nimbra {

class TaskRuntime;  // common/task_runtime.h

// The page's pending call. Exactly one of resolve/reject is called, once, from any thread; the
// shell carries the answer to the page on its main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // Success: a compact JSON text ("null" for a body without a value).
  virtual void resolve(std::string json_text) = 0;
  // Failure: the error text; the page's call fails with it as a JSON string value.
  virtual void reject(std::string error_text) = 0;
};

class ShellContext {
 public:
  virtual ~ShellContext() = default;
  virtual AppHandle& app() = 0;
  virtual StateRegistry& states() = 0;
  // The clock, sleeping and the log of every command (common/env.h); lives as long as the shell.
  virtual Env& env() = 0;
  // The patch server and the self-update settings the commands use; unchanged while the shell
  // lives.
  virtual const CommandSettings& settings() = 0;
  // The multi-threaded task runtime, created on first use.
  virtual TaskRuntime& runtime() = 0;
  // Turns the page's channel reference (one argument value of the call) into a channel. On
  // failure the error is the JSON reader's message for the value.
  virtual Result<std::shared_ptr<ProgressChannel>> make_channel(const JsonValue& ref) = 0;
};

struct Invocation {
  std::string command;    // the name as the page sent it
  std::string args_json;  // one JSON object of camelCase arguments, as the page sent it
  std::shared_ptr<Responder> responder;
};

}  // namespace nimbra
