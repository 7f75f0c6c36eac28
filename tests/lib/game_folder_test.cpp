/*
 * Tests how the launcher picks, saves and reports its game folder. The folder comes from an
 * override variable, else the saved settings, else a default built from XDG_DATA_HOME or HOME, and
 * the settings file lives in the app's data folder. It also tests how a picked path becomes the
 * game folder: a folder holding unrelated files gets a NIMBRA sub folder, while an empty folder or
 * one that already holds a game is used as given. The GameFolderCommands fixture points HOME and
 * XDG_DATA_HOME into a temporary home, so setup, saving and the next start all read and write the
 * same settings file.
 */
#include "lib/game_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/app.h"
#include "lib/fake_fc_list.h"
#include "lib/settings.h"
#include "lib/state_registry.h"
#include "lib/states.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using test::FakeFcList;
using test::ScopedEnv;
using test::TempDir;

// Implements AppHandle for these tests. Its data folder is fixed at construction, every target
// passed to open_with_desktop is kept in `opened`, and that call fails with open_error's text
// whenever open_error is set.
class FakeApp : public AppHandle {
 public:
  explicit FakeApp(std::optional<Path> data_dir) : data_dir_(std::move(data_dir)) {}
  std::optional<Path> local_data_dir() const override { return data_dir_; }
  void request_exit(int) override {}
  void request_restart() override {}
  Status open_with_desktop(const std::string& target) override {
    // The target is recorded before open_error is checked, so a failed open still appears in
    // `opened`.
    opened.push_back(target);
    if (open_error) return err_text(*open_error);
    return {};
  }

  std::vector<std::string> opened;
  std::optional<std::string> open_error;

 private:
  std::optional<Path> data_dir_;
};

// XDG_DATA_HOME is used only when it is absolute; otherwise HOME plus .local/share is used. For
// example, xdg "relative/x" with home "/home/p" gives /home/p/.local/share/nimbra-launcher. A
// trailing slash on either variable adds no second slash. With HOME unset or empty the result
// stays the relative ".local/share/nimbra-launcher", so nothing else is consulted.
TEST(DefaultGameFolder, XdgDataHomeOnlyWhenAbsoluteAndNoAccountFallback) {
  struct Case {
    std::optional<std::string> xdg, home;
    const char* expected;
  } cases[] = {
      {"relative/x", "/home/p", "/home/p/.local/share/nimbra-launcher"},
      {"/x/", "/home/p", "/x/nimbra-launcher"},
      {"/x", std::nullopt, "/x/nimbra-launcher"},
      {"", "/home/p/", "/home/p/.local/share/nimbra-launcher"},
      {std::nullopt, std::nullopt, ".local/share/nimbra-launcher"},
      {"rel", "", ".local/share/nimbra-launcher"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(default_game_folder().bytes(), c.expected) << c.xdg.value_or("-");
  }
}

// The app's own data folder wins, and settings.json sits directly in it. Without one, TMPDIR is
// joined as it stands, even when it is empty or relative, and only an unset TMPDIR falls back to
// /tmp.
TEST(LauncherDataDir, ShellFolderElseTemporaryFolder) {
  EXPECT_EQ(launcher_data_dir(FakeApp(Path("/d/app.id"))).bytes(), "/d/app.id");
  EXPECT_EQ(settings_file_path(FakeApp(Path("/d/app.id"))).bytes(), "/d/app.id/settings.json");
  struct Case {
    std::optional<std::string> tmpdir;
    const char* expected;
  } cases[] = {
      {"/t", "/t/nimbra-launcher"},   {"/t/", "/t/nimbra-launcher"},
      {"", "nimbra-launcher"},  // taken unchanged, even empty
      {"rel", "rel/nimbra-launcher"}, {std::nullopt, "/tmp/nimbra-launcher"},
  };
  for (const auto& c : cases) {
    ScopedEnv tmp("TMPDIR", c.tmpdir);
    EXPECT_EQ(launcher_data_dir(FakeApp(std::nullopt)).bytes(), c.expected);
  }
}

// An unset or empty NIMBRA_GAME_DIR means no override. Any other value is taken byte for byte,
// including bytes that are not valid text.
TEST(GameFolderOverride, SetAndNotEmpty) {
  {
    ScopedEnv v("NIMBRA_GAME_DIR", std::nullopt);
    EXPECT_FALSE(game_folder_override().has_value());
  }
  {
    ScopedEnv v("NIMBRA_GAME_DIR", "");
    EXPECT_FALSE(game_folder_override().has_value());
  }
  {
    ScopedEnv v("NIMBRA_GAME_DIR", "/g/\xFF");
    ASSERT_TRUE(game_folder_override().has_value());
    EXPECT_EQ(game_folder_override()->bytes(), "/g/\xFF");
  }
}

// A sub folder is added only for an existing folder whose entries show no game. A hidden entry, or
// a file named Data, still counts as "other files". A Data folder or the .patch-tmp staging folder
// marks the folder as the game's own. Missing and empty folders are used as given. A plain file is
// also returned unchanged, and set_game_folder_command refuses it (see Refusals).
TEST(ResolvePickedFolder, SubFolderOnlyForAFolderOfOtherFiles) {
  TempDir dir;
  const Path def = dir / "default";
  struct Case {
    const char* name;
    void (*make)(const Path& picked);
    bool gets_sub_folder;
  } cases[] = {
      {"empty", [](const Path& p) { test::make_dirs(p); }, false},
      {"missing", [](const Path&) {}, false},
      {"one file",
       [](const Path& p) {
         test::make_dirs(p);
         test::write_file(p.join("notes.txt"), "x");
       },
       true},
      {"one hidden folder", [](const Path& p) { test::make_dirs(p.join(".cache")); }, true},
      {"Data folder and more",
       [](const Path& p) {
         test::make_dirs(p.join("Data"));
         test::write_file(p.join("QuorinMain"), "x");
       },
       false},
      {"staging folder", [](const Path& p) { test::make_dirs(p.join(".patch-tmp")); }, false},
      {"Data as a file",
       [](const Path& p) {
         test::make_dirs(p);
         test::write_file(p.join("Data"), "");
       },
       true},
      {"a plain file", [](const Path& p) { test::write_file(p, "x"); }, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder p0, p1, and so on under the temporary folder, so one case's
    // files never show in another.
    const Path picked = dir / std::string("p").append(std::to_string(i++));
    c.make(picked);
    Path got = resolve_picked_folder(picked, def);
    EXPECT_EQ(got.bytes(), c.gets_sub_folder ? picked.join("NIMBRA").bytes() : picked.bytes())
        << c.name;
  }
  // The default folder is taken as it is, even full of other files and written with a "/".
  test::make_dirs(def);
  // One stray file in the default folder, which would add a sub folder anywhere else.
  test::write_file(def.join("x"), "x");
  const Path def_slash(def.bytes() + "/");
  // The default folder is recognised even when the picked path has a trailing slash, and the path
  // is returned with that slash still in place.
  EXPECT_EQ(resolve_picked_folder(def_slash, def).bytes(), def_slash.bytes());
}

TEST(ResolvePickedFolder, UnlistableFolderCountsAsEmpty) {
  // As root, a folder with mode 0 can still be listed, so this case could not happen.
  if (geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  TempDir dir;
  test::make_dirs(dir / "locked");
  test::write_file(dir / "locked/x", "x");
  // Mode 0 makes listing fail. The one file inside is then not seen, and the folder is returned
  // unchanged, as if empty.
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
  EXPECT_EQ(resolve_picked_folder(dir / "locked", dir / "def").bytes(), (dir / "locked").bytes());
}

// A home with its own data folders; the commands run against it as they would at start.
class GameFolderCommands : public ::testing::Test {
 protected:
  // The members are initialised in declaration order, so home_ already exists when xdg_, home_env_
  // and app_ build paths from it.
  GameFolderCommands()
      : xdg_("XDG_DATA_HOME", (home_ / "share").bytes()),
        home_env_("HOME", home_.path().bytes()),
        app_(home_ / "share/app.id") {}

  // This is where save_settings and setup_game_folder meet. It matches settings_file_path for
  // app_'s data folder.
  Path settings() const { return home_ / "share/app.id/settings.json"; }
  // This matches default_game_folder(), because XDG_DATA_HOME is set to home_/share.
  Path default_dir() const { return home_ / "share/nimbra-launcher"; }

  TempDir home_;
  ScopedEnv xdg_, home_env_;
  // The override and the ProgramFiles and OneDrive variables are cleared, so the environment of
  // the machine running the tests cannot change which folder is chosen.
  ScopedEnv override_{"NIMBRA_GAME_DIR", std::nullopt};
  ScopedEnv pf_{"ProgramFiles", std::nullopt}, od_{"OneDrive", std::nullopt};
  // The font lister is kept in place for the whole test. RefusedAtOnceWhileAnUpdateRuns shows that
  // it runs when a chosen folder is inspected.
  FakeFcList fonts_{test::kListsKoreanFont};
  FakeApp app_;
  // set_game_folder_command takes update_.run_lock and must release it on every path. The tests
  // check this with try_lock.
  UpdateState update_;
};

// Precedence, checked in order: the default when nothing is saved, then the saved folder, then
// NIMBRA_GAME_DIR over the saved one. Each block uses a fresh registry, so only the environment
// and the settings file carry over.
TEST_F(GameFolderCommands, SetupPrefersOverrideThenSavedThenDefault) {
  {
    StateRegistry states;
    setup_game_folder(app_, states);
    ASSERT_NE(states.try_get<GameFolderState>(), nullptr);
    EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(),
              default_dir().bytes());
  }
  ASSERT_TRUE(save_settings(settings(), Settings{Path("/saved/q")}).ok());
  {
    StateRegistry states;
    setup_game_folder(app_, states);
    EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(), "/saved/q");
  }
  {
    ScopedEnv over("NIMBRA_GAME_DIR", "/over/ride");
    StateRegistry states;
    setup_game_folder(app_, states);
    EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(), "/over/ride");
  }
  {
    // A state registered earlier stays.
    StateRegistry states;
    // setup_game_folder leaves an already registered GameFolderState alone instead of replacing
    // it.
    states.manage(std::make_shared<GameFolderState>(Path("/first")));
    setup_game_folder(app_, states);
    EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(), "/first");
  }
}

TEST_F(GameFolderCommands, SavedEmptyFolderIsUsedAndReported) {
  test::make_dirs(home_ / "share/app.id");
  // A saved empty gameDir is a valid setting. It is adopted as "" and then reported as a problem
  // instead of being replaced by the default.
  test::write_file(settings(), "{\"gameDir\":\"\"}");
  StateRegistry states;
  setup_game_folder(app_, states);
  GameFolderState& folder = *states.try_get<GameFolderState>();
  EXPECT_EQ(current_game_folder(folder).bytes(), "");
  FolderReport r = game_folder_command(folder);
  EXPECT_EQ(r.problem, "The game folder must be a full path.");
}

TEST_F(GameFolderCommands, GarbageSettingsFileGivesTheDefault) {
  test::make_dirs(home_ / "share/app.id");
  // The three inputs are NUL and invalid bytes, 100000 opening brackets, and a repeated gameDir
  // key. Each one is treated as unreadable, so a duplicate key picks neither value and the default
  // is used.
  for (std::string junk : {std::string("\0\0\xFF{", 4), std::string(100000, '['),
                           std::string("{\"gameDir\":\"/a\",\"gameDir\":\"/b\"}")}) {
    test::write_file(settings(), junk);
    StateRegistry states;
    setup_game_folder(app_, states);
    EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(),
              default_dir().bytes());
  }
}

// The command saves first, then switches the live state. The file is pretty-printed JSON with
// two-space indent, and the reply carries the folder's display text.
TEST_F(GameFolderCommands, SetGameFolderSavesThenAdoptsAndTheNextStartKeepsIt) {
  GameFolderState folder(default_dir());
  const Path q = home_ / "games/q";
  auto r = set_game_folder_command(app_, update_, folder, q.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dir, q.display());
  EXPECT_FALSE(r->problem.has_value());
  EXPECT_EQ(current_game_folder(folder).bytes(), q.bytes());
  EXPECT_EQ(test::read_file(settings()), "{\n  \"gameDir\": \"" + q.bytes() + "\"\n}");
  // try_lock succeeds only if the command gave the run lock back.
  EXPECT_TRUE(update_.run_lock.try_lock());  // released again
  update_.run_lock.unlock();

  StateRegistry states;
  setup_game_folder(app_, states);
  EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(), q.bytes());
}

TEST_F(GameFolderCommands, NameWithQuoteAndBackslashSurvivesTheRoundTrip) {
  GameFolderState folder(default_dir());
  // Quotes and a backslash must be escaped on save and unescaped on load for the path to come back
  // byte for byte.
  const Path odd = home_ / "my \"games\" \\ here";
  ASSERT_TRUE(set_game_folder_command(app_, update_, folder, odd.bytes()).ok());
  StateRegistry states;
  setup_game_folder(app_, states);
  EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(), odd.bytes());
}

TEST_F(GameFolderCommands, ChoosingTheDefaultClearsTheSavedChoice) {
  ASSERT_TRUE(save_settings(settings(), Settings{Path("/saved/q")}).ok());
  GameFolderState folder(Path("/saved/q"));
  // This is the default folder written with a trailing slash. It still clears the saved choice, so
  // the file becomes "{}". The live state keeps the text as it was picked.
  const std::string picked = default_dir().bytes() + "/";
  auto r = set_game_folder_command(app_, update_, folder, picked);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_file(settings()), "{}");
  EXPECT_EQ(current_game_folder(folder).bytes(), picked);
}

// Downloads holds an unrelated file, so the game goes into Downloads/NIMBRA. The reply's dir shows
// that sub folder.
TEST_F(GameFolderCommands, PickedFolderOfOtherFilesGetsNimbraSubFolder) {
  test::make_dirs(home_ / "Downloads");
  test::write_file(home_ / "Downloads/photo.jpg", "x");
  GameFolderState folder(default_dir());
  auto r = set_game_folder_command(app_, update_, folder, (home_ / "Downloads").bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(current_game_folder(folder).bytes(), (home_ / "Downloads/NIMBRA").bytes());
  EXPECT_EQ(r->dir, (home_ / "Downloads/NIMBRA").display());
  struct stat st;
  // Resolving only names the sub folder; it is not created on disk.
  EXPECT_NE(stat((home_ / "Downloads/NIMBRA").c_str(), &st), 0);  // not created here
}

TEST_F(GameFolderCommands, Refusals) {
  test::make_dirs(home_ / "share/app.id");
  // Every refusal below must leave this exact file and the folder "/before" untouched.
  test::write_file(settings(), "{\"gameDir\":\"/before\"}");
  test::write_file(home_ / "a file", "x");
  const std::string old_settings = "{\"gameDir\":\"/before\"}";
  GameFolderState folder(Path("/before"));

  auto file = set_game_folder_command(app_, update_, folder, (home_ / "a file").bytes());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), (home_ / "a file").display() + ": The game folder is a file.");

  // A relative path is refused before anything is resolved against the working folder. The error
  // starts with the path as given.
  auto relative = set_game_folder_command(app_, update_, folder, "games/q");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), "games/q: The game folder must be a full path.");

  {
    // While the override is set, choosing a folder is refused, because a saved choice would have
    // no effect.
    ScopedEnv over("NIMBRA_GAME_DIR", "/over");
    auto r = set_game_folder_command(app_, update_, folder, (home_ / "g").bytes());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "NIMBRA_GAME_DIR is set: it chooses the game folder.");
  }

  EXPECT_EQ(test::read_file(settings()), old_settings);
  EXPECT_EQ(current_game_folder(folder).bytes(), "/before");
  EXPECT_TRUE(update_.run_lock.try_lock());  // every refusal released the lock
  update_.run_lock.unlock();
}

TEST_F(GameFolderCommands, RefusedAtOnceWhileAnUpdateRuns) {
  // The lister script leaves a marker file when it runs, which shows whether the folder was
  // inspected.
  FakeFcList lister("echo ran > \"$0.marker\"; echo /f/NanumGothic.ttf");
  GameFolderState folder(Path("/before"));
  // The test holds the lock as a running update would. The command must refuse at once instead of
  // waiting for it.
  update_.run_lock.lock();
  auto r = set_game_folder_command(app_, update_, folder, (home_ / "g").bytes());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Wait until the download has stopped, then choose the folder.");
  EXPECT_FALSE(test::read_file(lister.marker()).has_value());  // not inspected
  EXPECT_FALSE(test::read_file(settings()).has_value());       // not written
  EXPECT_EQ(current_game_folder(folder).bytes(), "/before");
  // try_lock fails here because the lock is still held by the test, so the command did not unlock
  // it for the run.
  EXPECT_FALSE(update_.run_lock.try_lock());  // still the run's
  update_.run_lock.unlock();

  // Once the run has ended the same choice goes through and inspects the folder.
  ASSERT_TRUE(set_game_folder_command(app_, update_, folder, (home_ / "g").bytes()).ok());
  EXPECT_TRUE(test::read_file(lister.marker()).has_value());
}

TEST_F(GameFolderCommands, SaveFailureKeepsTheFolder) {
  // Making share a file means the settings folder share/app.id cannot be created, so saving fails.
  test::write_file(home_ / "share", "not a folder");
  GameFolderState folder(Path("/before"));
  auto r = set_game_folder_command(app_, update_, folder, (home_ / "g").bytes());
  ASSERT_FALSE(r.ok());
  // rfind with position 0 checks that the error starts with the prefix. The OS detail after it is
  // left unchecked.
  EXPECT_EQ(r.error().rfind("Can't save the launcher settings: ", 0), 0u) << r.error();
  // The live folder is switched only after a successful save, so a failed save keeps the old one.
  EXPECT_EQ(current_game_folder(folder).bytes(), "/before");
}

TEST_F(GameFolderCommands, GameFolderReportsAMissingFolder) {
  GameFolderState folder(home_ / "nowhere/yet");
  // A folder that does not exist yet is not a problem. It just has no game, and free space is
  // still reported.
  FolderReport r = game_folder_command(folder);
  EXPECT_EQ(r.dir, (home_ / "nowhere/yet").display());
  EXPECT_FALSE(r.problem.has_value());
  EXPECT_FALSE(r.has_game);
  EXPECT_TRUE(r.free_bytes.has_value());
}

TEST_F(GameFolderCommands, OpenGameFolderPassesDisplayTextAndWordsTheError) {
  // \xFF is not valid text, so the display form differs from the raw bytes.
  GameFolderState folder(Path("/games/\xFFq"));
  ASSERT_TRUE(open_game_folder_command(app_, folder).ok());
  ASSERT_EQ(app_.opened.size(), 1u);
  // open_with_desktop receives the display text, not the raw path bytes.
  EXPECT_EQ(app_.opened[0], "/games/\xEF\xBF\xBDq");

  app_.open_error = "No such file or directory (os error 2)";
  auto r = open_game_folder_command(app_, folder);
  ASSERT_FALSE(r.ok());
  // The error names the display path followed by the app's own error text.
  EXPECT_EQ(r.error(),
            "Could not open /games/\xEF\xBF\xBDq: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace nimbra
