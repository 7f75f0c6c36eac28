/*
 * Tests how the launcher starts the game client: found in the game folder, made executable if
 * needed, started detached in its own session with its own default signal state, only the standard
 * descriptors and QUORIN_DATA_DIR set. AppImage mount paths are stripped from the environment. A
 * copy of the client still running from the folder is ended first, and success requests the
 * launcher's exit with status 0. The client in the game folder writes a record of its argv,
 * working folder, session, signals and environment, and the tests read that record back. Failures
 * log a detailed line but return one fixed text.
 */
#include "lib/launch_game.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "game/fake_game_fixture.h"
#include "support/fake_env.h"
#include "support/folder_watch.h"
#include "support/temp_dir.h"

// The launcher's own environment, counted to compare against what the client received.
extern char** environ;

namespace nimbra {
namespace {

using test::ScopedEnv;

// A change without a value means the variable is removed.
EnvChange remove(const char* name) {
  return {name, std::nullopt};
}
EnvChange set(const char* name, const char* value) {
  return {name, value};
}

// The four AppImage variables are always removed first, whether or not they are set. After that,
// changes follow snapshot order. A list keeps only the pieces outside the mount folder; for
// example "/tmp/.mount_ab/usr/bin:/usr/bin:" becomes "/usr/bin", and empty pieces are dropped.
// "/tmp/.mount_abc" survives, so containment stops at a path boundary. A variable with nothing
// left, or a single value naming the folder, is removed. For a repeated name only its first entry
// counts, and variables left unchanged produce no entry.
TEST(AppImageEnvChanges, CleansTheMountFolderOutOfTheEnvironment) {
  struct Case {
    const char* what;
    const char* appdir;
    std::vector<EnvVar> snapshot;
    std::vector<EnvChange> want;
  } cases[] = {
      {"only the AppImage variables when nothing else points inside",
       "/tmp/.mount_ab",
       {{"HOME", "/home/u"}, {"APPDIR", "/tmp/.mount_ab"}, {"OWD", "/home/u"}},
       {remove("APPDIR"), remove("APPIMAGE"), remove("ARGV0"), remove("OWD")}},
      {"lists keep outside pieces, single values go",
       "/tmp/.mount_ab/",
       {{"PATH", "/tmp/.mount_ab/usr/bin:/usr/bin:"},
        {"LIBS", "/tmp/.mount_ab/usr/lib"},
        {"NOTE", "see /tmp/.mount_ab here"},
        {"KEEP", "/usr/share"},
        {"XDG_DATA_DIRS", "/tmp/.mount_ab:/tmp/.mount_abc/share:/tmp/.mount_ab/share"},
        {"ONLY_INSIDE", "/tmp/.mount_ab/a::/tmp/.mount_ab/b"},
        {"PATH", "/tmp/.mount_ab/second:/bin"}},
       {remove("APPDIR"), remove("APPIMAGE"), remove("ARGV0"), remove("OWD"),
        set("PATH", "/usr/bin"), remove("LIBS"), remove("NOTE"),
        set("XDG_DATA_DIRS", "/tmp/.mount_abc/share"), remove("ONLY_INSIDE")}},
      {"letter case counts",
       "/tmp/.mount_AB",
       {{"P", "/tmp/.mount_ab/bin:/bin"}},
       {remove("APPDIR"), remove("APPIMAGE"), remove("ARGV0"), remove("OWD")}},
      {"a folder of slashes only is contained in everything",
       "///",
       {{"HOME", "/root"}, {"EMPTY", ""}, {"MIX", "rel/a:/abs:b::"}, {"ABS", "/x:/y"}},
       {remove("APPDIR"), remove("APPIMAGE"), remove("ARGV0"), remove("OWD"), remove("HOME"),
        remove("EMPTY"), set("MIX", "rel/a:b"), remove("ABS")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appimage_env_changes(c.snapshot, c.appdir), c.want) << c.what;
  }
}

// What the stand-in client wrote about its start.
struct LaunchRecord {
  std::vector<std::string> argv;
  std::string cwd;
  bool session_leader = false;
  std::string sigpipe;          // "default" or "ignored"; empty from a client that does not say
  std::string sigterm_blocked;  // "yes" or "no"
  std::map<std::string, std::string> env;
};

// The client, a process the launcher no longer waits for, renames its record into place whole.
std::optional<LaunchRecord> wait_for_record(const Path& dir) {
  // The client writes launch-record.tmp and renames it, so once this name exists the whole record
  // can be read.
  const Path record = dir.join("launch-record");
  if (!test::wait_in_folder(dir, [&] { return ::access(record.c_str(), F_OK) == 0; })) return {};
  std::optional<std::string> text = test::read_file(record);
  if (!text) return {};
  LaunchRecord r;
  std::istringstream in(*text);
  std::string line, section;
  // The record is a sequence of sections, each a header line followed by its values.
  while (std::getline(in, line)) {
    if (line == "argv" || line == "cwd" || line == "session-leader" || line == "sigpipe" ||
        line == "sigterm-blocked" || line == "env") {
      // env is the last section. Inside it, a line that looks like a header is an environment
      // line, so a multi-line value cannot switch the section.
      if (section != "env") {
        section = line;
        continue;
      }
    }
    if (section == "argv") r.argv.push_back(line);
    if (section == "cwd") r.cwd = line;
    if (section == "session-leader") r.session_leader = line == "yes";
    if (section == "sigpipe") r.sigpipe = line;
    if (section == "sigterm-blocked") r.sigterm_blocked = line;
    if (section == "env") {
      size_t eq = line.find('=');
      // A line without '=' is kept under its whole text with an empty value.
      r.env[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    }
  }
  return r;
}

// An AppHandle with no data folder that records the status passed to request_exit, so the tests
// can see whether launch_game asked the launcher to quit.
class FakeApp : public AppHandle {
 public:
  std::optional<Path> local_data_dir() const override { return std::nullopt; }
  void request_exit(int status) override { exit_status = status; }
  void request_restart() override {}
  Status open_with_desktop(const std::string&) override { return {}; }
  std::optional<int> exit_status;
};

class LaunchGame : public FakeGameFixture {
 protected:
  FakeApp app;
  test::FakeEnv env;
};

TEST_F(LaunchGame, StartsClientDetachedWithDataDirAndRequestsExit) {
  Path game = make_game_folder("game");
  ScopedEnv marker("NIMBRA_TEST_MARKER", "kept as is");
  // This is replaced by the game folder. Because the launcher already has it set, the variable
  // counts below match only if it was overwritten and not added.
  ScopedEnv stale("QUORIN_DATA_DIR", "/somewhere/else");
  auto old_copy = start_client(game.join("QuorinMain"), "sleep");

  // The real clock: the old copy needs real time to end on its signal.
  test::RecordingEnv real;
  // A RecordingEnv is used so its log text can be compared exactly.
  auto result = launch_game(real, app, game);
  EXPECT_EQ(real.log_text(), "[launcher] ending QuorinMain (pid " + std::to_string(old_copy.pid) +
                                 ") that still runs from the game folder\n");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(app.exit_status, 0);
  int old_status = old_copy.wait_exit();
  // The old copy has to die by SIGTERM, the launcher's signal, and not exit on its own.
  EXPECT_TRUE(WIFSIGNALED(old_status) && WTERMSIG(old_status) == SIGTERM);

  auto rec = wait_for_record(game);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->argv, (std::vector<std::string>{game.join("QuorinMain").bytes(), "start"}));
  EXPECT_EQ(rec->cwd, game.bytes());
  // The client is the leader of a new session, so it is not tied to the launcher's session.
  EXPECT_TRUE(rec->session_leader);
  EXPECT_EQ(rec->env["QUORIN_DATA_DIR"], game.bytes());
  EXPECT_EQ(rec->env["NIMBRA_TEST_MARKER"], "kept as is");
  size_t launcher_vars = 0;
  for (char** e = environ; *e; ++e) ++launcher_vars;
  // Equal counts together with the checked values show the environment was passed whole.
  EXPECT_EQ(rec->env.size(), launcher_vars);  // nothing lost, nothing added beyond the data dir
}

TEST_F(LaunchGame, ClientStartsWithDefaultSignalHandling) {
  // As in the launcher, where the toolkit ignores SIGPIPE; a blocked SIGTERM on the launching
  // thread must not reach the client either.
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  // An ignored disposition survives exec, so the launcher has to restore the default for the
  // client.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A blocked signal mask also survives exec. This blocks SIGTERM on this thread only, like the
  // launching thread.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);

  Path game = make_game_folder("game");
  // Both settings are restored right after the launch, so the rest of the test binary keeps its
  // normal signal state.
  auto result = launch_game(env, app, game);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);

  ASSERT_TRUE(result.ok()) << result.error();
  auto rec = wait_for_record(game);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->sigpipe, "default");
  EXPECT_EQ(rec->sigterm_blocked, "no");
}

TEST_F(LaunchGame, StartsAScriptClientByItsPath) {
  // A shell script as the client: started by its own path (the kernel reads the "#!" line),
  // made executable first, and told what it was given.
  Path game = root().join("script game");
  test::make_dirs(game);
  // The script reports its session by comparing field 6 of /proc/$$/stat, the session id, with its
  // own pid. It writes to a temporary file and renames it, as wait_for_record expects.
  test::write_file(game.join("QuorinMain"),
                   "#!/bin/sh\n"
                   "{ echo argv; echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done\n"
                   "  echo cwd; pwd -P\n"
                   "  echo session-leader\n"
                   "  if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ]; then echo yes; "
                   "else echo no; fi\n"
                   "  echo env; env; } > launch-record.tmp\n"
                   "mv launch-record.tmp launch-record\n");
  // Without execute bits, the launch has to add them before the kernel will start the script.
  ASSERT_EQ(::chmod(game.join("QuorinMain").c_str(), 0644), 0);
  ScopedEnv marker("NIMBRA_TEST_MARKER", "from the launcher");

  ASSERT_TRUE(launch_game(env, app, game).ok());
  EXPECT_EQ(app.exit_status, 0);
  auto rec = wait_for_record(game);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->argv, (std::vector<std::string>{game.join("QuorinMain").bytes(), "start"}));
  EXPECT_EQ(rec->cwd, game.bytes());
  EXPECT_TRUE(rec->session_leader);
  EXPECT_EQ(rec->env["QUORIN_DATA_DIR"], game.bytes());
  EXPECT_EQ(rec->env["NIMBRA_TEST_MARKER"], "from the launcher");
}

TEST_F(LaunchGame, ClientGetsTheStandardDescriptorsOnly) {
  // The launcher holds descriptors without close-on-exec (the toolkit's and the web view's);
  // the client, which outlives it, must not inherit them.
  constexpr int kLeaked = 77;
  int null_fd = ::open("/dev/null", O_RDONLY);
  // dup2 gives descriptor 77 no close-on-exec flag, so it would pass into the client unless the
  // launcher closes it.
  ASSERT_EQ(::dup2(null_fd, kLeaked), kLeaked);
  ::close(null_fd);
  Path game = root().join("fd game");
  test::make_dirs(game);
  test::write_file(game.join("QuorinMain"),
                   "#!/bin/sh\n"
                   "fds=; for n in 0 1 2 77; do [ -e /proc/$$/fd/$n ] && fds=\"$fds $n\"; done\n"
                   "echo \"fds$fds\" > fds.tmp\n"
                   "mv fds.tmp fds\n");
  auto result = launch_game(env, app, game);
  ::close(kLeaked);
  ASSERT_TRUE(result.ok()) << result.error();
  const Path fds = game.join("fds");
  EXPECT_TRUE(test::wait_in_folder(game, [&] { return ::access(fds.c_str(), F_OK) == 0; }));
  // Only 0, 1 and 2 exist in the client. Descriptor 77 was closed in the child even though it
  // stayed open in the launcher until after the launch.
  EXPECT_EQ(test::read_file(fds), "fds 0 1 2\n");
}

TEST_F(LaunchGame, AppImageVariablesDoNotReachTheClient) {
  Path game = make_game_folder("game");
  ScopedEnv appdir("APPDIR", "/tmp/.mount_ab/");
  ScopedEnv appimage("APPIMAGE", "/home/u/Nimbra.AppImage");
  ScopedEnv argv0("ARGV0", "Nimbra.AppImage");
  ScopedEnv list("NIMBRA_TEST_LIST", "/tmp/.mount_ab/usr/bin:/usr/bin:");
  ScopedEnv single("NIMBRA_TEST_SINGLE", "/tmp/.mount_ab/usr/lib");
  ScopedEnv outside("NIMBRA_TEST_OUTSIDE", "/opt/x");

  ASSERT_TRUE(launch_game(env, app, game).ok());
  auto rec = wait_for_record(game);
  ASSERT_TRUE(rec.has_value());
  // OWD is not set here, yet it is still absent; NIMBRA_TEST_SINGLE pointed only inside the mount
  // folder.
  for (auto name : {"APPDIR", "APPIMAGE", "ARGV0", "OWD", "NIMBRA_TEST_SINGLE"}) {
    EXPECT_EQ(rec->env.count(name), 0u) << name;
  }
  EXPECT_EQ(rec->env["NIMBRA_TEST_LIST"], "/usr/bin");
  EXPECT_EQ(rec->env["NIMBRA_TEST_OUTSIDE"], "/opt/x");
  EXPECT_EQ(rec->env["QUORIN_DATA_DIR"], game.bytes());
}

TEST_F(LaunchGame, EmptyAppDirChangesNothing) {
  Path game = make_game_folder("game");
  // An empty APPDIR is treated as no AppImage, so even the AppImage variables pass through
  // unchanged.
  ScopedEnv appdir("APPDIR", "");
  ScopedEnv appimage("APPIMAGE", "/home/u/Nimbra.AppImage");
  ASSERT_TRUE(launch_game(env, app, game).ok());
  auto rec = wait_for_record(game);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->env["APPIMAGE"], "/home/u/Nimbra.AppImage");
  EXPECT_EQ(rec->env.count("APPDIR"), 1u);
}

TEST_F(LaunchGame, MakesClientExecutableOnlyWhenAnExecuteBitIsMissing) {
  struct Case {
    // If any of the three execute bits is missing, the mode becomes 0755. So 0700 also opens up,
    // and 0711 is left as it is.
    mode_t before, after;
  } cases[] = {{0644, 0755}, {0700, 0755}, {0711, 0711}};
  for (const auto& c : cases) {
    Path game = make_game_folder("mode" + std::to_string(c.before));
    ASSERT_EQ(::chmod(game.join("QuorinMain").c_str(), c.before), 0);
    ASSERT_TRUE(launch_game(env, app, game).ok());
    struct stat st;
    ASSERT_EQ(::stat(game.join("QuorinMain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
    EXPECT_TRUE(wait_for_record(game).has_value());
  }
}

TEST_F(LaunchGame, AClientSharedWithAnotherNameIsCopiedBeforeItsModeChanges) {
  const std::string client = *test::read_file(Path(NIMBRA_FAKE_GAME));
  struct Case {
    mode_t before, after;
    bool own_copy;
    bool interrupted_update;  // a staging folder with a part file is there before the launch
  } cases[] = {{0644, 0755, true, false}, {0755, 0755, false, false}, {0644, 0755, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before << " " << c.interrupted_update);
    const std::string name =
        "shared" + std::to_string(c.before) + (c.interrupted_update ? "-staged" : "");
    const Path elsewhere = root().join(name + "-elsewhere");
    const Path game = root().join(name);
    const Path part = game.join(".patch-tmp").join(std::string(64, 'a') + ".part");
    test::make_dirs(game);
    if (c.interrupted_update) {
      test::make_dirs(game.join(".patch-tmp"));
      test::write_file(part, "partial");
    }
    test::write_file(elsewhere, client);
    ASSERT_EQ(::chmod(elsewhere.c_str(), c.before), 0);
    // This is a hard link: the folder's client and the outside file are one inode with one mode.
    ASSERT_EQ(::link(elsewhere.c_str(), game.join("QuorinMain").c_str()), 0);
    test::FolderWatch watch(game);

    ASSERT_TRUE(launch_game(env, app, game).ok());
    EXPECT_TRUE(wait_for_record(game).has_value());
    // The copy is made in the staging folder, where the next update run removes whatever a kill
    // leaves of it, and never beside the client; a staging folder made for it alone is gone,
    // one that an update left keeps what it holds.
    for (const std::string& made : watch.take_created_names()) {
      // The only new names in the game folder are the staging folder and the client's temporary
      // record. The private copy is made inside .patch-tmp and never beside QuorinMain.
      EXPECT_TRUE(made == ".patch-tmp" || made == "launch-record.tmp") << made;
    }
    // The staging folder remains only if it was already there. A staging folder made just for the
    // copy is removed again.
    EXPECT_EQ(::access(game.join(".patch-tmp").c_str(), F_OK) == 0, c.interrupted_update);
    if (c.interrupted_update) {
      EXPECT_EQ(test::read_file(part), "partial");
    }
    struct stat outside, own;
    ASSERT_EQ(::stat(elsewhere.c_str(), &outside), 0);
    ASSERT_EQ(::stat(game.join("QuorinMain").c_str(), &own), 0);
    EXPECT_EQ(outside.st_mode & 07777, c.before);
    EXPECT_EQ(test::read_file(elsewhere), client);
    EXPECT_EQ(own.st_mode & 07777, c.after);
    EXPECT_EQ(test::read_file(game.join("QuorinMain")), client);
    // A new inode means the client was replaced by its own copy before chmod. For 0755 nothing had
    // to change, so the link stays shared.
    EXPECT_EQ(own.st_ino != outside.st_ino, c.own_copy);
  }
}

TEST_F(LaunchGame, FailuresLogTheDetailAndAnswerOneText) {
  Path missing = root().join("nothing-here");
  test::make_dirs(missing);
  Path folder_as_client = root().join("folder-client");
  // A folder named QuorinMain is reported as not found, just like a missing file.
  test::make_dirs(folder_as_client.join("QuorinMain"));
  Path not_a_program = root().join("text");
  test::make_dirs(not_a_program);
  test::write_file(not_a_program.join("QuorinMain"), "just text, no program\n");
  ::chmod(not_a_program.join("QuorinMain").c_str(), 0755);
  // The path must go over the length the launcher allows. The case below gives that limit as 113.
  Path long_dir = root().join(std::string(120, 'x'));
  test::make_dirs(long_dir);
  // The long-path case has a working client, so only the path length can stop it.
  std::filesystem::copy_file(NIMBRA_FAKE_GAME, long_dir.join("QuorinMain").bytes());
  const size_t long_len = long_dir.display().size();

  struct Case {
    Path dir;
    std::string log;
  } cases[] = {
      {missing, "[launcher] QuorinMain was not found in " + missing.display() + ".\n"},
      {folder_as_client,
       "[launcher] QuorinMain was not found in " + folder_as_client.display() + ".\n"},
      {long_dir, "[launcher] The folder path is too long for the game (" +
                     std::to_string(long_len) + " characters, at most 113).\n"},
      {not_a_program, "[launcher] Failed to start " + not_a_program.join("QuorinMain").display() +
                          ": Exec format error (os error 8)\n"},
  };
  for (const auto& c : cases) {
    // Each call's log must hold only that case's line.
    auto result = launch_game(env, app, c.dir);
    EXPECT_EQ(env.take_log(), c.log);
    ASSERT_FALSE(result.ok());
    // The caller always gets this one text; the detail is only in the log.
    EXPECT_EQ(result.error(), "Failed to start the game.");
  }
  EXPECT_FALSE(app.exit_status.has_value());
  // No exit was requested, and no client ever started from the long folder.
  EXPECT_FALSE(test::read_file(long_dir.join("launch-record")).has_value());
}

}  // namespace
}  // namespace nimbra
