#include "lib/game_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include "lib/app.h"
#include "lib/fake_fc_list.h"
#include "lib/settings.h"
#include "lib/state_registry.h"
#include "lib/states.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace nimbra {
namespace {

using test::FakeFcList;
using test::ScopedEnv;
using test::TempDir;

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(std::optional<Path> data_dir) : data_dir_(std::move(data_dir)) {}
  std::optional<Path> local_data_dir() const override { return data_dir_; }
  void request_exit(int) override {}
  void request_restart() override {}
  Status open_with_desktop(const std::string& target) override {
    opened.push_back(target);
    if (open_error) return err_text(*open_error);
    return {};
  }

  std::vector<std::string> opened;
  std::optional<std::string> open_error;

 private:
  std::optional<Path> data_dir_;
};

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

TEST(LoadSettings, AcceptedAndRefusedForms) {
  struct Case {
    std::string content;
    std::optional<std::string> dir;
  } cases[] = {
      {"{\n  \"gameDir\": \"/games/q\"\n}", "/games/q"},
      {" \t\r\n{\"gameDir\":\"/g\"} \n\t\r", "/g"},
      {"{\"gameDir\":\"\"}", ""},
      {"{\"gameDir\":\"rel/x\"}", "rel/x"},
      {"{\"gameDir\":\"/g\\u00e9\\\\\\\"\"}", "/g\xC3\xA9\\\""},
      {"{\"other\":[1,{\"a\":null}],\"gameDir\":\"/g\",\"x\":true}", "/g"},
      {"[\"/g\"]", "/g"},
      {"[]", std::nullopt},
      {"[null]", std::nullopt},
      {"{\"gameDir\":null,\"other\":1}", std::nullopt},
      {"{}", std::nullopt},
      {"{\"GameDir\":\"/g\"}", std::nullopt},
      {"{\"game\\u0044ir\":\"/g\"}", "/g"},  // the key is compared after unescaping
      {"{\"gameDir \":\"/g\"}", std::nullopt},
      // Unreadable: counts like a missing file.
      {"{\"gameDir\":\"/a\",\"gameDir\":\"/b\"}", std::nullopt},
      {"{\"gameDir\":null,\"gameDir\":\"/b\"}", std::nullopt},
      {"[\"/a\",\"/b\"]", std::nullopt},
      {"{} x", std::nullopt},
      {"{\"gameDir\":\"/g\"}}", std::nullopt},
      {"{\"gameDir\":\"/g\"}\n{}", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"{\"gameDir\":5}", std::nullopt},
      {"{\"gameDir\":[\"/g\"]}", std::nullopt},
      {"{\"gameDir\":\"/g\",\"x\":[1,}", std::nullopt},
      {"[5]", std::nullopt},
      {"\"/g\"", std::nullopt},
      {"null", std::nullopt},
      {"{\"gameDir\":\"/g\" /* note */}", std::nullopt},
      {"\xEF\xBB\xBF{\"gameDir\":\"/g\"}", std::nullopt},     // a byte-order mark is no white space
      {"{\"x\":\"\xFF\",\"gameDir\":\"/g\"}", std::nullopt},  // not UTF-8, even where ignored
      {"{\"gameDir\":\"/g\\ud800\"}", std::nullopt},          // lone surrogate
      {"{\"gameDir\":\"/g\u0001\"}", std::nullopt},           // raw control character
  };
  TempDir dir;
  const Path file = dir / "settings.json";
  for (const auto& c : cases) {
    test::write_file(file, c.content);
    auto got = load_settings(file);
    ASSERT_EQ(got.has_value(), c.dir.has_value()) << c.content;
    if (got) {
      EXPECT_EQ(got->bytes(), *c.dir) << c.content;
    }
  }
  EXPECT_FALSE(load_settings(dir / "missing.json").has_value());
  EXPECT_FALSE(load_settings(dir.path()).has_value());  // a folder, not a file
}

TEST(LoadSettings, SomethingOtherThanAFileIsUnreadableAndNeverBlocks) {
  TempDir dir;
  // A named pipe without a writer would block a plain open for ever.
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(load_settings(dir / "fifo.json").has_value());
  // A device that never ends.
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.json").c_str()), 0);
  EXPECT_FALSE(load_settings(dir / "zero.json").has_value());
  // A link to a real settings file is read through.
  test::write_file(dir / "real.json", "{\"gameDir\":\"/g\"}");
  ASSERT_EQ(symlink("real.json", (dir / "link.json").c_str()), 0);
  EXPECT_EQ(load_settings(dir / "link.json").value_or(Path("-")).bytes(), "/g");
}

TEST(SaveSettings, WritesExactBytesAndReadsBack) {
  TempDir dir;
  const Path file = dir / "a/b/settings.json";  // missing parents are created
  ASSERT_TRUE(save_settings(file, Settings{Path("/games/q")}).ok());
  EXPECT_EQ(test::read_file(file), "{\n  \"gameDir\": \"/games/q\"\n}");
  EXPECT_FALSE(test::read_file(dir / "a/b/settings.json.tmp").has_value());

  ASSERT_TRUE(save_settings(file, Settings{}).ok());
  EXPECT_EQ(test::read_file(file), "{}");
  EXPECT_FALSE(load_settings(file).has_value());
}

TEST(SaveSettings, EscapesAndRoundTrips) {
  struct Case {
    std::string dir, json;
  } cases[] = {
      {"/a\"b", "\"/a\\\"b\""},
      {"C:\\Games\\", "\"C:\\\\Games\\\\\""},
      {"/\b\t\n\f\r", "\"/\\b\\t\\n\\f\\r\""},
      {std::string("/\x01\x1f\x7f\0", 5), "\"/\\u0001\\u001f\x7f\\u0000\""},
      {"/x/y/\xC3\xA9\xEA\xB0\x80", "\"/x/y/\xC3\xA9\xEA\xB0\x80\""},
      {"", "\"\""},
  };
  TempDir dir;
  const Path file = dir / "settings.json";
  for (const auto& c : cases) {
    ASSERT_TRUE(save_settings(file, Settings{Path(c.dir)}).ok()) << c.json;
    EXPECT_EQ(test::read_file(file), "{\n  \"gameDir\": " + c.json + "\n}");
    auto back = load_settings(file);
    ASSERT_TRUE(back.has_value()) << c.json;
    EXPECT_EQ(back->bytes(), c.dir);
  }
}

TEST(SaveSettings, AnyTextRoundTrips) {
  // Folders assembled from every kind of character the escaping treats differently.
  const std::string pieces[] = {
      "/",
      "a",
      "Z",
      " ",
      "\"",
      "\\",
      "\b",
      "\t",
      "\n",
      "\f",
      "\r",
      "\x01",
      "\x1f",
      std::string(1, '\0'),
      "\x7f",
      "\xC3\xA9",
      "\xEA\xB0\x80",
      "\xF0\x9F\x8E\xAE",
      "\xE2\x80\xA8",
      "\xEF\xBF\xBD",
      "u0041",
  };
  std::mt19937 random(20261212);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), length(0, 40);
  TempDir dir;
  const Path file = dir / "settings.json";
  for (int round = 0; round < 300; ++round) {
    std::string folder;
    for (size_t n = length(random); n > 0; --n) folder += pieces[piece(random)];
    ASSERT_TRUE(save_settings(file, Settings{Path(folder)}).ok());
    auto back = load_settings(file);
    ASSERT_TRUE(back.has_value()) << *test::read_file(file);
    ASSERT_EQ(back->bytes(), folder) << *test::read_file(file);
  }
}

TEST(SaveSettings, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const Path file = dir / "settings.json";
  ASSERT_TRUE(save_settings(file, Settings{Path("/games/old")}).ok());
  const auto old_content = test::read_file(file);

  // A file-size limit makes the write of a long folder fail halfway, as a full disk would.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = save_settings(file, Settings{Path("/" + std::string(1000, 'g'))});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Can't save the launcher settings: File too large (os error 27)");
  EXPECT_EQ(test::read_file(file), old_content);
  EXPECT_EQ(load_settings(file)->bytes(), "/games/old");
}

TEST(SaveSettings, ANamePlantedAtTheTemporaryPathIsReplacedNeverWrittenThrough) {
  struct Case {
    const char* name;
    void (*plant)(const Path& tmp, const Path& outside);
  } cases[] = {
      {"a symbolic link to an outside file",
       [](const Path& tmp, const Path& outside) {
         ASSERT_EQ(symlink(outside.join("secret").c_str(), tmp.c_str()), 0);
       }},
      {"a symbolic link to a missing outside file",
       [](const Path& tmp, const Path& outside) {
         ASSERT_EQ(symlink(outside.join("absent").c_str(), tmp.c_str()), 0);
       }},
      {"a hard link to an outside file",
       [](const Path& tmp, const Path& outside) {
         ASSERT_EQ(link(outside.join("secret").c_str(), tmp.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Path file = dir / "data/settings.json";
    const Path outside = dir / "outside";
    test::make_dirs(dir / "data");
    test::make_dirs(outside);
    test::write_file(outside.join("secret"), "not the launcher's");
    ASSERT_EQ(chmod(outside.join("secret").c_str(), 0640), 0);
    c.plant(dir / "data/settings.json.tmp", outside);
    const auto outside_before = test::tree_snapshot(outside);

    ASSERT_TRUE(save_settings(file, Settings{Path("/g")}).ok());
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::read_file(file), "{\n  \"gameDir\": \"/g\"\n}");
    EXPECT_NE(lstat((dir / "data/settings.json.tmp").c_str(), &st), 0);
    EXPECT_EQ(test::tree_snapshot(outside), outside_before);
  }
}

TEST(SaveSettings, Failures) {
  TempDir dir;
  // Not UTF-8: refused before anything is touched, not even the parent folder.
  auto bad = save_settings(dir / "new/settings.json", Settings{Path("/g/\xFF")});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(test::read_file(dir / "new").has_value());
  struct stat st;
  EXPECT_NE(stat((dir / "new").c_str(), &st), 0);

  // The parent is a file.
  test::write_file(dir / "plain", "x");
  auto no_dir = save_settings(dir / "plain/settings.json", Settings{Path("/g")});
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error(), "Can't save the launcher settings: File exists (os error 17)");

  // The target is a folder: the rename fails, the temporary file stays.
  test::make_dirs(dir / "d/settings.json/inner");
  auto no_rename = save_settings(dir / "d/settings.json", Settings{Path("/g")});
  ASSERT_FALSE(no_rename.ok());
  EXPECT_EQ(no_rename.error(), "Can't save the launcher settings: Is a directory (os error 21)");
  EXPECT_EQ(test::read_file(dir / "d/settings.json.tmp"), "{\n  \"gameDir\": \"/g\"\n}");
}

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
    const Path picked = dir / std::string("p").append(std::to_string(i++));
    c.make(picked);
    Path got = resolve_picked_folder(picked, def);
    EXPECT_EQ(got.bytes(), c.gets_sub_folder ? picked.join("NIMBRA").bytes() : picked.bytes())
        << c.name;
  }
  // The default folder is taken as it is, even full of other files and written with a "/".
  test::make_dirs(def);
  test::write_file(def.join("x"), "x");
  const Path def_slash(def.bytes() + "/");
  EXPECT_EQ(resolve_picked_folder(def_slash, def).bytes(), def_slash.bytes());
}

TEST(ResolvePickedFolder, UnlistableFolderCountsAsEmpty) {
  if (geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  TempDir dir;
  test::make_dirs(dir / "locked");
  test::write_file(dir / "locked/x", "x");
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
  EXPECT_EQ(resolve_picked_folder(dir / "locked", dir / "def").bytes(), (dir / "locked").bytes());
}

// A home with its own data folders; the commands run against it as they would at start.
class GameFolderCommands : public ::testing::Test {
 protected:
  GameFolderCommands()
      : xdg_("XDG_DATA_HOME", (home_ / "share").bytes()),
        home_env_("HOME", home_.path().bytes()),
        app_(home_ / "share/app.id") {}

  Path settings() const { return home_ / "share/app.id/settings.json"; }
  Path default_dir() const { return home_ / "share/nimbra-launcher"; }

  TempDir home_;
  ScopedEnv xdg_, home_env_;
  ScopedEnv override_{"NIMBRA_GAME_DIR", std::nullopt};
  ScopedEnv pf_{"ProgramFiles", std::nullopt}, od_{"OneDrive", std::nullopt};
  FakeFcList fonts_{test::kListsKoreanFont};
  FakeApp app_;
  UpdateState update_;
};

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
    states.manage(std::make_shared<GameFolderState>(Path("/first")));
    setup_game_folder(app_, states);
    EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(), "/first");
  }
}

TEST_F(GameFolderCommands, SavedEmptyFolderIsUsedAndReported) {
  test::make_dirs(home_ / "share/app.id");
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
  for (std::string junk : {std::string("\0\0\xFF{", 4), std::string(100000, '['),
                           std::string("{\"gameDir\":\"/a\",\"gameDir\":\"/b\"}")}) {
    test::write_file(settings(), junk);
    StateRegistry states;
    setup_game_folder(app_, states);
    EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(),
              default_dir().bytes());
  }
}

TEST_F(GameFolderCommands, SetGameFolderSavesThenAdoptsAndTheNextStartKeepsIt) {
  GameFolderState folder(default_dir());
  const Path q = home_ / "games/q";
  auto r = set_game_folder_command(app_, update_, folder, q.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dir, q.display());
  EXPECT_FALSE(r->problem.has_value());
  EXPECT_EQ(current_game_folder(folder).bytes(), q.bytes());
  EXPECT_EQ(test::read_file(settings()), "{\n  \"gameDir\": \"" + q.bytes() + "\"\n}");
  EXPECT_TRUE(update_.run_lock.try_lock());  // released again
  update_.run_lock.unlock();

  StateRegistry states;
  setup_game_folder(app_, states);
  EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(), q.bytes());
}

TEST_F(GameFolderCommands, NameWithQuoteAndBackslashSurvivesTheRoundTrip) {
  GameFolderState folder(default_dir());
  const Path odd = home_ / "my \"games\" \\ here";
  ASSERT_TRUE(set_game_folder_command(app_, update_, folder, odd.bytes()).ok());
  StateRegistry states;
  setup_game_folder(app_, states);
  EXPECT_EQ(current_game_folder(*states.try_get<GameFolderState>()).bytes(), odd.bytes());
}

TEST_F(GameFolderCommands, ChoosingTheDefaultClearsTheSavedChoice) {
  ASSERT_TRUE(save_settings(settings(), Settings{Path("/saved/q")}).ok());
  GameFolderState folder(Path("/saved/q"));
  const std::string picked = default_dir().bytes() + "/";
  auto r = set_game_folder_command(app_, update_, folder, picked);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_file(settings()), "{}");
  EXPECT_EQ(current_game_folder(folder).bytes(), picked);
}

TEST_F(GameFolderCommands, PickedFolderOfOtherFilesGetsNimbraSubFolder) {
  test::make_dirs(home_ / "Downloads");
  test::write_file(home_ / "Downloads/photo.jpg", "x");
  GameFolderState folder(default_dir());
  auto r = set_game_folder_command(app_, update_, folder, (home_ / "Downloads").bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(current_game_folder(folder).bytes(), (home_ / "Downloads/NIMBRA").bytes());
  EXPECT_EQ(r->dir, (home_ / "Downloads/NIMBRA").display());
  struct stat st;
  EXPECT_NE(stat((home_ / "Downloads/NIMBRA").c_str(), &st), 0);  // not created here
}

TEST_F(GameFolderCommands, Refusals) {
  test::make_dirs(home_ / "share/app.id");
  test::write_file(settings(), "{\"gameDir\":\"/before\"}");
  test::write_file(home_ / "a file", "x");
  const std::string old_settings = "{\"gameDir\":\"/before\"}";
  GameFolderState folder(Path("/before"));

  auto file = set_game_folder_command(app_, update_, folder, (home_ / "a file").bytes());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), (home_ / "a file").display() + ": The game folder is a file.");

  auto relative = set_game_folder_command(app_, update_, folder, "games/q");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), "games/q: The game folder must be a full path.");

  {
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
  FakeFcList lister("echo ran > \"$0.marker\"; echo /f/NanumGothic.ttf");
  GameFolderState folder(Path("/before"));
  update_.run_lock.lock();
  auto r = set_game_folder_command(app_, update_, folder, (home_ / "g").bytes());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Wait until the download has stopped, then choose the folder.");
  EXPECT_FALSE(test::read_file(lister.marker()).has_value());  // not inspected
  EXPECT_FALSE(test::read_file(settings()).has_value());       // not written
  EXPECT_EQ(current_game_folder(folder).bytes(), "/before");
  EXPECT_FALSE(update_.run_lock.try_lock());  // still the run's
  update_.run_lock.unlock();

  // Once the run has ended the same choice goes through and inspects the folder.
  ASSERT_TRUE(set_game_folder_command(app_, update_, folder, (home_ / "g").bytes()).ok());
  EXPECT_TRUE(test::read_file(lister.marker()).has_value());
}

TEST_F(GameFolderCommands, SaveFailureKeepsTheFolder) {
  test::write_file(home_ / "share", "not a folder");
  GameFolderState folder(Path("/before"));
  auto r = set_game_folder_command(app_, update_, folder, (home_ / "g").bytes());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Can't save the launcher settings: ", 0), 0u) << r.error();
  EXPECT_EQ(current_game_folder(folder).bytes(), "/before");
}

TEST_F(GameFolderCommands, GameFolderReportsAMissingFolder) {
  GameFolderState folder(home_ / "nowhere/yet");
  FolderReport r = game_folder_command(folder);
  EXPECT_EQ(r.dir, (home_ / "nowhere/yet").display());
  EXPECT_FALSE(r.problem.has_value());
  EXPECT_FALSE(r.has_game);
  EXPECT_TRUE(r.free_bytes.has_value());
}

TEST_F(GameFolderCommands, OpenGameFolderPassesDisplayTextAndWordsTheError) {
  GameFolderState folder(Path("/games/\xFFq"));
  ASSERT_TRUE(open_game_folder_command(app_, folder).ok());
  ASSERT_EQ(app_.opened.size(), 1u);
  EXPECT_EQ(app_.opened[0], "/games/\xEF\xBF\xBDq");

  app_.open_error = "No such file or directory (os error 2)";
  auto r = open_game_folder_command(app_, folder);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Could not open /games/\xEF\xBF\xBDq: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace nimbra
