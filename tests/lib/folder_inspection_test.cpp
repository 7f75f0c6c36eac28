/*
 * Tests for turning a chosen game-folder path into a FolderReport, which holds the folder text,
 * whether it holds a game, the free space, one problem and one warning. The helpers behind the
 * report are tested on their own as well: the Windows-style folder comparison, the path-length
 * limit, separator trimming, game detection and the JSON form. The fixture unsets every
 * protected-folder and OneDrive variable and installs a font lister that lists a Korean font, so a
 * report starts clean and each test sets only what it checks. The tests use real temporary
 * folders, symbolic links and a changed working folder, and they check which problem wins when
 * several apply.
 */
#include "lib/folder_inspection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "common/file_system.h"
#include "lib/dispatcher.h"
#include "lib/fake_fc_list.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using test::FakeFcList;
using test::ScopedEnv;
using test::TempDir;

// Expected for empty and relative paths, and for any path that holds a NUL byte.
constexpr const char* kFullPath = "The game folder must be a full path.";
constexpr const char* kIsFile = "The game folder is a file.";
constexpr const char* kGit =
    "This folder is in a git checkout (a development folder). Choose another folder.";
// Reported when the folder lies under one of ProgramFiles, ProgramFiles(x86), ProgramW6432 or
// SystemRoot.
constexpr const char* kWindows =
    "Windows protects this folder, and the game writes its settings into its own folder. Choose "
    "another folder.";
// A warning rather than a problem, so it can appear next to kIsFile.
constexpr const char* kOneDrive =
    "OneDrive syncs this folder: it would upload the whole game (6+ GB). Choose a folder outside "
    "OneDrive.";
// Expected only when the lister exits with status 0 and lists none of the accepted fonts.
constexpr const char* kNoFont =
    "No Korean font for the game was found, so some game text would be missing. Install Noto Sans "
    "CJK (Debian/Ubuntu: fonts-noto-cjk, Fedora: google-noto-sans-cjk-fonts, Arch: "
    "noto-fonts-cjk) or Nanum Gothic.";

// Every inspection reads these; a test sets the ones it means.
class FolderInspection : public ::testing::Test {
 protected:
  // Lists a Korean font, so no font warning appears unless a test builds its own FakeFcList, which
  // it then expects to be the lister that runs.
  FakeFcList fonts_{test::kListsKoreanFont};
  // Each variable is unset for the test's life, so the host's own environment cannot make tmp_
  // look protected or synced.
  ScopedEnv pf_{"ProgramFiles", std::nullopt}, pf86_{"ProgramFiles(x86)", std::nullopt},
      w6432_{"ProgramW6432", std::nullopt}, sysroot_{"SystemRoot", std::nullopt},
      od_{"OneDrive", std::nullopt}, odc_{"OneDriveConsumer", std::nullopt},
      odb_{"OneDriveCommercial", std::nullopt};
  TempDir tmp_;
};

// Nothing exists to measure, so free space is absent; the warning is absent because the fixture's
// lister lists a font.
TEST_F(FolderInspection, EmptyPath) {
  FolderReport r = inspect_game_folder(Path(""));
  EXPECT_EQ(r.dir, "");
  EXPECT_EQ(r.problem, kFullPath);
  EXPECT_FALSE(r.free_bytes.has_value());
  EXPECT_FALSE(r.has_game);
  EXPECT_FALSE(r.warning.has_value());
}

// Relative paths are resolved against the working folder only to measure free space. "games/q" has
// the existing ancestor "games", while "nope/q" gets no free space, so the search does not fall
// back to the working folder itself.
TEST_F(FolderInspection, RelativePathGetsOnlyTheFullPathProblem) {
  test::make_dirs(tmp_ / "games");
  test::write_file(tmp_ / "afile", "x");
  // The working folder is restored before any expectation, so later tests see the original one.
  char old_cwd[4096];
  ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);

  FolderReport in_games = inspect_game_folder(Path("games/q"));
  FolderReport nowhere = inspect_game_folder(Path("nope/q"));
  FolderReport a_file = inspect_game_folder(Path("afile"));
  ASSERT_EQ(chdir(old_cwd), 0);

  EXPECT_EQ(in_games.dir, "games/q");
  EXPECT_EQ(in_games.problem, kFullPath);
  EXPECT_TRUE(in_games.free_bytes.has_value());
  EXPECT_FALSE(nowhere.free_bytes.has_value());
  EXPECT_EQ(nowhere.problem, kFullPath);
  // "afile" is a regular file, yet only the full-path problem is reported.
  EXPECT_EQ(a_file.problem, kFullPath);  // the first problem only
}

// Free space comes from the nearest existing ancestor, tmp_ here, even though three components are
// missing.
TEST_F(FolderInspection, MissingFolderReportsFreeSpaceOfNearestAncestor) {
  FolderReport r = inspect_game_folder(tmp_ / "not/yet/there");
  EXPECT_EQ(r.dir, (tmp_ / "not/yet/there").display());
  EXPECT_FALSE(r.problem.has_value());
  EXPECT_FALSE(r.has_game);
  ASSERT_TRUE(r.free_bytes.has_value());
  auto expected = free_disk_bytes(tmp_.path());
  ASSERT_TRUE(expected.has_value());
  // A tolerance of 64,000,000 bytes absorbs other writes to the disk between the two measurements.
  EXPECT_NEAR(static_cast<double>(*r.free_bytes), static_cast<double>(*expected), 64e6);
}

TEST_F(FolderInspection, RegularFileIsRefused) {
  test::write_file(tmp_ / "f", "x");
  // A symbolic link to a file gives the same problem, so the check follows links.
  EXPECT_EQ(inspect_game_folder(tmp_ / "f").problem, kIsFile);
  // Through a symbolic link too.
  ASSERT_EQ(symlink((tmp_ / "f").c_str(), (tmp_ / "l").c_str()), 0);
  EXPECT_EQ(inspect_game_folder(tmp_ / "l").problem, kIsFile);
}

// A .git entry counts when it is a folder, a file, or a link that resolves; a dangling link does
// not count.
TEST_F(FolderInspection, GitEntryAnywhereUpThePath) {
  struct Case {
    const char* name;
    void (*make)(const Path& git);
    bool refused;
  } cases[] = {
      {"folder", [](const Path& g) { test::make_dirs(g); }, true},
      {"file of a linked work tree", [](const Path& g) { test::write_file(g, "gitdir: /x\n"); },
       true},
      {"link to a folder",
       [](const Path& g) {
         // The link target "real" is relative, so it resolves inside repo, next to the link.
         test::make_dirs(g.parent()->join("real"));
         ASSERT_EQ(symlink("real", g.c_str()), 0);
       },
       true},
      {"dangling link", [](const Path& g) { ASSERT_EQ(symlink("gone", g.c_str()), 0); }, false},
  };
  for (const auto& c : cases) {
    // A fresh root per case keeps one case's .git entry from affecting the next.
    TempDir root;
    test::make_dirs(root / "repo/sub");
    c.make(root / "repo/.git");
    // The entry in an ancestor and in the folder itself.
    EXPECT_EQ(inspect_game_folder(root / "repo/sub/game").problem.has_value(), c.refused) << c.name;
    EXPECT_EQ(inspect_game_folder(root / "repo").problem.has_value(), c.refused) << c.name;
    if (c.refused) {
      EXPECT_EQ(inspect_game_folder(root / "repo/sub/game").problem, kGit) << c.name;
    }
  }
}

// Data and .patch-tmp count only as folders, links to folders included, and the name match is
// case-sensitive.
TEST_F(FolderInspection, HasGameNeedsAFolderNamedDataOrPatchTmp) {
  struct Case {
    const char* name;
    void (*make)(const Path& dir);
    bool has_game;
  } cases[] = {
      {"empty", [](const Path&) {}, false},
      {"Data folder", [](const Path& d) { test::make_dirs(d.join("Data")); }, true},
      {"staging folder", [](const Path& d) { test::make_dirs(d.join(".patch-tmp")); }, true},
      {"Data file", [](const Path& d) { test::write_file(d.join("Data"), ""); }, false},
      {"staging file", [](const Path& d) { test::write_file(d.join(".patch-tmp"), ""); }, false},
      {"lower-case data folder", [](const Path& d) { test::make_dirs(d.join("data")); }, false},
      {"Data link to a folder",
       [](const Path& d) {
         test::make_dirs(d.join("elsewhere"));
         ASSERT_EQ(symlink("elsewhere", d.join("Data").c_str()), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(folder_has_game(dir.path()), c.has_game) << c.name;
    // The helper and the full report must agree on every case.
    EXPECT_EQ(inspect_game_folder(dir.path()).has_game, c.has_game) << c.name;
  }
}

// The comparison ignores case (ÄPFEL and äpfel, Σ and final ς), accepts backslashes as separators
// and ignores trailing separators. A match also needs a component boundary: "Program Files Extra"
// is not under "Program Files", because a space follows, not a separator. A folder that is empty
// or made only of separators matches nothing, not everything.
TEST(IsUnderEnvFolder, ComparesTheWindowsWay) {
  struct Case {
    const char* path;
    const char* folder;
    bool under;
  } cases[] = {
      {"/mnt/c/program files/game", "/mnt/c/Program Files/", true},
      {"/mnt/c/Program Files", "/mnt/c/program files", true},
      {"/mnt/c/Program Files//", "/mnt/c/Program Files", true},
      {"/mnt/c/Program Files Extra", "/mnt/c/Program Files", false},
      {"/mnt/c/Program Files Extra/x", "/mnt/c/Program Files", false},
      {"/mnt/c", "/mnt/c/Program Files", false},
      {"/anything", "", false},
      {"/anything", "/", false},
      {"/", "/", false},
      {"/anything", "\\\\", false},
      {"/mnt/c/Windows/x", "\\mnt\\c\\WINDOWS", true},
      {"/data/\xC3\x84PFEL/game", "/data/\xC3\xA4pfel", true},  // ÄPFEL under äpfel
      {"/d/\xCE\x9F\xCE\xA3/g", "/d/\xCE\xBF\xCF\x82", true},   // final sigma at the word's end
      {"/d/\xFF/g", "/d/\xEF\xBF\xBD", true},                   // invalid byte shows as U+FFFD
  };
  for (const auto& c : cases) {
    // The expected results show the separator trimming: "/" trims to nothing, so "/" is not even
    // under itself.
    EXPECT_EQ(is_under_env_folder(Path(c.path), c.folder), c.under) << c.path << " in " << c.folder;
  }
}

TEST_F(FolderInspection, ProtectedFolderVariables) {
  test::make_dirs(tmp_ / "Program Files");
  // The variable differs in case and ends with "/", yet it must still match the folder created as
  // "Program Files".
  const std::string folder = (tmp_ / "program files").bytes() + "/";  // other case, trailing "/"
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"}) {
    ScopedEnv set(var, folder);
    EXPECT_EQ(inspect_game_folder(tmp_ / "Program Files/Game").problem, kWindows) << var;
    // A sibling whose name only starts with the same text is not under the folder.
    EXPECT_FALSE(inspect_game_folder(tmp_ / "Program Files Extra").problem.has_value()) << var;
  }
  {
    // An earlier variable that is not UTF-8 is skipped, not taken as a match-nothing stop.
    ScopedEnv bad("ProgramFiles", "/\xFF");
    ScopedEnv good("SystemRoot", folder);
    EXPECT_EQ(inspect_game_folder(tmp_ / "Program Files/Game").problem, kWindows);
  }
  // Both values trim to an empty folder, and an empty folder matches nothing.
  for (const char* value : {"", "/"}) {
    ScopedEnv set("ProgramFiles", value);
    EXPECT_FALSE(inspect_game_folder(tmp_ / "Program Files/Game").problem.has_value()) << value;
  }
}

// The limit is 113 characters, counted as Unicode characters after trailing separators are
// trimmed. Each invalid byte counts as one character. For example, a path of "/" plus 112 "a" plus
// 가 is 113 characters and 115 bytes, so it passes.
TEST(CheckPathLength, CountsCharactersAfterTrimming) {
  const std::string three_byte = "\xEA\xB0\x80";  // 가
  // Gives a path of exactly `chars` characters: a leading "/" plus chars−1 units.
  const auto path_of = [](size_t chars, const std::string& unit = "a") {
    std::string s = "/";
    for (size_t i = 1; i < chars; ++i) s += unit;
    return s;
  };
  std::string korean = "/";
  // 1 + 59×3 = 178 bytes, far over 113, yet only 60 characters, so it passes.
  for (int i = 0; i < 59; ++i) korean += three_byte;  // 60 characters, 178 bytes
  struct Case {
    std::string path;
    std::optional<size_t> too_long;
  } cases[] = {
      {path_of(113), std::nullopt},
      {path_of(114), 114},
      {path_of(113) + "///", std::nullopt},
      {path_of(113) + "/\\/\\", std::nullopt},
      {korean, std::nullopt},
      {path_of(112) + three_byte, std::nullopt},
      {path_of(113) + three_byte, 114},
      {path_of(113, "\xFF"), std::nullopt},  // each invalid byte one U+FFFD
      {path_of(114, "\xFF"), 114},
      {"", std::nullopt},
      {path_of(10001), 10001},
  };
  for (const auto& c : cases) {
    auto text = check_path_length(Path(c.path));
    ASSERT_EQ(text.has_value(), c.too_long.has_value()) << c.path.size();
    if (text) {
      // The helper's text ends at "at most 113)."; the full inspection appends "Choose another
      // folder.".
      EXPECT_EQ(*text, "The folder path is too long for the game (" + std::to_string(*c.too_long) +
                           " characters, at most 113).");
    }
  }
}

// All trailing "/" and "\" are removed, even down to nothing, while a final "." and interior
// separators stay.
TEST(TrimTrailingSeparators, RemovesEveryTrailingSlashAndBackslash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"/", ""},         {"/a/b/", "/a/b"}, {"/a\\/\\//", "/a"},
               {"a\\b", "a\\b"}, {"/a/./", "/a/."}, {"\\\\", ""}};
  for (const auto& c : cases) EXPECT_EQ(trim_trailing_separators(c.in), c.out) << c.in;
}

// The length problem appears only when no other problem applies. With both git and Windows
// problems present, git wins.
TEST_F(FolderInspection, LengthProblemComesAfterTheOthers) {
  std::string long_name(120, 'x');
  FolderReport r = inspect_game_folder(tmp_ / long_name);
  // The path is ASCII, so its byte count equals the character count the text reports.
  const size_t count = (tmp_ / long_name).bytes().size();
  EXPECT_EQ(r.problem, "The folder path is too long for the game (" + std::to_string(count) +
                           " characters, at most 113). Choose another folder.");
  ScopedEnv pf("ProgramFiles", tmp_.path().bytes());
  EXPECT_EQ(inspect_game_folder(tmp_ / long_name).problem, kWindows);
  test::make_dirs(tmp_ / ".git");
  EXPECT_EQ(inspect_game_folder(tmp_ / long_name).problem, kGit);
}

TEST_F(FolderInspection, HostileNamesGetAReport) {
  const std::string names[] = {
      std::string(10000, 'n'),        "quote\"back\\slash", "bad\xFF\xFE utf8",
      std::string("nul\0inside", 10), "ctl\x01\n\t",
  };
  for (const std::string& name : names) {
    Path p = tmp_ / name;
    FolderReport r = inspect_game_folder(p);
    EXPECT_EQ(r.dir, p.display());
    EXPECT_FALSE(r.has_game);
    const std::string json = to_json(r);
    // The name's newline must come out escaped, so the JSON stays on one line.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(json.rfind("{\"dir\":\"", 0), 0u);
  }
  // Cut at its NUL byte this path would name the temporary folder, which holds a game.
  test::make_dirs(tmp_ / "Data");
  FolderReport nul = inspect_game_folder(Path(tmp_.path().bytes() + std::string("\0", 1)));
  EXPECT_FALSE(nul.has_game);
  EXPECT_EQ(nul.problem, "The game folder must be a full path.");
}

// These paths put the NUL at the end, inside a name, after a separator and at the start.
TEST_F(FolderInspection, PathWithANulByteIsNoFullPath) {
  // Each of these, read up to its NUL as the system would, names an acceptable folder that
  // exists; the whole path names none and must never be adopted.
  test::make_dirs(tmp_ / "games");
  const std::string games = (tmp_ / "games").bytes();
  const std::string nul(1, '\0');
  const std::string paths[] = {games + nul, games + nul + "x", games + "/" + nul + "/q",
                               nul + games, games + nul + "/"};
  for (const std::string& bytes : paths) {
    SCOPED_TRACE(Path(bytes).display());
    FolderReport r = inspect_game_folder(Path(bytes));
    EXPECT_EQ(r.problem, "The game folder must be a full path.");
    EXPECT_EQ(r.dir, bytes);
    EXPECT_FALSE(r.has_game);
  }
  // Without the NUL the same folder passes, so only the NUL causes the problem.
  EXPECT_FALSE(inspect_game_folder(Path(games)).problem.has_value());
}

// Paths of up to 200,000 bytes must still give the git problem when an ancestor holds .git.
// Without one they must give the length problem, with free space measured from an existing short
// ancestor.
TEST_F(FolderInspection, HugePathsAreJudgedByTheirShortAncestors) {
  // Far longer than the system takes: only ancestors below that length can be on disk. The page
  // can send such a path, and the inspection runs on the main thread.
  test::make_dirs(tmp_ / "repo/.git");
  test::make_dirs(tmp_ / "plain");
  auto nested = [](const Path& base, const std::string& step, size_t times) {
    std::string bytes = base.bytes();
    for (size_t i = 0; i < times; ++i) bytes += step;
    return Path(bytes);
  };
  const std::string length_text_start = "The folder path is too long for the game (";
  struct Case {
    const char* name;
    Path dir;
    std::string problem_start;  // the problem text begins with this
  } cases[] = {
      {"many components in a git checkout", nested(tmp_ / "repo", "/a", 100000), kGit},
      {"many components elsewhere", nested(tmp_ / "plain", "/b", 100000), length_text_start},
      {"one component too long", (tmp_ / "repo").join(std::string(5000, 'c')).join("d"), kGit},
      {"long name under the root", Path("/").join(std::string(5000, 'e')).join("f"),
       length_text_start},
      {"repeated separators", nested(tmp_ / "repo", "//./g", 40000), kGit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderReport r = inspect_game_folder(c.dir);
    ASSERT_TRUE(r.problem.has_value());
    // rfind(prefix, 0) == 0 means the problem text starts with the prefix.
    EXPECT_EQ(r.problem->rfind(c.problem_start, 0), 0u) << r.problem->substr(0, 120);
    EXPECT_TRUE(r.free_bytes.has_value());
    EXPECT_FALSE(r.has_game);
  }
}

class FontWarning : public FolderInspection {};

// The warning depends on the lister's output only when it exits with status 0. A non-zero status
// or a signal gives no warning at all. Only NotoSansCJK-Regular, NanumGothic or NotoSansKR file
// names silence it, matched without regard to case; NotoSansCJK-Bold alone does not.
TEST_F(FontWarning, DecidedByTheListersOutputAndExitStatus) {
  struct Case {
    const char* name;
    const char* script;
    bool warned;
  } cases[] = {
      {"noto cjk, upper case", "echo '/usr/share/fonts/NOTOSANSCJK-REGULAR.TTC: Noto'", false},
      {"noto cjk among others", "printf 'a.ttf\\n/x/NotoSansCJK-Regular.ttc\\nb.otf\\n'", false},
      {"nanum gothic", "echo /fonts/NanumGothic.ttf", false},
      {"noto sans kr", "echo /fonts/NotoSansKR-Regular.otf", false},
      {"prints nothing", "exit 0", true},
      {"other fonts only", "echo /fonts/NotoSansCJK-Bold.ttc; echo /fonts/DejaVuSans.ttf", true},
      {"exit status 1", "exit 1", false},
      {"prints a font, then fails", "echo /fonts/NanumGothic.ttf; exit 1", false},
      {"prints nothing, then fails", "exit 3", false},
      {"killed by a signal", "kill -9 $$", false},
      {"floods standard error",
       "i=0; while [ $i -lt 20000 ]; do echo 'warning: cache' >&2; "
       "i=$((i+1)); done",
       true},
  };
  for (const auto& c : cases) {
    FakeFcList lister(c.script);
    FolderReport r = inspect_game_folder(tmp_ / "game");
    EXPECT_EQ(r.warning.has_value(), c.warned) << c.name;
    if (c.warned) {
      EXPECT_EQ(r.warning, kNoFont) << c.name;
    }
  }
}

TEST_F(FontWarning, ListerGetsItsArgumentsAndNullInput) {
  // With standard input from the null device, "read" meets the end at once.
  FakeFcList lister(
      "echo \"$#:$1:$2\" > \"$0.marker\"; read line || echo 'no input' >> \"$0.marker\"");
  inspect_game_folder(tmp_ / "game");
  // The marker holds the argument count, two, with both arguments joined by colons, then shows
  // that standard input was at its end.
  EXPECT_EQ(test::read_file(lister.marker()), "2::lang=ko:file\nno input\n");
}

// With no lister to start, the inspection gives no warning rather than failing.
TEST_F(FontWarning, MissingListerGivesNoWarning) {
  FakeFcList nothing_on_path;
  EXPECT_FALSE(inspect_game_folder(tmp_ / "game").warning.has_value());
}

// A folder under any OneDrive variable gets the OneDrive warning, and the font lister is never
// started.
TEST_F(FontWarning, OneDriveWinsAndTheListerIsNotStarted) {
  FakeFcList lister("echo ran > \"$0.marker\"");
  for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    ScopedEnv set(var, tmp_.path().bytes());
    test::write_file(tmp_ / "file", "x");
    FolderReport r = inspect_game_folder(tmp_ / "file");
    EXPECT_EQ(r.warning, kOneDrive) << var;
    EXPECT_EQ(r.problem, kIsFile) << var;  // a problem does not hide the warning
  }
  // No marker after all three variables means the lister never ran.
  EXPECT_FALSE(test::read_file(lister.marker()).has_value());
  // Outside OneDrive the same lister runs.
  inspect_game_folder(tmp_ / "game");
  // A folder outside OneDrive does start the same lister, so its script was not at fault.
  EXPECT_EQ(test::read_file(lister.marker()), "ran\n");
}

// Keys come in the fixed order dir, hasGame, freeBytes, problem, warning, with no spaces, and
// absent values are written as null.
TEST_F(FolderInspection, JsonKeysInOrderWithoutSpaces) {
  FolderReport r = inspect_game_folder(tmp_ / "fresh");
  const std::regex shape("\\{\"dir\":\"" + (tmp_ / "fresh").bytes() +
                         "\",\"hasGame\":false,\"freeBytes\":[0-9]+,\"problem\":null,"
                         "\"warning\":null\\}");
  EXPECT_TRUE(std::regex_match(to_json(r), shape)) << to_json(r);

  FolderReport all{"/q\"b\\s\x01\xEF\xBF\xBD", true, std::nullopt, "p", "w"};
  EXPECT_EQ(to_json(all),
            "{\"dir\":\"/q\\\"b\\\\s\\u0001\xEF\xBF\xBD\",\"hasGame\":true,\"freeBytes\":null,"
            "\"problem\":\"p\",\"warning\":\"w\"}");
  // The largest 64-bit value must print in full.
  FolderReport big{"/", false, 18446744073709551615ull, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(big),
            "{\"dir\":\"/\",\"hasGame\":false,\"freeBytes\":18446744073709551615,\"problem\":null,"
            "\"warning\":null}");
}

// A report becomes a Value answer holding its JSON; an error becomes an Error answer holding its
// text unchanged.
TEST(FolderReportAnswer, AnswersReportOrRejectsWithText) {
  Answer ok = answer_with(Result<FolderReport>(FolderReport{"/g", false, 5, {}, {}}));
  Answer bad = answer_with(Result<FolderReport>(err_text("/g: The game folder is a file.")));
  EXPECT_EQ(ok.kind(), Answer::Kind::Value);
  EXPECT_EQ(ok.text(),
            "{\"dir\":\"/g\",\"hasGame\":false,\"freeBytes\":5,\"problem\":null,\"warning\":null}");
  EXPECT_EQ(bad.kind(), Answer::Kind::Error);
  EXPECT_EQ(bad.text(), "/g: The game folder is a file.");
}

}  // namespace
}  // namespace nimbra
