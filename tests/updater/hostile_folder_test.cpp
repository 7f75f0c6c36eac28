// Whole update runs against game folders and patch lists that try to make the patcher use bytes
// it did not check or reach outside the game folder: each row a real temporary game folder, a
// real server on 127.0.0.1, and a check of the game folder's content and of everything outside
// it afterwards. The game folder's write test meets the same kind of folder in a table of its
// own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>

#include "support/fake_env.h"
#include "support/fifo_guard.h"
#include "support/other_file_system.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "updater/hash_cache.h"
#include "updater/patch_fixture.h"
#include "updater/update_run.h"
#include "updater/write_probe.h"

namespace nimbra {
namespace {

using test::PatchFile;
using test::RecordingChannel;
using test::Reply;

constexpr uint64_t kMax = UINT64_MAX;
constexpr uint64_t kHalf = uint64_t{1} << 63;

std::string raw_list(const std::vector<std::pair<std::string, uint64_t>>& entries,
                     const std::vector<std::string>& digests) {
  std::string json = R"({"version":"6.6.6","files":[)";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) json += ",";
    json += R"({"path":")" + entries[i].first + R"(","size":)" + std::to_string(entries[i].second) +
            R"(,"sha256":")" + digests[i] + "\"}";
  }
  return json + "]}";
}

struct Folders {
  Path game, outside, data;
  test::TestHttpServer& server;
  // Made on a row's demand, under `outside` when it can be mounted there.
  std::optional<test::OtherFileSystem>& other_fs;
};

struct Row {
  const char* name;
  // Prepares the folders and publishes the list.
  std::function<void(Folders&)> prepare;
  // The run's answer: the files written ("ok N") or the error's text (or its start, for a text
  // with a figure that depends on the disk). Here and in game_after, "{game}" stands for the
  // game folder and "{other}" for the folder on another file system.
  std::string answer;
  // The game folder afterwards (the staging folder included when it stays), and what the
  // outside folder holds afterwards in place of its earlier content (nothing: unchanged).
  std::map<std::string, std::string> game_after;
  std::optional<std::map<std::string, std::string>> outside_after;
  // Object paths that must not have been requested (the run never got that far).
  bool no_object_requests = false;
};

const std::string kAlpha = "alpha-1234";  // 10 bytes
const std::string kBeta = "beta";

std::string file(const std::string& content, const char* mode = "0644") {
  return test::file_entry(content, mode);
}

// Publishes one executable, "tool", whose right bytes stand in an outside file of mode 0644; the
// row then puts a name for that file in the game folder.
void publish_outside_tool(Folders& f) {
  test::publish(f.server, "6.6.6", {{"tool", kBeta, true}});
  test::write_file(f.outside.join("tool"), kBeta);
  ASSERT_EQ(::chmod(f.outside.join("tool").c_str(), 0644), 0);
  test::make_dirs(f.game);
}

std::vector<Row> rows() {
  const std::string alpha = test::sha256_hex(kAlpha);
  const std::string beta = test::sha256_hex(kBeta);
  return {
      {"a garbage object of the right length kept in the staging folder",
       [alpha](Folders& f) {
         test::publish(f.server, "6.6.6", {{"Data/a.pak", kAlpha}});
         test::make_dirs(f.game.join(".patch-tmp"));
         test::write_file(f.game.join(".patch-tmp/" + alpha), "GARBAGE!!!");
       },
       "ok 1",
       {{"Data", "dir"}, {"Data/a.pak", file(kAlpha)}},
       std::nullopt},
      {"one size of 2^64 - 1",
       [alpha](Folders& f) {
         f.server.set("/dev/manifest-linux.json",
                      Reply::ok(raw_list({{"Data/a.pak", kMax}}, {alpha})));
       },
       "Not enough disk space: 17179869184.0 GB needed, ",
       {},
       std::nullopt,
       true},
      {"two distinct objects of 2^63 bytes",
       [alpha, beta](Folders& f) {
         f.server.set("/dev/manifest-linux.json",
                      Reply::ok(raw_list({{"a", kHalf}, {"b", kHalf}}, {alpha, beta})));
       },
       "Not enough disk space: 17179869184.0 GB needed, ",
       {},
       std::nullopt,
       true},
      {"one object of 2^63 bytes under two paths",
       [alpha](Folders& f) {
         f.server.set("/dev/manifest-linux.json",
                      Reply::ok(raw_list({{"a", kHalf}, {"b", kHalf}}, {alpha, alpha})));
       },
       "Not enough disk space: 17179869184.0 GB needed, ",
       {},
       std::nullopt,
       true},
      {"the staging folder is a link to a folder holding files",
       [](Folders& f) {
         test::publish(f.server, "6.6.6", {{"Data/a.pak", kAlpha}});
         test::make_dirs(f.outside.join("keep/sub"));
         test::write_file(f.outside.join("keep/notes.txt"), "mine");
         test::write_file(f.outside.join("keep/sub/x"), "also mine");
         test::make_dirs(f.game);
         ASSERT_EQ(::symlink(f.outside.join("keep").c_str(), f.game.join(".patch-tmp").c_str()), 0);
       },
       "ok 1",
       {{"Data", "dir"}, {"Data/a.pak", file(kAlpha)}},
       std::nullopt},
      {"the staging folder is a file",
       [](Folders& f) {
         test::publish(f.server, "6.6.6", {{"Data/a.pak", kAlpha}});
         test::make_dirs(f.game);
         test::write_file(f.game.join(".patch-tmp"), "not a folder");
       },
       "ok 1",
       {{"Data", "dir"}, {"Data/a.pak", file(kAlpha)}},
       std::nullopt},
      {"a game file marked exec is a link to an outside file with the right content",
       [](Folders& f) {
         publish_outside_tool(f);
         ASSERT_EQ(::symlink(f.outside.join("tool").c_str(), f.game.join("tool").c_str()), 0);
       },
       "ok 1",
       {{"tool", file(kBeta, "0755")}},
       std::nullopt},
      {"a game file marked exec is a hard link to an outside file with the right content",
       [](Folders& f) {
         // Nothing to download: only the execute permission is missing, and the outside name
         // must keep its mode.
         publish_outside_tool(f);
         ASSERT_EQ(::link(f.outside.join("tool").c_str(), f.game.join("tool").c_str()), 0);
       },
       "ok 0",
       {{"tool", file(kBeta, "0755")}},
       std::nullopt},
      {"a folder on the way is a link (moved to another place)",
       [](Folders& f) {
         test::publish(f.server, "6.6.6", {{"Data/a.pak", kAlpha}, {"Data/sub/b.pak", kBeta}});
         test::make_dirs(f.outside.join("moved"));
         test::make_dirs(f.game);
         ASSERT_EQ(::symlink(f.outside.join("moved").c_str(), f.game.join("Data").c_str()), 0);
       },
       "ok 2",
       {},  // filled in below: the link itself
       std::map<std::string, std::string>{{"moved", "dir"},
                                          {"moved/a.pak", file(kAlpha)},
                                          {"moved/sub", "dir"},
                                          {"moved/sub/b.pak", file(kBeta)}}},
      {"the list holds the write test's probe",
       [](Folders& f) {
         test::publish(f.server, "6.6.6", {{"Data/a.pak", kAlpha}, {".nimbra-write-test", kBeta}});
       },
       "The patch list has an unsafe path: .nimbra-write-test",
       {},
       std::nullopt,
       true},
      {"a folder on the way is a link to another file system",
       [](Folders& f) {
         test::publish(f.server, "6.6.6", {{"QuorinMain", kBeta}, {"Data/sub/a.pak", kAlpha}});
         f.other_fs.emplace(f.outside.join("other-fs"));
         if (!f.other_fs->path()) return;
         test::make_dirs(f.game);
         ASSERT_EQ(::symlink(f.other_fs->path()->c_str(), f.game.join("Data").c_str()), 0);
       },
       "File error on Data/sub/a.pak: {game}/Data is on another file system than the staging "
       "folder {game}/.patch-tmp, and the install moves files by renaming them, which cannot "
       "cross file systems",
       {{"Data", "link {other}"}},
       std::nullopt,
       true},
      {"a part file in the staging folder is a hard link to an outside file",
       [alpha](Folders& f) {
         test::publish(f.server, "6.6.6", {{"Data/a.pak", kAlpha}});
         // The outside file holds the object's first bytes: resuming would append the rest.
         test::write_file(f.outside.join("linked"), kAlpha.substr(0, 4));
         test::make_dirs(f.game.join(".patch-tmp"));
         ASSERT_EQ(::link(f.outside.join("linked").c_str(),
                          f.game.join(".patch-tmp/" + alpha + ".part").c_str()),
                   0);
       },
       "ok 1",
       {{"Data", "dir"}, {"Data/a.pak", file(kAlpha)}},
       std::nullopt},
      {"a complete object in the staging folder is a hard link to an outside file",
       [beta](Folders& f) {
         // The right content: installed by a rename, the game file would be the outside file,
         // and the execute permission would then be added to it.
         test::publish(f.server, "6.6.6", {{"tool", kBeta, true}});
         test::write_file(f.outside.join("tool"), kBeta);
         ASSERT_EQ(::chmod(f.outside.join("tool").c_str(), 0644), 0);
         test::make_dirs(f.game.join(".patch-tmp"));
         ASSERT_EQ(
             ::link(f.outside.join("tool").c_str(), f.game.join(".patch-tmp/" + beta).c_str()), 0);
       },
       "ok 1",
       {{"tool", file(kBeta, "0755")}},
       std::nullopt},
      {"a folder and a file inside it in one list",
       [](Folders& f) {
         test::publish(f.server, "6.6.6", {{"Data", kBeta}, {"Data/a.pak", kAlpha}});
       },
       "The patch list is broken: Data is listed as a file and as a folder of Data/a.pak",
       {},
       std::nullopt,
       true},
  };
}

TEST(HostileFolder, NoUncheckedBytesLandAndNothingOutsideIsTouched) {
  for (Row& row : rows()) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    test::TestHttpServer server;
    std::optional<test::OtherFileSystem> other_fs;
    Folders f{tmp / "game", tmp / "outside", tmp / "data", server, other_fs};
    test::make_dirs(f.outside);
    test::write_file(f.outside.join("unrelated"), "stays");
    row.prepare(f);
    if (testing::Test::HasFatalFailure()) return;
    if (other_fs && !other_fs->path()) {
      std::printf("[ SKIP ROW ] %s: no second file system here (%s)\n", row.name,
                  other_fs->why_not().c_str());
      continue;
    }
    const auto fill = [&](std::string text) {
      for (const auto& [mark, value] :
           {std::pair<std::string, std::string>{"{game}", f.game.bytes()},
            {"{other}", other_fs ? other_fs->path()->bytes() : ""}}) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;) {
          text.replace(at, mark.size(), value);
        }
      }
      return text;
    };
    row.answer = fill(row.answer);
    for (auto& [rel, what] : row.game_after) what = fill(what);
    if (row.game_after.empty() && row.outside_after) {
      row.game_after = {{"Data", "link " + f.outside.join("moved").bytes()}};
    }
    const auto outside_before = test::tree_snapshot(f.outside);

    UpdateJob job;
    job.dir = f.game;
    job.cache_path = f.data.join("hash-cache/game.json");
    job.cancel_request = make_cancel_flag();
    job.on_progress = std::make_shared<RecordingChannel>();
    job.base_url = server.base_url();
    test::FakeEnv env;
    auto result = run_update(env, job);

    if (row.answer.starts_with("ok ")) {
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_EQ("ok " + std::to_string(result->files_written), row.answer);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().text().starts_with(row.answer)) << result.error().text();
    }
    EXPECT_EQ(test::tree_snapshot(f.game), row.game_after);
    auto outside_expected = outside_before;
    if (row.outside_after) {
      for (const auto& [rel, what] : *row.outside_after) outside_expected[rel] = what;
    }
    EXPECT_EQ(test::tree_snapshot(f.outside), outside_expected);
    if (row.no_object_requests) {
      for (const auto& content : {kAlpha, kBeta}) {
        EXPECT_EQ(server.request_count(test::object_path(test::sha256_hex(content))), 0u);
      }
    }
    if (!result.ok()) continue;

    // What the cache holds is what the folder holds: a second run trusts it and writes
    // nothing, and a repair run (which hashes every file) agrees.
    for (bool repair : {false, true}) {
      job.repair = repair;
      auto again = run_update(env, job);
      ASSERT_TRUE(again.ok()) << again.error().text();
      EXPECT_EQ(again->files_written, 0u) << (repair ? "repair run" : "second run");
    }
    EXPECT_EQ(test::tree_snapshot(f.game), row.game_after);
  }
}

TEST(HostileFolder, TheWriteTestTouchesNothingButItsOwnNewFile) {
  struct ProbeRow {
    const char* name;
    std::function<void(const Path& probe, const Path& outside)> plant;
    std::string answer;  // "ok" or the error's text
    std::map<std::string, std::string> game_after;
  };
  const ProbeRow probe_rows[] = {
      {"nothing of that name", [](const Path&, const Path&) {}, "ok", {}},
      {"a symbolic link to an outside file",
       [](const Path& probe, const Path& outside) {
         ASSERT_EQ(::symlink(outside.join("secret").c_str(), probe.c_str()), 0);
       },
       "ok",
       {}},
      {"a symbolic link to a missing outside file",
       [](const Path& probe, const Path& outside) {
         ASSERT_EQ(::symlink(outside.join("absent").c_str(), probe.c_str()), 0);
       },
       "ok",
       {}},
      {"a hard link to an outside file",
       [](const Path& probe, const Path& outside) {
         ASSERT_EQ(::link(outside.join("secret").c_str(), probe.c_str()), 0);
       },
       "ok",
       {}},
      {"a FIFO",
       [](const Path& probe, const Path&) { ASSERT_EQ(::mkfifo(probe.c_str(), 0644), 0); },
       "ok",
       {}},
      {"a folder holding a file",
       [](const Path& probe, const Path&) {
         test::make_dirs(probe);
         test::write_file(probe.join("kept"), "the player's");
       },
       "File error on .nimbra-write-test: Is a directory (os error 21)",
       {{".nimbra-write-test", "dir"}, {".nimbra-write-test/kept", file("the player's")}}},
  };
  for (const ProbeRow& row : probe_rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    const Path game = tmp / "game";
    const Path outside = tmp / "outside";
    test::make_dirs(game);
    test::make_dirs(outside);
    test::write_file(outside.join("secret"), "not the launcher's");
    ASSERT_EQ(::chmod(outside.join("secret").c_str(), 0640), 0);
    row.plant(game.join(".nimbra-write-test"), outside);
    if (testing::Test::HasFatalFailure()) return;
    const auto outside_before = test::tree_snapshot(outside);

    std::optional<Result<void, IoError>> answer;
    EXPECT_TRUE(test::ends_without_a_fifo_reader(game.join(".nimbra-write-test"), [&] {
      answer = write_probe(game);
    })) << "the write test waited on the FIFO";
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok() ? "ok" : answer->error().text(), row.answer);
    EXPECT_EQ(test::tree_snapshot(game), row.game_after);
    EXPECT_EQ(test::tree_snapshot(outside), outside_before);  // bytes and modes
  }
}

}  // namespace
}  // namespace nimbra
