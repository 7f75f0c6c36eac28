#include "lib/start_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

#include "common/file_system.h"
#include "common/task_runtime.h"
#include "lib/cancel_update.h"
#include "lib/dispatcher.h"
#include "lib/fake_fc_list.h"
#include "lib/folder_inspection.h"
#include "lib/game_folder.h"
#include "support/fake_env.h"
#include "support/fake_shell.h"
#include "support/fifo_guard.h"
#include "support/file_size_limit.h"
#include "support/folder_watch.h"
#include "support/foreign_lock.h"
#include "support/raised_flag.h"
#include "support/temp_dir.h"
#include "updater/hash_cache.h"
#include "updater/patch_fixture.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using test::RecordingChannel;
using test::Reply;

class DataDirApp : public AppHandle {
 public:
  explicit DataDirApp(Path data) : data_(std::move(data)) {}
  std::optional<Path> local_data_dir() const override { return data_; }
  void request_exit(int) override {}
  void request_restart() override {}
  Status open_with_desktop(const std::string&) override { return {}; }

 private:
  Path data_;
};

class StartUpdate : public testing::Test {
 protected:
  Path game() const { return tmp_ / "game"; }

  Result<std::string, std::string> start(std::shared_ptr<RecordingChannel> channel,
                                         bool repair = false) {
    return start_update_command(env_, app_, runtime_, state_, cancels_so_far(state_), folder_,
                                repair, std::move(channel), settings());
  }

  CommandSettings settings() const {
    CommandSettings s;
    s.patch_base_url = server_.base_url();
    return s;
  }

  CancelFlag current_flag() {
    std::lock_guard lock(state_.cancel_mutex);
    return state_.cancel_flag;
  }

  // Publishes one large object whose transfer is held after its first part until `held_`
  // is released, so a run stays in its download phase.
  std::string publish_held_object() {
    const std::string big(2 * 1024 * 1024, 'q');
    const std::string digest = test::sha256_hex(big);
    test::publish(server_, "9.9.9", {{"Data/big.pak", big}});
    Reply slow = Reply::ok(big);
    slow.stall_after = 256 * 1024;
    slow.hold = held_;
    server_.set(test::object_path(digest), slow);
    return digest;
  }

  void wait_for_part(const std::string& digest) {
    ASSERT_TRUE(held_->wait_reached()) << "the download never started";
    const Path staging = game().join(".patch-tmp");
    const Path part = staging.join(digest + ".part");
    EXPECT_TRUE(test::wait_in_folder(staging, [&] { return test::file_size_or_zero(part) > 0; }))
        << "nothing of the held download was written";
  }

  test::TempDir tmp_;
  std::shared_ptr<test::Hold> held_ = std::make_shared<test::Hold>();
  test::TestHttpServer server_;
  DataDirApp app_{tmp_ / "data"};
  test::FakeEnv env_;
  TaskRuntime runtime_{env_};
  UpdateState state_;
  GameFolderState folder_{tmp_ / "game"};
};

TEST_F(StartUpdate, AnswersTheVersionAndLogsTheFilesWritten) {
  test::publish(server_, "3.1.4", {{"QuorinMain", "bin", true}, {"Data/a.pak", "alpha"}});
  for (const char* expected : {"(2 files written)", "(0 files written)"}) {
    env_.take_log();
    auto answer = start(std::make_shared<RecordingChannel>());
    std::string log = env_.take_log();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "3.1.4");
    EXPECT_NE(log.find(std::string("[updater] 3.1.4 up to date ") + expected + "\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(::access(hash_cache_path(tmp_ / "data", game()).c_str(), F_OK), 0);
  EXPECT_NE(::access(game().join(".nimbra-write-test").c_str(), F_OK), 0);
}

TEST_F(StartUpdate, CreatesAMissingFolderThroughTheWriteTest) {
  test::publish(server_, "1", {{"Data/a.pak", "alpha"}});
  const Path deep = tmp_.path().join("new/deeper/game");
  folder_.dir = deep;
  auto answer = start(std::make_shared<RecordingChannel>());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(test::read_file(deep.join("Data/a.pak")), "alpha");
  EXPECT_NE(::access(deep.join(".nimbra-write-test").c_str(), F_OK), 0);
}

TEST_F(StartUpdate, AFailedWriteTestLeavesNoProbeBehind) {
  // A file-size limit of 0 bytes makes the probe's write fail as on a full disk, after the
  // probe was created.
  test::publish(server_, "1", {{"Data/a.pak", "alpha"}});
  test::make_dirs(game());
  test::FileSizeLimit limit(0);
  auto channel = std::make_shared<RecordingChannel>();
  auto answer = start(channel);
  limit.lift();

  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Can't write to this folder: File too large (os error 27)");
  EXPECT_NE(::access(game().join(".nimbra-write-test").c_str(), F_OK), 0);
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_EQ(server_.request_count("/dev/manifest-linux.json"), 0u);
}

TEST_F(StartUpdate, AProbeNameHeldByAFifoOrAFolderNeitherStallsTheFolderNorHidesWhatIsWrong) {
  test::publish(server_, "1", {{"Data/a.pak", "alpha"}});
  test::make_dirs(game());
  const Path probe = game().join(".nimbra-write-test");

  // A FIFO opened for writing waits for a reader: the run would hold the folder's lock forever.
  ASSERT_EQ(::mkfifo(probe.c_str(), 0644), 0);
  std::optional<Result<std::string, std::string>> answer;
  EXPECT_TRUE(test::ends_without_a_fifo_reader(probe, [&] {
    answer = start(std::make_shared<RecordingChannel>());
  })) << "the write test waited on the FIFO";
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(**answer, "1");
  EXPECT_FALSE(lstat_path(probe).has_value());

  // A folder of that name is the player's: left as it is, and named in the answer.
  test::make_dirs(probe.join("inner"));
  auto refused = start(std::make_shared<RecordingChannel>());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Can't write to this folder: File error on .nimbra-write-test: Is a directory (os "
            "error 21)");
  EXPECT_TRUE(stat_path(probe.join("inner")).has_value());
}

TEST_F(StartUpdate, RefusedFolderTouchesNeitherFlagNorLock) {
  test::make_dirs(tmp_.path().join("repo/.git"));
  test::write_file(tmp_ / "file", "not a folder");
  struct Case {
    Path dir;
    std::string answer;
  } cases[] = {
      {tmp_.path().join("repo/game"),
       inspect_game_folder(tmp_.path().join("repo/game")).problem.value_or("<no problem>")},
      {tmp_.path().join("file/game"), "Can't write to this folder: Not a directory (os error 20)"},
      // Cut at its NUL this names tmp_/nul, which the write test would create.
      {Path((tmp_ / "nul").bytes() + std::string(1, '\0') + "/game"),
       "The game folder must be a full path."},
  };
  for (const auto& c : cases) {
    folder_.dir = c.dir;
    const CancelFlag before = current_flag();
    auto channel = std::make_shared<RecordingChannel>();
    auto answer = start(channel);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.answer);
    EXPECT_EQ(current_flag(), before);
    EXPECT_FALSE(before->load());
    EXPECT_TRUE(state_.run_lock.try_lock());
    state_.run_lock.unlock();
    EXPECT_TRUE(channel->messages().empty());
  }
  EXPECT_EQ(server_.request_count("/dev/manifest-linux.json"), 0u);
  EXPECT_NE(::access((tmp_ / "nul").c_str(), F_OK), 0) << "the folder before the NUL was created";
}

TEST_F(StartUpdate, NewerRequestCancelsTheRunningOneAndRunsAfterIt) {
  const std::string digest = publish_held_object();
  auto first_channel = std::make_shared<RecordingChannel>();
  auto first = std::async(std::launch::async, [&] { return start(first_channel); });
  wait_for_part(digest);
  const CancelFlag first_flag = current_flag();

  // While the first run holds the lock, the folder cannot be changed.
  auto refused = set_game_folder_command(app_, state_, folder_, (tmp_ / "elsewhere").bytes());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Wait until the download has stopped, then choose the folder.");

  // The second request raises the first run's flag; the held transfer then goes on, and the
  // first run stops at its next read.
  auto second_channel = std::make_shared<RecordingChannel>();
  auto second_started = std::async(std::launch::async, [&] { return start(second_channel); });
  const bool cancelled = test::wait_until_raised(*first_flag);
  held_->release();
  ASSERT_TRUE(cancelled) << "the newer request did not cancel the running one";
  auto second = second_started.get();
  auto first_answer = first.get();
  ASSERT_FALSE(first_answer.ok());
  EXPECT_EQ(first_answer.error(), "Cancelled.");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, "9.9.9");
  EXPECT_FALSE(second_channel->messages().empty());
  EXPECT_EQ(test::read_file(game().join("Data/big.pak"))->size(), 2u * 1024 * 1024);
}

TEST_F(StartUpdate, RequestCancelledWhileWaitingForTheLockRunsNothing) {
  test::publish(server_, "1", {{"Data/a.pak", "alpha"}});
  const CancelFlag initial = current_flag();
  state_.run_lock.lock();  // a run that is still going on
  auto channel = std::make_shared<RecordingChannel>();
  auto waiting = std::async(std::launch::async, [&] { return start(channel); });
  // The older run's flag rises as the waiting request puts its own in its place.
  EXPECT_TRUE(test::wait_until_raised(*initial)) << "the older run was not asked to stop";
  EXPECT_NE(current_flag(), initial);

  cancel_update(state_);
  state_.run_lock.unlock();
  auto answer = waiting.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Cancelled.");
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_EQ(server_.request_count("/dev/manifest-linux.json"), 0u);
  EXPECT_TRUE(state_.run_lock.try_lock());
  state_.run_lock.unlock();
}

TEST_F(StartUpdate, CancelWhileTheFolderIsInspectedEndsThatRequestBeforeAnyFetch) {
  test::publish(server_, "1", {{"Data/a.pak", "alpha"}});
  test::HeldFcList lister;
  ASSERT_TRUE(lister.ok());
  auto channel = std::make_shared<RecordingChannel>();
  auto request = std::async(std::launch::async, [&] { return start(channel); });
  const bool inspecting = lister.wait_held();
  cancel_update(state_);
  lister.release();
  auto answer = request.get();

  ASSERT_TRUE(inspecting) << "the request never ran the font lister";
  ASSERT_FALSE(answer.ok()) << "the cancelled request ran: " << *answer;
  EXPECT_EQ(answer.error(), "Cancelled.");
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_EQ(server_.request_count("/dev/manifest-linux.json"), 0u);
  EXPECT_EQ(server_.request_count(test::object_path(test::sha256_hex("alpha"))), 0u);
  EXPECT_TRUE(state_.run_lock.try_lock());
  state_.run_lock.unlock();

  // The cancel was this request's only: the next one runs.
  auto next = start(std::make_shared<RecordingChannel>());
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(test::read_file(game().join("Data/a.pak")), "alpha");
}

// The page's cancel can arrive before the task of the start_update it follows has even begun:
// the call's inputs, the count of cancels among them, are taken when the call arrives, in the
// order of the calls.
TEST_F(StartUpdate, ACancelCallRightAfterTheStartCallEndsItHoweverLateItsTaskBegins) {
  test::publish(server_, "1", {{"Data/a.pak", "alpha"}});
  test::FakeShell shell;
  shell.app_handle.data_dir = tmp_ / "data";
  shell.command_settings = settings();
  ASSERT_TRUE(shell.registry.manage(std::make_shared<UpdateState>()));
  ASSERT_TRUE(shell.registry.manage(std::make_shared<GameFolderState>(game())));

  std::shared_ptr<test::RecordingResponder> started, cancelled;
  ASSERT_TRUE(handle_invoke(
      test::make_call("start_update", R"({"repair":false,"onProgress":"c"})", started), shell));
  ASSERT_TRUE(handle_invoke(test::make_call("cancel_update", "{}", cancelled), shell));
  std::optional<test::Outcome> answer = started->wait(30s);

  ASSERT_TRUE(answer) << "the request never answered";
  EXPECT_FALSE(answer->ok) << "the cancelled request ran: " << answer->text;
  EXPECT_EQ(answer->text, "Cancelled.");
  EXPECT_EQ(server_.request_count(test::object_path(test::sha256_hex("alpha"))), 0u);
}

TEST_F(StartUpdate, RequestCancelledWhileInspectedLeavesARequestMadeAfterTheCancelRunning) {
  // The older request's inspection ends only after the newer request has begun its download:
  // the older one must neither take the newer one's place nor wait for its end.
  const std::string digest = publish_held_object();
  test::HeldFcList lister;
  ASSERT_TRUE(lister.ok());
  auto older_channel = std::make_shared<RecordingChannel>();
  auto older = std::async(std::launch::async, [&] { return start(older_channel); });
  const bool inspecting = lister.wait_held();
  cancel_update(state_);

  auto newer_channel = std::make_shared<RecordingChannel>();
  auto newer = std::async(std::launch::async, [&] { return start(newer_channel); });
  wait_for_part(digest);
  const CancelFlag newer_flag = current_flag();
  lister.release();
  // The bound only turns the older request's wait for the newer run into a failure.
  const bool older_answered_at_once = older.wait_for(30s) == std::future_status::ready;
  const bool newer_left_alone = !newer_flag->load();
  held_->release();
  auto older_answer = older.get();
  auto newer_answer = newer.get();

  ASSERT_TRUE(inspecting) << "the older request never ran the font lister";
  EXPECT_TRUE(older_answered_at_once) << "the cancelled request waited for the newer run";
  EXPECT_TRUE(newer_left_alone) << "the cancelled request stopped the newer run";
  ASSERT_FALSE(older_answer.ok()) << "the cancelled request ran: " << *older_answer;
  EXPECT_EQ(older_answer.error(), "Cancelled.");
  EXPECT_TRUE(older_channel->messages().empty());
  ASSERT_TRUE(newer_answer.ok()) << newer_answer.error();
  EXPECT_EQ(*newer_answer, "9.9.9");
  EXPECT_EQ(test::read_file(game().join("Data/big.pak"))->size(), 2u * 1024 * 1024);
}

TEST_F(StartUpdate, AnotherProcessUpdatingTheFolderIsRefusedAtOnceAndNothingIsWritten) {
  test::publish(server_, "2.0.0", {{"Data/a.pak", "alpha"}});
  test::make_dirs(game());
  const CancelFlag running = current_flag();  // a run of this process, untouched by the refusal
  {
    test::ForeignLock other(game());
    test::FolderWatch changes(game());
    ASSERT_TRUE(changes.ok());
    auto channel = std::make_shared<RecordingChannel>();
    env_.take_log();
    auto answer = start(channel);
    const std::string log = env_.take_log();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Another update of this folder is running.");
    EXPECT_EQ(log, "[updater] update failed: Another update of this folder is running.\n");
    EXPECT_EQ(changes.take_events(), 0u) << "the refused request wrote in the folder";
    EXPECT_TRUE(channel->messages().empty());
    EXPECT_EQ(server_.request_count("/dev/manifest-linux.json"), 0u);
    EXPECT_EQ(current_flag(), running);
    EXPECT_FALSE(running->load());
    EXPECT_TRUE(state_.run_lock.try_lock());
    state_.run_lock.unlock();
  }  // the other process is SIGKILLed: the kernel drops its lock

  auto answer = start(std::make_shared<RecordingChannel>());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(test::read_file(game().join("Data/a.pak")), "alpha");
}

// A page channel that calls `on_first` once, from the job's thread, with the first message.
class FirstMessageHookChannel : public RecordingChannel {
 public:
  explicit FirstMessageHookChannel(std::function<void()> on_first)
      : on_first_(std::move(on_first)) {}
  Status send(std::string json_text) override {
    Status sent = RecordingChannel::send(std::move(json_text));
    if (on_first_) std::exchange(on_first_, nullptr)();
    return sent;
  }

 private:
  std::function<void()> on_first_;
};

TEST_F(StartUpdate, TheFolderIsLockedFromTheRunsStartToItsAnswerAndEveryFailureIsLogged) {
  const std::string alpha = test::sha256_hex("alpha");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string log;  // the run's last log line
  } cases[] = {
      {"a run that installs",
       [&] {
         test::publish(server_, "2.0.0", {{"Data/a.pak", "alpha"}});
       },
       "[updater] 2.0.0 up to date (1 files written)\n"},
      {"a run whose object is missing on the server",
       [&] {
         test::make_dirs(game());
         ::unlink(game().join("Data/a.pak").c_str());
         server_.set(test::object_path(alpha), Reply::with_status(404));
       },
       "[updater] update failed: A file is missing on the patch server: " + server_.base_url() +
           test::object_path(alpha) + "\n"},
      {"a run whose list is refused",
       [&] { server_.set("/dev/manifest-linux.json", Reply::ok("{\"version\":1}")); },
       "[updater] update failed: The patch list is broken: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::optional<bool> free_while_running;
    auto channel = std::make_shared<FirstMessageHookChannel>(
        [&] { free_while_running = test::another_process_can_lock(game()); });
    env_.take_log();
    auto answer = start(channel);
    const std::string log = env_.take_log();
    EXPECT_EQ(free_while_running, std::optional<bool>(false));
    EXPECT_TRUE(test::another_process_can_lock(game())) << "the lock outlived the run";
    const size_t last_line = log.rfind('\n', log.size() - 2);
    const std::string last = log.substr(last_line == std::string::npos ? 0 : last_line + 1);
    EXPECT_TRUE(last.starts_with(c.log)) << log;
    EXPECT_EQ(answer.ok(), c.log.find("update failed") == std::string::npos);
  }
}

TEST_F(StartUpdate, AVersionWithALineBreakCannotForgeALogLine) {
  // The patch list is the server's text: its version reaches the success line quoted, never as a
  // line of its own that reads like a failure.
  test::publish(server_, "1.0\n[updater] update failed: fake", {});
  env_.take_log();
  auto answer = start(std::make_shared<RecordingChannel>());
  const std::string log = env_.take_log();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "1.0\n[updater] update failed: fake");
  const std::string up_to_date =
      "[updater] 1.0\\n[updater] update failed: fake up to date (0 files written)\n";
  EXPECT_TRUE(log.ends_with(up_to_date)) << log;
  // The run's timing line, then the success line: two lines, none a failure.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(("\n" + log).find("\n[updater] update failed"), std::string::npos) << log;
}

TEST_F(StartUpdate, ARefusedRequestIsLoggedWithItsText) {
  test::make_dirs(tmp_.path().join("repo/.git"));
  folder_.dir = tmp_.path().join("repo/game");
  env_.take_log();
  auto answer = start(std::make_shared<RecordingChannel>());
  const std::string log = env_.take_log();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(log, "[updater] update failed: " + answer.error() + "\n");
}

// A page channel that records its messages and calls `on_installing` once, from the job's own
// thread, when the first "installing" message arrives: before the first file is moved.
class InstallHookChannel : public RecordingChannel {
 public:
  explicit InstallHookChannel(std::function<void()> on_installing)
      : on_installing_(std::move(on_installing)) {}
  Status send(std::string json_text) override {
    const bool installing = json_text.find(test::kInstalling) != std::string::npos;
    Status sent = RecordingChannel::send(std::move(json_text));
    if (installing && on_installing_) std::exchange(on_installing_, nullptr)();
    return sent;
  }

 private:
  std::function<void()> on_installing_;
};

const std::vector<test::PatchFile> kThreeFiles = {
    {"QuorinMain", "bin", true}, {"Data/a.pak", "alpha"}, {"Data/b.pak", "beta"}};

TEST_F(StartUpdate, CancelDuringInstallLetsTheRunComplete) {
  test::publish(server_, "4.0.0", kThreeFiles);
  auto channel = std::make_shared<InstallHookChannel>([this] { cancel_update(state_); });
  env_.take_log();
  auto answer = start(channel);
  std::string log = env_.take_log();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "4.0.0");
  EXPECT_TRUE(current_flag()->load());  // the cancel did land, during the install
  EXPECT_NE(log.find("[updater] 4.0.0 up to date (3 files written)\n"), std::string::npos) << log;
  EXPECT_EQ(test::read_file(game().join("Data/b.pak")), "beta");
  EXPECT_NE(::access(game().join(".patch-tmp").c_str(), F_OK), 0);
}

TEST_F(StartUpdate, NewerRequestDuringInstallRunsOnceTheFirstHasCompleted) {
  test::publish(server_, "4.0.0", kThreeFiles);
  auto second_channel = std::make_shared<RecordingChannel>();
  std::future<Result<std::string, std::string>> second;
  auto first_channel = std::make_shared<InstallHookChannel>([&] {
    // The second request raises this run's flag and then waits for the lock, mid-install.
    const CancelFlag running = current_flag();
    second = std::async(std::launch::async, [&] { return start(second_channel); });
    EXPECT_TRUE(test::wait_until_raised(*running)) << "the second request did not cancel this run";
  });

  auto first = start(first_channel);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, "4.0.0");
  EXPECT_EQ(test::read_file(game().join("Data/a.pak")), "alpha");
  ASSERT_TRUE(second.valid());
  auto second_answer = second.get();
  ASSERT_TRUE(second_answer.ok()) << second_answer.error();
  EXPECT_EQ(*second_answer, "4.0.0");
  // It found the first run's work done: checking only.
  EXPECT_FALSE(second_channel->messages().empty());
  EXPECT_EQ(test::count_messages(*second_channel, test::kDownloading), 0u);
  EXPECT_EQ(test::count_messages(*second_channel, test::kInstalling), 0u);
}

// A page channel whose delivery fails in a way no code expects: the job ends abnormally.
class ThrowingChannel : public ProgressChannel {
 public:
  Status send(std::string) override { throw std::runtime_error("channel \"gone\""); }
};

TEST_F(StartUpdate, AbnormalJobEndIsAnsweredAndReleasesTheLock) {
  test::publish(server_, "1", {{"Data/a.pak", "alpha"}});
  auto answer = start_update_command(env_, app_, runtime_, state_, cancels_so_far(state_), folder_,
                                     false, std::make_shared<ThrowingChannel>(), settings());
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("The update stopped unexpectedly: task "))
      << answer.error();
  EXPECT_TRUE(answer.error().ends_with(" panicked with message \"channel \\\"gone\\\"\""))
      << answer.error();
  EXPECT_TRUE(state_.run_lock.try_lock());
  state_.run_lock.unlock();
}

}  // namespace
}  // namespace nimbra
