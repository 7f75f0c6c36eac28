/*
 * Tests how the command dispatcher turns a call (a name, a JSON argument text and a responder,
 * built by make_call) into an answer, using a FakeShell whose registry holds the states that
 * commands read. handle_invoke serves the launcher's own command table, while dispatch_with serves
 * any table given to it. An immediate command runs its body on the calling thread and answers
 * before the dispatch returns; a deferred one runs as a task and answers later. The tests read
 * answers through RecordingResponder's outcome() or wait(). LauncherTableTest adds the set-up
 * hook's states, and ProbeTableTest builds a table whose bodies record what they were given.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "lib/game_folder.h"
#include "lib/startup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "updater/patch_fixture.h"

namespace nimbra {
namespace {

using test::FakeShell;
using test::make_call;
using test::RecordingResponder;

class DispatcherTest : public ::testing::Test {
 protected:
  // The core states are registered before every test of this fixture; update() dereferences the
  // registry lookup, so it is only usable where this has run.
  void SetUp() override { register_core_states(shell.registry); }

  UpdateState& update() { return *shell.registry.try_get<UpdateState>(); }

  FakeShell shell;
  std::shared_ptr<RecordingResponder> responder;
};

// Dispatch compares names exactly, so each near miss must be refused: handle_invoke returns false
// and no answer is sent.
TEST_F(DispatcherTest, NamesMustMatchByteForByte) {
  const char* near_misses[] = {"Cancel_update",
                               "CANCEL_UPDATE",
                               "cancel_update ",
                               " cancel_update",
                               "cancel_updat",
                               "cancel-update",
                               "",
                               "plugin:cancel_update"};
  for (const char* name : near_misses) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(handle_invoke(make_call(name, "{}", responder), shell));
    EXPECT_EQ(responder->answer_count(), 0);
  }
  // The 14 bytes include a trailing NUL, so only a comparison that honours the string's length
  // refuses it; the unraised cancel flag shows no body ran.
  std::string with_nul("cancel_update\0", 14);
  EXPECT_FALSE(handle_invoke(make_call(with_nul, "{}", responder), shell));
  EXPECT_FALSE(update().cancel_flag->load());
}

TEST_F(DispatcherTest, CancelUpdateRaisesTheCurrentFlagAndAnswersNull) {
  CancelFlag before = update().cancel_flag;
  // Two rounds show that repeating the cancel is harmless: each call answers "null" at once, and
  // the same flag object stays raised.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(handle_invoke(make_call("cancel_update", "{}", responder), shell));
    auto outcome = responder->outcome();
    ASSERT_TRUE(outcome);  // immediate: answered before handle_invoke returned
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->text, "null");
    EXPECT_EQ(responder->answer_count(), 1);
    EXPECT_TRUE(before->load());
  }
  // The flag object stays; a later run installs its own fresh flag, which cancel has not touched.
  EXPECT_EQ(update().cancel_flag, before);
  {
    // A new run swaps in a fresh flag under cancel_mutex; this mimics that to show the raised flag
    // belongs only to the run it was taken from.
    std::lock_guard lock(update().cancel_mutex);
    update().cancel_flag = make_cancel_flag();
  }
  EXPECT_FALSE(update().cancel_flag->load());
  EXPECT_TRUE(update().run_lock.try_lock()) << "cancel_update must not touch the run lock";
  update().run_lock.unlock();
}

TEST_F(DispatcherTest, CancelUpdateIgnoresArguments) {
  ASSERT_TRUE(
      handle_invoke(make_call("cancel_update", R"({"repair":"yes","x":[1]})", responder), shell));
  EXPECT_EQ(responder->outcome()->text, "null");
}

// The name is known, so handle_invoke returns true, but without registered states the command
// answers with an error naming its `state` input instead of running.
TEST(DispatcherStateTest, MissingStateGivesTheShellText) {
  FakeShell shell;  // no states registered
  std::shared_ptr<RecordingResponder> responder;
  ASSERT_TRUE(handle_invoke(make_call("cancel_update", "{}", responder), shell));
  auto outcome = responder->outcome();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->text,
            "state not managed for field `state` on command `cancel_update`. You must call "
            "`.manage()` before using this command");
}

// Each row must have a known, unique name, a non-empty body and a kind that is Immediate exactly
// for the five names in `immediate`.
TEST(CommandTableTest, RowsHaveDistinctKnownNamesAndBodies) {
  const std::set<std::string_view> known = {
      "game_folder",           "set_game_folder",        "open_game_folder", "cancel_update",
      "launch_game",           "start_update",           "client_size",      "patch_notes",
      "check_launcher_update", "install_launcher_update"};
  const std::set<std::string_view> immediate = {"game_folder", "set_game_folder",
                                                "open_game_folder", "cancel_update", "launch_game"};
  std::set<std::string_view> seen;
  for (const auto& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(known.count(row.name));
    EXPECT_TRUE(seen.insert(row.name).second) << "listed twice";
    EXPECT_EQ(row.kind == CommandKind::Immediate, immediate.count(row.name) == 1);
    EXPECT_TRUE(row.body);
  }
  EXPECT_TRUE(seen.count("cancel_update"));
}

// The launcher's own table, with the states as start-up and the set-up hook leave them.
class LauncherTableTest : public DispatcherTest {
 protected:
  // The set-up hook is not run here; tests call set_up() when they need the states it adds.
  LauncherTableTest() { shell.app_handle.data_dir = data.path(); }

  // Runs the set-up hook the way the shell does before serving the first call.
  void set_up() { run_setup_hook(shell.app(), shell.registry); }

  // wait() serves both kinds of command, because it blocks until the answer arrives, however late.
  std::optional<test::Outcome> call(const std::string& name, const std::string& args) {
    EXPECT_TRUE(handle_invoke(make_call(name, args, responder), shell));
    return responder->wait();
  }

  test::TempDir data;
  test::TempDir game;
  // Points the set-up hook at the empty temporary folder; the test at 298 checks that the hook
  // picks it up.
  test::ScopedEnv game_dir{"NIMBRA_GAME_DIR", game.path().bytes()};
};

TEST_F(LauncherTableTest, GameCommandsNeedTheSetUpHook) {
  // Before the hook runs, GameFolderState is missing, so the error names the `dir` input.
  auto outcome = call("launch_game", "{}");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text,
            "state not managed for field `dir` on command `launch_game`. You must call "
            "`.manage()` before using this command");

  set_up();
  ASSERT_NE(shell.registry.try_get<GameFolderState>(), nullptr);
  EXPECT_EQ(current_game_folder(*shell.registry.try_get<GameFolderState>()), game.path());
  // The body now runs: an empty game folder has no client to start.
  outcome = call("launch_game", "{}");
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->text, "Failed to start the game.");
  // A failed launch must not make the launcher quit.
  EXPECT_TRUE(shell.app_handle.exits().empty());
}

TEST_F(LauncherTableTest, ServerCommandsAskThePatchServerOfTheShellsSettings) {
  test::TestHttpServer server;
  // Publishes two files of 4 and 2 bytes, so client_size must answer their sum, "6", after one
  // fetch of the manifest from the base URL in the shell's settings, without needing the set-up
  // hook.
  test::publish(server, "1", {{"a", "1234"}, {"b", "56"}});
  shell.command_settings.patch_base_url = server.base_url();
  auto outcome = call("client_size", "{}");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok) << outcome->text;
  EXPECT_EQ(outcome->text, "6");
  EXPECT_EQ(server.request_count("/dev/manifest-linux.json"), 1u);
}

TEST_F(LauncherTableTest, StartUpdateWithUnreadableArgumentsStartsNoRun) {
  set_up();
  struct Case {
    const char* args;
    const char* error;
  };
  // Keys are read as camelCase, so "on_progress" counts as missing; a non-boolean repair or a null
  // onProgress is a type error.
  const Case cases[] = {
      {R"({"repair":"true","onProgress":"__CHANNEL__:1"})",
       "invalid args `repair` for command `start_update`: invalid type: string \"true\", "
       "expected a boolean"},
      {R"({"repair":1,"onProgress":"__CHANNEL__:1"})",
       "invalid args `repair` for command `start_update`: invalid type: integer `1`, expected a "
       "boolean"},
      {R"({"onProgress":"__CHANNEL__:1"})", "command start_update missing required key repair"},
      {R"({"repair":false})", "command start_update missing required key onProgress"},
      {R"({"repair":false,"on_progress":"__CHANNEL__:1"})",
       "command start_update missing required key onProgress"},
      {R"({"repair":false,"onProgress":null})",
       "invalid args `onProgress` for command `start_update`: invalid type: null, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Each rejected case must leave the run state as it found it: the same flag, not raised, and
    // the run lock free.
    CancelFlag flag = update().cancel_flag;
    auto outcome = call("start_update", c.args);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->text, c.error);
    EXPECT_EQ(update().cancel_flag, flag) << "a new run installed its flag";
    EXPECT_FALSE(flag->load()) << "an older run was cancelled";
    EXPECT_TRUE(update().run_lock.try_lock()) << "a run holds the run lock";
    update().run_lock.unlock();
  }
  // Nothing touched the game folder: not even the write test ran.
  EXPECT_TRUE(std::filesystem::is_empty(game.path().bytes()));
}

// A table exercising every input kind and both kinds of command, with bodies that record what
// they were given.
class ProbeTableTest : public DispatcherTest {
 protected:
  ProbeTableTest() {
    // Counts runs and keeps the thread, picked path and repair value. It sends one progress
    // message only when the row asks for a channel, and answers the JSON text "done".
    auto record = [this](CommandInputs& in) {
      runs.fetch_add(1);
      body_thread = std::this_thread::get_id();
      seen_picked = in.picked;
      seen_repair = in.repair;
      if (in.on_progress) (void)in.on_progress->send(R"({"stage":"checking"})");
      return Answer::json("\"done\"");
    };
    // Each row gives a name, its kind, the inputs in the order they are read, and the body.
    table = {
        {"take_all",
         CommandKind::Immediate,
         {Input::App, Input::State, Input::Pending, Input::Picked, Input::Repair},
         record},
        {"take_dir_first", CommandKind::Immediate, {Input::Dir, Input::Picked}, record},
        {"deferred",
         CommandKind::Deferred,
         {Input::State, Input::Repair, Input::OnProgress},
         record},
        {"fails",
         CommandKind::Deferred,
         {},
         [](CommandInputs&) { return Answer::error("Cancelled."); }},
        {"silent", CommandKind::Immediate, {}, [](CommandInputs&) { return Answer::none(); }},
        {"text_result",
         CommandKind::Immediate,
         {},
         [](CommandInputs&) { return answer_with(Result<std::string>("0.5.\"2\"")); }},
        {"status_error",
         CommandKind::Immediate,
         {},
         [](CommandInputs&) { return answer_with(Status(err_text("Could not open /x: no"))); }},
    };
  }

  std::optional<test::Outcome> call(const std::string& name, const std::string& args) {
    EXPECT_TRUE(dispatch_with(table, make_call(name, args, responder), shell));
    return responder->wait();
  }

  std::vector<CommandRow> table;
  std::atomic<int> runs{0};
  std::thread::id body_thread;
  std::string seen_picked;
  bool seen_repair = false;
};

TEST_F(ProbeTableTest, BadInputsGetTheShellTextsAndTheBodyDoesNotRun) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Inputs are read in the row's order and the first failure decides the text: take_all lists
  // Picked before Repair, so "{}" names picked and not repair.
  const Case cases[] = {
      {"take_all", "{}", "command take_all missing required key picked"},
      {"take_all", R"({"repair":true})", "command take_all missing required key picked"},
      {"take_all", R"({"picked":"/games"})", "command take_all missing required key repair"},
      {"take_all", R"({"picked":5,"repair":true})",
       "invalid args `picked` for command `take_all`: invalid type: integer `5`, expected a "
       "string"},
      {"take_all", R"({"picked":"/g","repair":"true"})",
       "invalid args `repair` for command `take_all`: invalid type: string \"true\", expected a "
       "boolean"},
      {"take_all", R"({"picked":"/g","repair":null})",
       "invalid args `repair` for command `take_all`: invalid type: null, expected a boolean"},
      // Keys are camelCase exactly as listed.
      {"take_all", R"({"Picked":"/g","repair":true})",
       "command take_all missing required key picked"},
      {"take_all", "[]", "command take_all missing required key picked"},
      // GameFolderState is not registered here: the first input in the row's order decides.
      {"take_dir_first", "{}",
       "state not managed for field `dir` on command `take_dir_first`. You must call "
       "`.manage()` before using this command"},
      {"deferred", R"({"repair":"yes","onProgress":"c1"})",
       "invalid args `repair` for command `deferred`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"deferred", R"({"repair":false})", "command deferred missing required key onProgress"},
      {"deferred", R"({"repair":false,"onProgress":7})",
       "invalid args `onProgress` for command `deferred`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    CancelFlag flag = update().cancel_flag;
    auto outcome = call(c.command, c.args);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->text, c.error);
    EXPECT_EQ(update().cancel_flag, flag);
    EXPECT_FALSE(flag->load());
  }
  // No case reached a body.
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(ProbeTableTest, UnreadableArgumentsGetTheReaderMessage) {
  // The argument text breaks off after 10 characters, so the reader reports column 10 and names
  // the key it was reading.
  auto outcome = call("take_all", R"({"picked":)");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text,
            "invalid args `picked` for command `take_all`: EOF while parsing a value at line 1 "
            "column 10");
  // A command that takes no page key never reads the arguments.
  outcome = call("fails", "not json");
  EXPECT_EQ(outcome->text, "Cancelled.");
}

// The argument reader takes one key of the argument object at a time, and an object with a key
// given twice holds that key's last value: the earlier value is neither read nor checked. The
// window and nimbra-cmd hand the text to this same reader.
TEST_F(ProbeTableTest, AKeyGivenTwiceCountsWithItsLastValue) {
  // The second values win: picked "/b" and repair true, so the body runs even though the first
  // repair was a string.
  auto outcome = call("take_all", R"({"picked":"/a","repair":"no","picked":"/b","repair":true})");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok) << outcome->text;
  EXPECT_EQ(seen_picked, "/b");
  EXPECT_TRUE(seen_repair);

  // Here the last repair is the string "no", so the call fails, and the run count stays at one.
  outcome = call("take_all", R"({"picked":"/c","repair":true,"repair":"no"})");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text,
            "invalid args `repair` for command `take_all`: invalid type: string \"no\", expected a "
            "boolean");
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(ProbeTableTest, ImmediateRunsOnTheCallingThreadAndAnswersBeforeReturning) {
  // The unknown key "x" is ignored, and the path with a space and a non-ASCII letter reaches the
  // body unchanged.
  ASSERT_TRUE(dispatch_with(
      table, make_call("take_all", R"({"repair":true,"picked":"/home/a b/é","x":1})", responder),
      shell));
  auto outcome = responder->outcome();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(outcome->text, "\"done\"");
  EXPECT_EQ(body_thread, std::this_thread::get_id());
  EXPECT_EQ(outcome->thread, std::this_thread::get_id());
  EXPECT_EQ(seen_picked, "/home/a b/é");
  EXPECT_TRUE(seen_repair);
}

TEST_F(ProbeTableTest, DeferredRunsAsATaskWithItsChannel) {
  // The body's one progress message must arrive on the channel the shell made for onProgress.
  auto outcome = call("deferred", R"({"onProgress":"ch-1","repair":false})");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(outcome->text, "\"done\"");
  EXPECT_NE(body_thread, std::this_thread::get_id());
  EXPECT_NE(outcome->thread, std::this_thread::get_id());
  ASSERT_TRUE(shell.last_channel());
  EXPECT_EQ(shell.last_channel()->messages(), std::vector<std::string>{R"({"stage":"checking"})"});
}

TEST_F(ProbeTableTest, DeferredAnswerCanComeAfterLaterCalls) {
  // A deferred body blocked on the run lock must not hold up an immediate command.
  update().run_lock.lock();
  table.push_back({"wait_for_run", CommandKind::Deferred, {Input::State}, [](CommandInputs& in) {
                     in.state->run_lock.lock();
                     in.state->run_lock.unlock();
                     return answer_with(Status());
                   }});
  std::shared_ptr<RecordingResponder> waiting;
  ASSERT_TRUE(dispatch_with(table, make_call("wait_for_run", "{}", waiting), shell));
  // A later call gets its answer while the first body still waits, so a blocked task does not
  // stall dispatch.
  ASSERT_TRUE(dispatch_with(table, make_call("fails", "{}", responder), shell));
  ASSERT_TRUE(responder->wait());
  EXPECT_FALSE(waiting->outcome());
  update().run_lock.unlock();
  auto outcome = waiting->wait();
  ASSERT_TRUE(outcome);
  // An empty Status gives a successful answer of "null".
  EXPECT_EQ(outcome->text, "null");
}

TEST_F(ProbeTableTest, ReplyRules) {
  auto outcome = call("fails", "{}");
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->text, "Cancelled.");

  // A string result is sent as a JSON string, with its inner quotes escaped.
  outcome = call("text_result", "{}");
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(outcome->text, R"("0.5.\"2\"")");

  outcome = call("status_error", "{}");
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->text, "Could not open /x: no");

  // Answer::none() means no answer at all, so the responder records nothing.
  ASSERT_TRUE(dispatch_with(table, make_call("silent", "{}", responder), shell));
  EXPECT_EQ(responder->answer_count(), 0);
}

}  // namespace
}  // namespace nimbra
