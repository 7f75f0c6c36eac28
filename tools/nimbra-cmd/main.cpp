// nimbra-cmd: the headless command runner. A test harness, not shipped: it runs the launcher's
// start-up (managed states, the set-up hook) and page commands through the real dispatcher, with
// a console standing in for the window.
//
//   nimbra-cmd [--base-url URL] [--read-timeout-ms N] COMMAND ARGS
//              [[--on-progress REGEX] COMMAND ARGS]...
//   nimbra-cmd --version
//
// ARGS is the command's argument object as JSON text. An argument value "@channel" stands for a
// progress channel: each message sent on it is printed as `progress <json>`, one line per message
// in sending order. Each answer is printed as `ok <json>` or `error <json string>` (the error
// text JSON-quoted). With more than one command every line starts with the command's number
// (counted from 1) and a space.
//
// Commands are issued in order, each once the previous one has answered, except that a command
// preceded by `--on-progress REGEX` is issued as soon as a progress message in which REGEX
// (ECMAScript syntax) finds a match is sent on any channel after the previous command was issued:
// the sending thread waits until that command has been handed to the dispatcher, so e.g. a
// cancel_update lands at a known point of a run
// (`--on-progress '"stage":"downloading","doneBytes":[1-9]' cancel_update '{}'`). The runner ends
// once every issued command has answered.
//
// --base-url replaces the patch server's built-in base URL for every command.
// --read-timeout-ms shortens the HTTP client's wait for the next bytes of an answer (30 s), so
// that tests can stall a transfer past it without waiting that long.
// The self-update's test settings, for every command too: --updater-pubkey BASE64 (a
// Minisign public-key file in Base64, in place of the configured key), --ca-file FILE (trusted
// roots in place of the system's store), --check-timeout-ms N and --download-timeout-ms N (in
// place of the 10 s and 300 s time-outs). The launcher's own file is this runner's executable
// (or APPIMAGE): an install replaces it. Staging files an interrupted install left beside it are
// removed at start, as the launcher does.
//
// --version prints the launcher's version line ("NIMBRA Launcher 0.1.11") and ends, as the launcher
// does: the release tool asks it of a runner published as a release in the headless tests.
//
// The data folder follows XDG_DATA_HOME / HOME like the launcher's; the desktop opener prints
// `open <target>` instead of starting a program; a restart request prints `restart`.
//
// Exit status: the status a command asked the program to end with (launch_game: 0), after its
// answer; else 0 when every command answered with a value, 1 when any answered an error; 2 for a
// bad command line.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json_value.h"
#include "common/json_writer.h"
#include "common/task_runtime.h"
#include "common/xdg_dirs.h"
#include "config/launcher_config.h"
#include "lib/dispatcher.h"
#include "lib/startup.h"
#include "lib/version_flag.h"
#include "selfupdate/self_updater.h"
#include "updater/http_agent.h"

namespace nimbra {
namespace {

constexpr std::string_view kChannelArg = "@channel";
// How long an exit request waits for the answers still outstanding: the body that asks to end
// the program answers right after asking.
constexpr auto kExitGrace = std::chrono::seconds(1);

// A deferred command makes its channel later, on a task thread: the channel reference carries the
// number of its step, an argument value "@channel" becoming "@channel:N" in the arguments handed
// to the dispatcher. Arguments without such a value, or that do not read as an object, go to the
// dispatcher as given, so that it reports them as it would the page's.
std::string bind_channels(const std::string& args_json, size_t step) {
  auto args = JsonValue::parse(args_json);
  if (!args || !args->is_object()) return args_json;
  auto is_channel = [](const JsonValue& v) {
    return v.is_string() && v.as_string() == kChannelArg;
  };
  bool any = false;
  for (const auto& member : args->members()) any = any || is_channel(member.second);
  if (!any) return args_json;
  JsonWriter out;
  out.begin_object();
  for (const auto& [key, value] : args->members()) {
    out.key(key);
    if (is_channel(value)) {
      out.string(std::string(kChannelArg) + ":" + std::to_string(step));
    } else {
      value.write(out);
    }
  }
  out.end_object();
  return out.take();
}

std::optional<size_t> step_of_channel_ref(std::string_view ref) {
  const std::string prefix = std::string(kChannelArg) + ":";
  if (!ref.starts_with(prefix)) return std::nullopt;
  std::string_view digits = ref.substr(prefix.size());
  size_t step = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), step);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return step;
}

struct Step {
  std::string command;
  std::string args_json;
  std::optional<std::regex> on_progress;  // issue on a progress message matching this
};

struct CommandLine {
  std::optional<std::string> base_url;
  std::optional<std::chrono::milliseconds> read_timeout;
  SelfUpdateTestOverrides self_update;
  std::vector<Step> steps;
};

void usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: nimbra-cmd [--base-url URL] [--read-timeout-ms N] [--updater-pubkey BASE64]\n"
      "                  [--ca-file FILE] [--check-timeout-ms N] [--download-timeout-ms N]\n"
      "                  COMMAND ARGS_JSON [[--on-progress REGEX] COMMAND ARGS_JSON]...\n"
      "       nimbra-cmd --version\n"
      "       nimbra-cmd --help\n",
      out);
}

// The usage, then the commands the runner can issue, one a line, in the dispatcher's order; their
// arguments and answers are in doc/commands.md.
void help() {
  usage(stdout);
  std::fputs("\ncommands (arguments and answers: doc/commands.md):\n", stdout);
  for (const CommandRow& row : command_table()) {
    std::fprintf(stdout, "  %.*s\n", static_cast<int>(row.name.size()), row.name.data());
  }
}

std::optional<CommandLine> parse_command_line(int argc, char** argv) {
  CommandLine line;
  std::optional<std::regex> trigger;
  auto milliseconds = [](std::string_view text) -> std::optional<std::chrono::milliseconds> {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
      return std::nullopt;
    }
    return std::chrono::milliseconds(value);
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--updater-pubkey" || arg == "--ca-file" || arg == "--check-timeout-ms" ||
        arg == "--download-timeout-ms") {
      if (i + 1 >= argc || !line.steps.empty()) return std::nullopt;
      std::string_view value = argv[++i];
      SelfUpdateTestOverrides& o = line.self_update;
      if (arg == "--updater-pubkey") o.pubkey = std::string(value);
      if (arg == "--ca-file") o.ca_file = Path(value);
      if (arg == "--check-timeout-ms" || arg == "--download-timeout-ms") {
        auto ms = milliseconds(value);
        if (!ms) return std::nullopt;
        (arg == "--check-timeout-ms" ? o.check_timeout : o.download_timeout) = *ms;
      }
      continue;
    }
    if (arg == "--read-timeout-ms") {
      if (i + 1 >= argc || !line.steps.empty()) return std::nullopt;
      std::string_view digits = argv[++i];
      uint32_t ms = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || ms == 0) {
        return std::nullopt;
      }
      line.read_timeout = std::chrono::milliseconds(ms);
      continue;
    }
    if (arg == "--base-url" || arg == "--on-progress") {
      if (i + 1 >= argc) return std::nullopt;
      if (arg == "--base-url") {
        if (!line.steps.empty()) return std::nullopt;
        line.base_url = argv[++i];
      } else {
        if (line.steps.empty() || trigger) return std::nullopt;
        try {
          trigger.emplace(argv[++i], std::regex::ECMAScript);
        } catch (const std::regex_error&) {
          return std::nullopt;
        }
      }
      continue;
    }
    if (arg.starts_with("--") || i + 1 >= argc) return std::nullopt;
    line.steps.push_back(Step{std::string(arg), argv[i + 1], std::move(trigger)});
    trigger.reset();
    ++i;
  }
  if (line.steps.empty() || trigger) return std::nullopt;
  return line;
}

// The runner's shared state: the output, the answers and the progress triggers. Every member
// function may be called from any thread.
class Runner {
 public:
  explicit Runner(std::vector<Step> steps) : steps_(std::move(steps)), answered_(steps_.size()) {}

  const std::vector<Step>& steps() const { return steps_; }

  void print(std::optional<size_t> step, std::string_view kind, std::string_view payload) {
    std::lock_guard lock(out_mutex_);
    std::string line;
    if (step && steps_.size() > 1) line = std::to_string(*step + 1) + " ";
    line.append(kind);
    if (!payload.empty()) {
      line += ' ';
      line.append(payload);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  void progress(size_t step, const std::string& json_text) {
    print(step, "progress", json_text);
    std::unique_lock lock(mutex_);
    size_t next = begun_;
    if (next >= steps_.size() || fired_ > next) return;
    const auto& trigger = steps_[next].on_progress;
    if (!trigger || !std::regex_search(json_text, *trigger)) return;
    fired_ = next + 1;
    changed_.notify_all();
    // Hold this sender until the triggered command is in the dispatcher's hands; a sender on the
    // main thread (an immediate command) is the one that would hand it over, so it goes on.
    if (std::this_thread::get_id() == main_thread_) return;
    changed_.wait(lock, [&] { return issued_ > next || finished_; });
  }

  void answer(size_t step, bool ok, const std::string& text) {
    print(step, ok ? "ok" : "error", ok ? text : json_quote(text));
    std::lock_guard lock(mutex_);
    if (!ok) any_error_ = true;
    answered_[step] = true;
    changed_.notify_all();
  }

  void request_exit(int status) {
    std::lock_guard lock(mutex_);
    if (!exit_status_) exit_status_ = status;
    changed_.notify_all();
  }

  // Waits until step `next` may be issued. False: an exit was requested, or the step waits for a
  // progress message that can no longer come (every issued command has answered); issue nothing
  // more.
  bool wait_turn(size_t next) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      if (exit_status_) return true;
      if (steps_[next].on_progress) return fired_ > next || all_issued_answered();
      return bool(answered_[next - 1]);
    });
    return !exit_status_ && (!steps_[next].on_progress || fired_ > next);
  }

  // Progress messages from here on count towards the trigger of the step after `step`.
  void begin_issue(size_t step) {
    std::lock_guard lock(mutex_);
    begun_ = step + 1;
  }

  void mark_issued(size_t step) {
    std::lock_guard lock(mutex_);
    issued_ = step + 1;
    changed_.notify_all();
  }

  // Waits for the answers of every issued command (briefly once an exit was requested) and
  // releases any sender still held; answers the process's exit status.
  int finish() {
    std::unique_lock lock(mutex_);
    auto all_answered = [&] { return all_issued_answered(); };
    changed_.wait(lock, [&] { return exit_status_ || all_answered(); });
    if (exit_status_) changed_.wait_for(lock, kExitGrace, all_answered);
    finished_ = true;
    changed_.notify_all();
    if (exit_status_) return *exit_status_;
    return any_error_ ? 1 : 0;
  }

 private:
  // With mutex_ held.
  bool all_issued_answered() const {
    for (size_t i = 0; i < issued_; ++i) {
      if (!answered_[i]) return false;
    }
    return true;
  }

  const std::vector<Step> steps_;
  const std::thread::id main_thread_ = std::this_thread::get_id();  // the Runner is made there
  std::mutex out_mutex_;                                            // one line at a time on stdout

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> answered_;      // guarded by mutex_
  size_t begun_ = 0;                // guarded by mutex_; steps whose dispatch has begun
  size_t issued_ = 0;               // guarded by mutex_; steps handed to the dispatcher
  size_t fired_ = 0;                // guarded by mutex_; steps whose progress trigger was seen
  bool any_error_ = false;          // guarded by mutex_
  bool finished_ = false;           // guarded by mutex_
  std::optional<int> exit_status_;  // guarded by mutex_
};

class ConsoleApp : public AppHandle {
 public:
  explicit ConsoleApp(Runner& runner)
      : runner_(runner), data_dir_(local_data_dir_for(kAppIdentifier)) {}
  std::optional<Path> local_data_dir() const override { return data_dir_; }
  void request_exit(int status) override { runner_.request_exit(status); }
  void request_restart() override {
    runner_.print(std::nullopt, "restart", "");
    runner_.request_exit(0);
  }
  Status open_with_desktop(const std::string& target) override {
    runner_.print(std::nullopt, "open", target);
    return {};
  }

 private:
  Runner& runner_;
  const std::optional<Path> data_dir_;
};

class ConsoleChannel : public ProgressChannel {
 public:
  ConsoleChannel(Runner& runner, size_t step) : runner_(runner), step_(step) {}
  Status send(std::string json_text) override {
    // One lock around print and trigger keeps a channel's lines in the order of its sends.
    std::lock_guard lock(mutex_);
    runner_.progress(step_, json_text);
    return {};
  }

 private:
  Runner& runner_;
  size_t step_;
  std::mutex mutex_;
};

class ConsoleResponder : public Responder {
 public:
  ConsoleResponder(Runner& runner, size_t step) : runner_(runner), step_(step) {}
  void resolve(std::string json_text) override { runner_.answer(step_, true, json_text); }
  void reject(std::string error_text) override { runner_.answer(step_, false, error_text); }

 private:
  Runner& runner_;
  size_t step_;
};

class ConsoleShell : public ShellContext {
 public:
  ConsoleShell(Runner& runner, CommandSettings settings)
      : runner_(runner), app_(runner), settings_(std::move(settings)) {}

  AppHandle& app() override { return app_; }
  StateRegistry& states() override { return states_; }
  Env& env() override { return Env::system(); }
  const CommandSettings& settings() override { return settings_; }
  TaskRuntime& runtime() override { return *runtime_; }
  Result<std::shared_ptr<ProgressChannel>> make_channel(const JsonValue& value) override {
    auto ref = decode_json_value<std::string>(value);
    if (!ref) return err_text(ref.error());
    auto step = step_of_channel_ref(*ref);
    if (!step || *step >= runner_.steps().size()) {
      return err_text("invalid value: string " + json_quote(*ref) +
                      ", expected a channel reference");
    }
    return std::shared_ptr<ProgressChannel>(std::make_shared<ConsoleChannel>(runner_, *step));
  }

 private:
  Runner& runner_;
  ConsoleApp app_;
  const CommandSettings settings_;
  StateRegistry states_;
  // Never destroyed: the runner ends with _Exit while deferred tasks may still run.
  TaskRuntime* runtime_ = new TaskRuntime(Env::system());
};

int run(const CommandLine& line) {
  CommandSettings settings;
  if (line.base_url) settings.patch_base_url = *line.base_url;
  if (line.read_timeout) settings.agent.read_timeout = *line.read_timeout;
  settings.self_update = line.self_update;
  remove_leftover_update_files(settings.self_update);
  Runner runner(line.steps);
  // Deferred tasks refer to the shell until the process ends.
  auto* shell = new ConsoleShell(runner, std::move(settings));
  register_core_states(shell->states());
  run_setup_hook(shell->app(), shell->states());

  for (size_t i = 0; i < runner.steps().size(); ++i) {
    if (i > 0 && !runner.wait_turn(i)) break;
    const Step& step = runner.steps()[i];
    runner.begin_issue(i);
    Invocation call{step.command, bind_channels(step.args_json, i),
                    std::make_shared<ConsoleResponder>(runner, i)};
    auto responder = call.responder;
    if (!handle_invoke(std::move(call), *shell)) {
      responder->reject("Command " + step.command + " not found");
    }
    runner.mark_issued(i);
  }
  return runner.finish();
}

}  // namespace
}  // namespace nimbra

int main(int argc, char** argv) {
  if (auto status = nimbra::answer_version_flag(argc, argv)) return *status;
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    nimbra::help();
    return 0;
  }
  auto line = nimbra::parse_command_line(argc, argv);
  if (!line) {
    nimbra::usage();
    return 2;
  }
  int status = nimbra::run(*line);
  // Deferred commands may still be running (a cancelled run winding down): end without waiting
  // for them, as the launcher does.
  std::fflush(nullptr);
  std::_Exit(status);
}
