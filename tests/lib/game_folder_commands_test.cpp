// The three game-folder commands as the page calls them: through the dispatcher's table, after
// the set-up hook, against real folders and a real settings file under a private home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "lib/dispatcher.h"
#include "lib/fake_fc_list.h"
#include "lib/startup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using test::FakeFcList;
using test::FakeShell;
using test::make_call;
using test::Outcome;
using test::RecordingResponder;
using test::ScopedEnv;
using test::TempDir;

// The answer when the update's run_lock is already held.
constexpr const char* kRunLockRefusal =
    "Wait until the download has stopped, then choose the folder.";

// The report of a folder without problem or warning, free space a number.
std::string plain_report_pattern(const std::string& dir, bool has_game) {
  // Escapes regular-expression metacharacters in the folder so it matches literally; a "." would
  // otherwise match any character.
  return "\\{\"dir\":\"" + std::regex_replace(dir, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&") +
         "\",\"hasGame\":" + (has_game ? "true" : "false") +
         ",\"freeBytes\":[0-9]+,\"problem\":null,\"warning\":null\\}";
}

// A JSON string holding `text`, for texts without quotes, backslashes or control characters.
std::string quoted(const std::string& text) {
  // Does no escaping, so callers may pass only texts that need none.
  return "\"" + text + "\"";
}

// Uses a private home, with XDG_DATA_HOME at home/share and the app's data folder at
// home/share/app.id. The override, Windows and OneDrive variables are unset, and a Korean font is
// listed, so answers come out plain.
class GameFolderCommandsTest : public ::testing::Test {
 protected:
  // The data folder and the core states must be in place before start() runs the set-up hook.
  GameFolderCommandsTest() {
    shell_.app_handle.data_dir = home_ / "share/app.id";
    register_core_states(shell_.registry);
  }

  // The start of the launcher: the set-up hook chooses the folder before any command.
  void start() { run_setup_hook(shell_.app(), shell_.registry); }

  // Runs an immediate command and answers what the page would see; it must have answered before
  // the dispatcher returned.
  Outcome call(const std::string& command, const std::string& args) {
    // Filled in by make_call with the responder that collects the answer.
    std::shared_ptr<RecordingResponder> responder;
    EXPECT_TRUE(handle_invoke(make_call(command, args, responder), shell_));
    // Exactly one answer: none would leave the page waiting, and two would be wrong too.
    EXPECT_EQ(responder->answer_count(), 1) << command;
    // A placeholder outcome keeps the test running with a readable failure when no answer came.
    return responder->outcome().value_or(Outcome{false, "<no answer>", {}});
  }

  Outcome set_folder(const std::string& picked) {
    return call("set_game_folder", "{\"picked\":" + quoted(picked) + "}");
  }

  // Returns the dir field still JSON-escaped. When the answer has no such field, it returns the
  // whole text in angle brackets so a failure shows it.
  std::string current_dir() {
    Outcome o = call("game_folder", "{}");
    std::smatch m;
    const std::string text = o.text;
    if (!std::regex_search(text, m, std::regex("^\\{\"dir\":\"((?:[^\"\\\\]|\\\\.)*)\""))) {
      return "<" + text + ">";
    }
    return m[1];
  }

  Path settings() const { return home_ / "share/app.id/settings.json"; }
  // The default folder lies beside the app's data folder under the data home, not inside it.
  Path default_dir() const { return home_ / "share/nimbra-launcher"; }

  TempDir home_;
  // Declared after home_ because members are built in declaration order and these read home_.
  ScopedEnv xdg_{"XDG_DATA_HOME", (home_ / "share").bytes()};
  ScopedEnv home_env_{"HOME", home_.path().bytes()};
  ScopedEnv override_{"NIMBRA_GAME_DIR", std::nullopt};
  ScopedEnv pf_{"ProgramFiles", std::nullopt}, pf86_{"ProgramFiles(x86)", std::nullopt},
      w6432_{"ProgramW6432", std::nullopt}, sysroot_{"SystemRoot", std::nullopt},
      od_{"OneDrive", std::nullopt}, odc_{"OneDriveConsumer", std::nullopt},
      odb_{"OneDriveCommercial", std::nullopt};
  // Keeps the font warning out of answers, since plain_report_pattern expects "warning":null.
  FakeFcList fonts_{test::kListsKoreanFont};
  FakeShell shell_;
};

// The override variable beats the saved folder, and the array form is read too. A duplicate key, a
// null value, trailing text or bytes that are not UTF-8 all fall back to the default. Each case
// builds its own shell, so a folder adopted by one case cannot carry into the next.
TEST_F(GameFolderCommandsTest, SetupHookChoosesTheFolderThatGameFolderReports) {
  struct Case {
    const char* name;
    std::optional<std::string> settings_file;
    std::optional<std::string> override_dir;
    std::string expected;  // relative to the home folder when it starts without "/"
  } cases[] = {
      {"nothing saved", std::nullopt, std::nullopt, "share/nimbra-launcher"},
      {"saved folder", "{\n  \"gameDir\": \"/games/q\"\n}", std::nullopt, "/games/q"},
      {"array form", "[\"/games/a\"]", std::nullopt, "/games/a"},
      {"override beats saved", "{\"gameDir\":\"/games/q\"}", "/over/ride", "/over/ride"},
      {"gameDir twice", "{\"gameDir\":\"/a\",\"gameDir\":\"/b\"}", std::nullopt,
       "share/nimbra-launcher"},
      {"null and another key", "{\"gameDir\":null,\"x\":1}", std::nullopt, "share/nimbra-launcher"},
      {"trailing garbage", "{} x", std::nullopt, "share/nimbra-launcher"},
      {"not UTF-8", "{\"gameDir\":\"/g\xFF\"}", std::nullopt, "share/nimbra-launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    shell.app_handle.data_dir = home_ / "share/app.id";
    register_core_states(shell.registry);
    if (c.settings_file) {
      test::make_dirs(home_ / "share/app.id");
      test::write_file(settings(), *c.settings_file);
    } else {
      // Removes the file an earlier case wrote; if it is already absent, the call's failure is
      // ignored.
      unlink(settings().c_str());
    }
    ScopedEnv over("NIMBRA_GAME_DIR", c.override_dir);
    run_setup_hook(shell.app(), shell.registry);

    std::shared_ptr<RecordingResponder> responder;
    ASSERT_TRUE(handle_invoke(make_call("game_folder", "{}", responder), shell));
    // Relative expectations are joined to the home folder.
    const std::string expected = c.expected[0] == '/' ? c.expected : (home_ / c.expected).bytes();
    ASSERT_TRUE(responder->outcome());
    EXPECT_TRUE(responder->outcome()->ok);
    EXPECT_TRUE(std::regex_match(responder->outcome()->text,
                                 std::regex(plain_report_pattern(expected, false))))
        << responder->outcome()->text;
  }
}

// An unusable saved folder is still adopted; game_folder answers ok and puts the problem inside
// the report.
TEST_F(GameFolderCommandsTest, GameFolderReportsProblemsInsideTheAnswer) {
  test::make_dirs(home_ / "share/app.id");
  test::write_file(settings(), "{\"gameDir\":\"\"}");
  start();
  Outcome o = call("game_folder", "{}");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.text,
            "{\"dir\":\"\",\"hasGame\":false,\"freeBytes\":null,\"problem\":\"The game folder must "
            "be a full path.\",\"warning\":null}");
}

// An empty folder, a missing folder or one holding the game is used as picked. A folder that
// already holds other files gets "/NIMBRA" appended. The result is saved with a two-space indent
// and adopted.
TEST_F(GameFolderCommandsTest, SetGameFolderResolvesSavesAndAdopts) {
  start();
  struct Case {
    const char* name;
    void (*make)(const Path& picked);
    const char* suffix;  // appended to the picked folder to give the game folder
    bool has_game;
  } cases[] = {
      {"empty folder", [](const Path& p) { test::make_dirs(p); }, "", false},
      {"missing folder", [](const Path&) {}, "", false},
      {"one ordinary file",
       [](const Path& p) {
         test::make_dirs(p);
         test::write_file(p.join("notes.txt"), "x");
       },
       "/NIMBRA", false},
      {"holds the game",
       [](const Path& p) {
         test::make_dirs(p.join("Data"));
         test::write_file(p.join("QuorinMain"), "x");
       },
       "", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder (games0, games1 and so on), so earlier cases leave nothing
    // behind.
    const Path picked = home_ / ("games" + std::to_string(i++));
    c.make(picked);
    const std::string game_dir = picked.bytes() + c.suffix;

    Outcome o = set_folder(picked.bytes());
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_TRUE(std::regex_match(o.text, std::regex(plain_report_pattern(game_dir, c.has_game))))
        << o.text;
    EXPECT_EQ(test::read_file(settings()), "{\n  \"gameDir\": \"" + game_dir + "\"\n}");
    // No settings.json.tmp may be left after a save.
    EXPECT_FALSE(test::read_file(Path(settings().bytes() + ".tmp")).has_value());
    EXPECT_EQ(current_dir(), game_dir);
  }

  // The default folder, written with a trailing "/": taken as picked, and the choice is cleared.
  test::make_dirs(default_dir());
  test::write_file(default_dir().join("other"), "x");
  const std::string picked = default_dir().bytes() + "/";
  Outcome o = set_folder(picked);
  ASSERT_TRUE(o.ok) << o.text;
  EXPECT_EQ(test::read_file(settings()), "{}");
  // The adopted folder keeps the trailing "/" as picked.
  EXPECT_EQ(current_dir(), picked);
}

// Each refusal answers an error and leaves both the settings file and the adopted folder
// untouched. Folder errors read "<picked>: <problem>", and argument errors come from the
// dispatcher.
TEST_F(GameFolderCommandsTest, RefusalsLeaveFolderAndSettingsAlone) {
  test::make_dirs(home_ / "share/app.id");
  const std::string saved = "{\n  \"gameDir\": \"" + (home_ / "before").bytes() + "\"\n}";
  test::write_file(settings(), saved);
  test::write_file(home_ / "plain", "x");
  test::make_dirs(home_ / "repo/.git");
  start();

  struct Case {
    const char* name;
    std::string args;
    std::string error;
  } cases[] = {
      {"plain file", "{\"picked\":" + quoted((home_ / "plain").bytes()) + "}",
       (home_ / "plain").bytes() + ": The game folder is a file."},
      {"relative", R"({"picked":"games/q"})", "games/q: The game folder must be a full path."},
      {"empty", R"({"picked":""})", ": The game folder must be a full path."},
      {"git checkout", "{\"picked\":" + quoted((home_ / "repo/src").bytes()) + "}",
       (home_ / "repo/src").bytes() +
           ": This folder is in a git checkout (a development folder). Choose another folder."},
      // Read up to the NUL it names an acceptable folder; whole, it names none.
      {"NUL byte", "{\"picked\":" + quoted((home_ / "games").bytes() + "\\u0000x") + "}",
       (home_ / "games").bytes() + std::string(1, '\0') +
           "x: The game folder must be a full path."},
      {"no picked key", "{}", "command set_game_folder missing required key picked"},
      {"picked not a text", R"({"picked":["/g"]})",
       "invalid args `picked` for command `set_game_folder`: invalid type: sequence, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = call("set_game_folder", c.args);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text, c.error);
    EXPECT_EQ(test::read_file(settings()), saved);
    EXPECT_EQ(current_dir(), (home_ / "before").bytes());
  }
  {
    // While the override variable is set, any pick is refused, even one that would pass.
    ScopedEnv over("NIMBRA_GAME_DIR", (home_ / "over").bytes());
    Outcome o = set_folder((home_ / "games").bytes());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text, "NIMBRA_GAME_DIR is set: it chooses the game folder.");
  }
  EXPECT_EQ(test::read_file(settings()), saved);
}

TEST_F(GameFolderCommandsTest, SavedFolderWithANulByteIsReportedNotUsed) {
  // Only a hand-edited settings file can hold one; the folder it would name when cut at the
  // NUL exists, and no command may take that one in its place.
  test::make_dirs(home_ / "games");
  test::make_dirs(home_ / "share/app.id");
  test::write_file(settings(),
                   "{\"gameDir\":" + quoted((home_ / "games").bytes() + "\\u0000") + "}");
  start();
  Outcome o = call("game_folder", "{}");
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.text.rfind("{\"dir\":" + quoted((home_ / "games").bytes() + "\\u0000") + ",", 0), 0u)
      << o.text;
  EXPECT_NE(o.text.find("\"problem\":\"The game folder must be a full path.\""), std::string::npos)
      << o.text;
}

// With the run lock held, the pick is refused before any inspection, which the absent lister
// marker shows. Nothing is saved, and the test's hold on the lock survives. After unlocking, the
// same pick succeeds, and the command leaves the lock free again.
TEST_F(GameFolderCommandsTest, SetGameFolderWhileAnUpdateRunsIsRefusedAtOnce) {
  start();
  FakeFcList lister("echo ran > \"$0.marker\"; echo /f/NanumGothic.ttf");
  // register_core_states registered UpdateState, so the pointer is not null here.
  UpdateState& update = *shell_.registry.try_get<UpdateState>();
  update.run_lock.lock();
  test::make_dirs(home_ / "busy");
  test::write_file(home_ / "busy/file", "x");

  Outcome o = set_folder((home_ / "busy").bytes());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, kRunLockRefusal);
  EXPECT_FALSE(test::read_file(lister.marker()).has_value()) << "the folder was inspected";
  EXPECT_FALSE(test::read_file(settings()).has_value());
  // try_lock failing shows the lock is still held by the test.
  EXPECT_FALSE(update.run_lock.try_lock()) << "the run's lock was released by the refusal";
  EXPECT_EQ(current_dir(), default_dir().bytes());  // game_folder is served meanwhile

  update.run_lock.unlock();
  o = set_folder((home_ / "busy").bytes());
  ASSERT_TRUE(o.ok) << o.text;
  // "busy" already holds a file, so "/NIMBRA" is appended.
  EXPECT_EQ(current_dir(), (home_ / "busy/NIMBRA").bytes());
  EXPECT_TRUE(update.run_lock.try_lock()) << "the command kept the run lock";
  update.run_lock.unlock();
}

// The saved folder is handed to the opener with its quotes and backslashes as decoded. Success
// answers null; an opener failure answers "Could not open <dir>: <error>". Unknown arguments are
// ignored.
TEST_F(GameFolderCommandsTest, OpenGameFolderAnswersNullOrTheOpenersError) {
  test::make_dirs(home_ / "share/app.id");
  test::write_file(settings(), "{\"gameDir\":\"/games/\\\"q\\\" \\\\ x\"}");
  start();
  Outcome o = call("open_game_folder", "{}");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.text, "null");
  EXPECT_EQ(shell_.app_handle.opened(), std::vector<std::string>{"/games/\"q\" \\ x"});

  shell_.app_handle.open_error = "No such file or directory (os error 2)";
  o = call("open_game_folder", "{\"ignored\":1}");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, "Could not open /games/\"q\" \\ x: No such file or directory (os error 2)");
}

// Accepted names must come back whole from a fresh start. The 10,000-character name is refused,
// with the picked folder leading the error and the settings file left as it was.
TEST_F(GameFolderCommandsTest, HostileFolderNamesGetAReportOrAnErrorAndWholeSettings) {
  start();
  const std::string base = home_.path().bytes();
  struct Case {
    const char* name;
    std::string picked_json;  // the JSON string the page sends
    std::string folder;       // the folder it names
    bool accepted;
  } cases[] = {
      {"quotes and backslashes", "\"" + base + "/a \\\"b\\\" \\\\c\\\\\"", base + "/a \"b\" \\c\\",
       true},
      {"control characters", "\"" + base + "/t\\tn\\nu\\u0001\"", base + "/t\tn\nu\x01", true},
      {"10,000 characters", "\"" + base + "/" + std::string(10000, 'n') + "\"",
       base + "/" + std::string(10000, 'n'), false},
      {"escaped non-ASCII", "\"" + base + "/\\u00e9\\uD55C\"", base + "/\xC3\xA9\xED\x95\x9C",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = test::read_file(settings());
    Outcome o = call("set_game_folder", "{\"picked\":" + c.picked_json + "}");
    EXPECT_EQ(o.ok, c.accepted) << o.text.substr(0, 300);
    if (o.ok) {
      EXPECT_EQ(o.text.rfind("{\"dir\":", 0), 0u) << o.text;
      EXPECT_EQ(o.text.find("\"problem\":null"), o.text.find("\"problem\":"));
      // Saved whole: the next start reads back exactly this folder.
      FakeShell next;
      next.app_handle.data_dir = shell_.app_handle.data_dir;
      run_setup_hook(next.app(), next.registry);
      EXPECT_EQ(next.registry.try_get<GameFolderState>()->dir.bytes(), c.folder);
    } else {
      EXPECT_EQ(o.text.rfind(c.folder + ": ", 0), 0u) << o.text.substr(0, 200);
      EXPECT_EQ(test::read_file(settings()), before);
    }
    EXPECT_FALSE(test::read_file(Path(settings().bytes() + ".tmp")).has_value());
  }
  // The long name is refused by its length, not by a failure of the file system.
  Outcome o = set_folder(base + "/" + std::string(10000, 'n'));
  // The count here is over ten thousand, so the text must contain "(10…" followed by the length
  // wording.
  EXPECT_NE(o.text.find("(10"), std::string::npos);
  EXPECT_NE(o.text.find(" characters, at most 113). Choose another folder."), std::string::npos);
}

// Argument texts that are not valid UTF-8, hold a lone surrogate or are cut short are rejected by
// the JSON reader. Nothing is adopted and no settings file is created.
TEST_F(GameFolderCommandsTest, UnreadableArgumentTextsNeverReachTheBody) {
  start();
  const std::string cases[] = {
      "{\"picked\":\"/g\xFF\"}",     // raw bytes that are not UTF-8
      "{\"picked\":\"/g\\ud800\"}",  // a lone surrogate
      "{\"picked\":\"/g\"",          // cut short
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Outcome o = call("set_game_folder", args);
    EXPECT_FALSE(o.ok);
    // The JSON reader's own message follows; its wording is the reader's business.
    EXPECT_EQ(o.text.rfind("invalid args `picked` for command `set_game_folder`: ", 0), 0u)
        << o.text;
    // The reader's message must carry a position.
    EXPECT_NE(o.text.find(" at line 1 column "), std::string::npos) << o.text;
    EXPECT_EQ(current_dir(), default_dir().bytes());
    EXPECT_FALSE(test::read_file(settings()).has_value());
  }
}

}  // namespace
}  // namespace nimbra
