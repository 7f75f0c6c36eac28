#include "game/stale_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "game/fake_game_fixture.h"
#include "support/fake_env.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ParsePid, AcceptsOnlySignedDecimalInt32) {
  struct Case {
    const char* name;
    std::optional<int32_t> want;
  } cases[] = {
      {"1", 1},
      {"4194304", 4194304},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {"self", std::nullopt},
      {"sys", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"1\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pid(c.name), c.want) << c.name;
}

TEST(ProcessExePath, ReadsOwnExecutableAndRejectsNonPidEntries) {
  auto own = process_exe_path(std::to_string(::getpid()));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->first, ::getpid());
  EXPECT_EQ(own->second, Path(fs::read_symlink("/proc/self/exe").string()));

  EXPECT_FALSE(process_exe_path("self").has_value());
  EXPECT_FALSE(process_exe_path("2147483647").has_value());  // no such process
}

class StopGameProcesses : public FakeGameFixture {};

TEST_F(StopGameProcesses, ClientThatExitsOnSigtermIsNotKilled) {
  Path game = make_game_folder("game");
  auto child = start_client(game.join("QuorinMain"), "sleep");

  // The real clock: the client needs real time to end on its signal.
  test::RecordingEnv env;
  stop_game_processes(env, game);
  const std::string log = env.log_text();

  int status = child.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(log, "[launcher] ending QuorinMain (pid " + std::to_string(child.pid) +
                     ") that still runs from the game folder\n");
}

TEST_F(StopGameProcesses, ClientIgnoringSigtermIsKilledAfterGracePeriod) {
  Path game = make_game_folder("game");
  auto child = start_client(game.join("QuorinMain"), "ignore-term");

  test::FakeEnv env;
  stop_game_processes(env, game);

  int status = child.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Probed every 100 ms until the 5 s of grace had passed on the clock, then killed.
  EXPECT_EQ(env.sleeps(), std::vector<Env::Duration>(50, 100ms));
  EXPECT_EQ(env.elapsed(), 5s);
  EXPECT_EQ(env.log_lines(), std::vector<std::string>{"[launcher] ending QuorinMain (pid " +
                                                      std::to_string(child.pid) +
                                                      ") that still runs from the game folder"});
}

TEST_F(StopGameProcesses, ProcessNoLongerRunningTheClientIsNotKilled) {
  // On SIGTERM this client becomes another program and runs on: after the grace period its pid
  // no longer runs the client, so it is not sent SIGKILL (the same check guards against a pid
  // that was freed and taken by another program during the wait).
  Path game = make_game_folder("game");
  auto child = start_client(game.join("QuorinMain"), "exec-on-term");
  const std::string exe_link = "/proc/" + std::to_string(child.pid) + "/exe";
  auto runs_sleep = [&] {
    std::error_code ec;
    return fs::read_symlink(exe_link, ec).filename() == "sleep";
  };

  // The grace period passes on the test's word, once the client has become the other program.
  test::FakeEnv env(test::FakeEnv::Sleeps::WaitForTest);
  auto stopping = std::async(std::launch::async, [&] { stop_game_processes(env, game); });
  env.wait_for_sleepers(1);  // signalled, and its deadline taken
  ASSERT_TRUE(child.wait_output_end()) << "the client did not exec";
  ASSERT_TRUE(runs_sleep()) << "the client did not become another program";
  env.advance(5s);
  stopping.get();

  EXPECT_TRUE(child.running());
  EXPECT_TRUE(runs_sleep());
  EXPECT_EQ(env.elapsed(), 5s);
}

TEST_F(StopGameProcesses, ClientRunningFromReplacedExecutableIsEnded) {
  Path game = make_game_folder("game");
  auto child = start_client(game.join("QuorinMain"), "sleep");
  // An update replaces the file by rename; the running client's exe link gains " (deleted)".
  fs::copy_file(NIMBRA_FAKE_GAME, game.join("QuorinMain.new").bytes());
  fs::rename(game.join("QuorinMain.new").bytes(), game.join("QuorinMain").bytes());
  ASSERT_NE(
      fs::read_symlink("/proc/" + std::to_string(child.pid) + "/exe").string().find(" (deleted)"),
      std::string::npos);

  test::RecordingEnv env;
  stop_game_processes(env, game);
  int status = child.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(StopGameProcesses, ClientStartedThroughSymlinkedFolderIsEnded) {
  Path game = make_game_folder("real");
  Path link = root().join("link");
  fs::create_directory_symlink(game.bytes(), link.bytes());

  // Started through the link, stopped through the link: both sides compare canonically.
  test::RecordingEnv env;
  auto via_link = start_client(link.join("QuorinMain"), "sleep");
  stop_game_processes(env, link);
  int status = via_link.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);

  // Started from the real folder, stopped through a path with extra "/" and ".".
  auto direct = start_client(game.join("QuorinMain"), "sleep");
  stop_game_processes(env, Path(link.bytes() + "//./"));
  status = direct.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(StopGameProcesses, ClientsOfOtherFoldersAreLeftAlone) {
  Path game = make_game_folder("game");
  Path other = make_game_folder("other");
  auto child = start_client(other.join("QuorinMain"), "sleep");

  test::FakeEnv env;
  stop_game_processes(env, game);
  // A folder without "QuorinMain" cannot have stale clients.
  stop_game_processes(env, root().join("empty"));
  EXPECT_EQ(env.log_text(), "");
  EXPECT_TRUE(env.sleeps().empty());

  EXPECT_TRUE(child.running());
}

TEST_F(StopGameProcesses, NeverEndsTheCallingProcess) {
  // The helper, running as the folder's "QuorinMain", stops its own folder and must survive.
  Path game = make_game_folder("game");
  auto child = start_client(game.join("QuorinMain"), "stop-own-folder");
  int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace nimbra
