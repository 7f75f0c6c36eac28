// An in-memory shell for command tests: an application handle that records exit, restart and
// opener requests, a state registry, a fake environment (its clock moves when the code sleeps, its
// log keeps the lines), a real task runtime, channels that record their messages, and a responder
// that records the answer and can be waited for. The application handle, and the responders made
// with the shell's Changes, poke those after each record, so that a test can wait for whichever
// comes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/task_runtime.h"
#include "lib/app.h"
#include "lib/invocation.h"
#include "support/changes.h"
#include "support/fake_env.h"
#include "support/recording_channel.h"

namespace nimbra::test {

class FakeApp : public AppHandle {
 public:
  // `changes`, when given, outlives this and is poked after each request.
  explicit FakeApp(Changes* changes = nullptr) : changes_(changes) {}

  std::optional<Path> data_dir;
  std::optional<Path> local_data_dir() const override { return data_dir; }
  void request_exit(int status) override;
  void request_restart() override;
  Status open_with_desktop(const std::string& target) override;

  std::vector<int> exits() const;
  int restarts() const;
  std::vector<std::string> opened() const;
  // When set, open_with_desktop fails with this text.
  std::optional<std::string> open_error;

 private:
  void poke() const;
  Changes* const changes_;
  mutable std::mutex mutex_;
  std::vector<int> exits_;           // guarded by mutex_
  int restarts_ = 0;                 // guarded by mutex_
  std::vector<std::string> opened_;  // guarded by mutex_
};

// One call's answer as the page would see it.
struct Outcome {
  bool ok = false;
  std::string text;  // the JSON answer, or the error text
  std::thread::id thread;
};

class RecordingResponder : public Responder {
 public:
  // `changes`, when given, outlives this and is poked after each answer.
  explicit RecordingResponder(Changes* changes = nullptr) : changes_(changes) {}

  void resolve(std::string json_text) override { record(true, std::move(json_text)); }
  void reject(std::string error_text) override { record(false, std::move(error_text)); }

  std::optional<Outcome> outcome() const;
  int answer_count() const;
  // The first answer, waiting up to `limit` for it.
  std::optional<Outcome> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void record(bool ok, std::string text);
  Changes* const changes_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<Outcome> outcomes_;  // guarded by mutex_
};

// make_channel accepts a JSON string (any id) and makes a RecordingChannel of it; anything else
// fails with the JSON reader's message for a non-string.
class FakeShell : public ShellContext {
 public:
  AppHandle& app() override { return app_handle; }
  StateRegistry& states() override { return registry; }
  Env& env() override { return environment; }
  const CommandSettings& settings() override { return command_settings; }
  TaskRuntime& runtime() override { return tasks; }
  Result<std::shared_ptr<ProgressChannel>> make_channel(const JsonValue& ref) override;

  // The channel made for the last make_channel call.
  std::shared_ptr<RecordingChannel> last_channel() const;

  // Poked by the application handle and by the responders made with it.
  Changes changes;
  FakeApp app_handle{&changes};
  StateRegistry registry;
  FakeEnv environment;
  // Changed only while no call runs.
  CommandSettings command_settings;
  // Last member: destroyed first, so tasks still running can use the members above.
  TaskRuntime tasks{environment};

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<RecordingChannel> last_channel_;
};

// Builds an invocation whose responder the caller keeps; the responder pokes `changes` when
// that is given.
Invocation make_call(std::string command, std::string args_json,
                     std::shared_ptr<RecordingResponder>& responder, Changes* changes = nullptr);

}  // namespace nimbra::test
