#include "updater/download.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "common/file_system.h"
#include "support/digest.h"
#include "support/entry_refs.h"
#include "support/fake_env.h"
#include "support/folder_watch.h"
#include "support/numbered.h"
#include "support/recording_channel.h"
#include "support/spawned_program.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "updater/game_install.h"
#include "updater/retry.h"

namespace nimbra {
namespace {

using test::sha256_hex;

std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

using std::chrono::milliseconds;
using std::chrono::seconds;
using Times = std::vector<Env::Duration>;

TEST(ObjectUrl, TrimsTrailingSlashesAndShardsByTheFirstTwoDigits) {
  std::string d = "ab" + std::string(62, '0');
  EXPECT_EQ(object_url("http://h", d), "http://h/objects/ab/" + d);
  EXPECT_EQ(object_url("http://h//", d), "http://h/objects/ab/" + d);
}

TEST(TakeJobFromEnds, EvenWorkersTakeTheFrontOddTheBack) {
  JobRange range(5);
  EXPECT_EQ(range.take_job_from_ends(0), 0u);
  EXPECT_EQ(range.take_job_from_ends(1), 4u);
  EXPECT_EQ(range.take_job_from_ends(2), 1u);
  EXPECT_EQ(range.take_job_from_ends(3), 3u);
  EXPECT_EQ(range.take_job_from_ends(0), 2u);
  EXPECT_EQ(range.take_job_from_ends(1), std::nullopt);
  EXPECT_EQ(range.take_job_from_ends(0), std::nullopt);
  JobRange empty(0);
  EXPECT_EQ(empty.take_job_from_ends(0), std::nullopt);
}

TEST(DownloadTick, SpeedIsTheAverageOverTheLastFiveSeconds) {
  test::FakeEnv env;
  DownloadContext ctx;
  ctx.env = &env;
  std::atomic<bool> cancel{false};
  ctx.cancel = &cancel;
  std::vector<UpdateProgress> sent;
  UpdateProgress record;
  record.stage = ProgressStage::Downloading;
  record.total_bytes = 1000;
  DownloadTick tick(ctx, record, [&](const UpdateProgress& p) { sent.push_back(p); });
  tick();  // one sample: no speed
  ctx.done_bytes = 100;
  env.advance(milliseconds(400));
  tick();  // span 0.4 s: still no speed
  ctx.done_bytes = 300;
  env.advance(milliseconds(600));
  tick();  // 300 bytes in 1 s
  ctx.done_bytes = 1300;
  {
    std::lock_guard l(ctx.current_file_mutex);
    ctx.current_file = "Data/x";
  }
  env.advance(seconds(6));
  tick();                // samples older than 5 s dropped: (1 s, 300) is oldest kept
  ctx.done_bytes = 200;  // a restarted transfer took bytes back
  env.advance(seconds(1));
  tick();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].bytes_per_sec, 0.0);
  EXPECT_EQ(sent[1].bytes_per_sec, 0.0);
  EXPECT_DOUBLE_EQ(sent[2].bytes_per_sec, 300.0);
  EXPECT_DOUBLE_EQ(sent[3].bytes_per_sec, 1000.0 / 6.0);
  EXPECT_EQ(sent[3].file, "Data/x");
  EXPECT_EQ(sent[3].done_bytes, 1300u);
  EXPECT_EQ(sent[3].total_bytes, 1000u);
  EXPECT_EQ(sent[4].bytes_per_sec, 0.0);
}

// One patch server, one game folder with its staging folder, and a fake clock: the waits between
// attempts take no time, and the gaps between their log lines show how long each was.
struct DownloadFixture : ::testing::Test {
  Path staging() const { return dir.path().join("game/.patch-tmp"); }

  // Serves `content` as the object of its digest and answers the entry that names it.
  FileEntry serve(const std::string& path, const std::string& content) {
    std::string digest = sha256_hex(content);
    server.set(object_path(digest), test::Reply::ok(content));
    return FileEntry{path, content.size(), digest, false};
  }
  static std::string object_path(const std::string& digest) {
    return "/objects/" + digest.substr(0, 2) + "/" + digest;
  }

  UpdateResult run(const std::vector<FileEntry>& list, size_t workers = 32) {
    DownloadHooks h{[this](const Path&) { return free_space; }};
    return download_phase(env, server.base_url(), test::entry_refs(list), staging(), agent, workers,
                          cancel, channel, h);
  }

  std::set<std::string> staging_names() const {
    std::set<std::string> names;
    if (DIR* d = opendir(staging().c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
      }
      closedir(d);
    }
    return names;
  }

  std::optional<std::string> staged(const FileEntry& e) const {
    return test::read_file(staging().join(e.sha256));
  }

  test::TempDir dir;
  test::TestHttpServer server;
  test::FakeEnv env;
  Agent agent = make_agent(env);
  std::atomic<bool> cancel{false};
  test::RecordingChannel channel;
  std::optional<uint64_t> free_space;  // unknown: no space check
};

TEST_F(DownloadFixture, StagingScanKeepsOnlyUsableObjectsAndResumesThePart) {
  std::string content = pattern(1000);
  FileEntry e = serve("Data/a.pak", content);
  // The first bytes wait until the first tick has gone out, so that it shows only what the scan
  // kept.
  test::Reply slow = test::Reply::ok(content);
  slow.stall_after = 0;
  slow.hold = std::make_shared<test::Hold>();
  server.set(object_path(e.sha256), slow);

  test::make_dirs(staging().join("empty-folder"));
  test::write_file(staging().join(e.sha256 + ".part"), content.substr(0, 400));
  test::write_file(staging().join(e.sha256), content.substr(0, 999));  // wrong length
  test::write_file(staging().join(e.sha256 + ".copy"), content);
  test::write_file(staging().join("notes.txt"), "foreign");
  std::string unwanted = sha256_hex("other");
  test::write_file(staging().join(unwanted), "other");
  free_space = 1ull << 40;

  auto running = std::async(std::launch::async, [&] { return run({e}); });
  EXPECT_TRUE(slow.hold->wait_reached());
  EXPECT_TRUE(channel.wait_for_messages(1));
  slow.hold->release();
  ASSERT_TRUE(running.get().ok());
  EXPECT_EQ(staging_names(), std::set<std::string>{e.sha256});
  EXPECT_EQ(staged(e), content);
  EXPECT_EQ(server.ranges(object_path(e.sha256)), std::vector<std::string>{"bytes=400-"});

  std::vector<std::string> m = channel.messages();
  ASSERT_GE(m.size(), 2u);
  // Whether the worker has named its file by the first tick is a matter of timing.
  EXPECT_EQ(
      m.front().rfind(
          R"({"stage":"downloading","doneBytes":400,"totalBytes":1000,"doneFiles":0,"totalFiles":1,"file":)",
          0),
      0u)
      << m.front();
  EXPECT_NE(m.back().find(R"("doneBytes":1000,"totalBytes":1000,"doneFiles":1,"totalFiles":1)"),
            std::string::npos)
      << m.back();
}

TEST_F(DownloadFixture, FailedSendsDoNotStopTheDownload) {
  std::string content = pattern(3000, 15);
  FileEntry e = serve("x", content);
  channel.fail_sends = true;
  ASSERT_TRUE(run({e}).ok());
  EXPECT_EQ(staged(e), content);
  EXPECT_GE(channel.messages().size(), 2u);  // the first tick and the final one at least
}

TEST_F(DownloadFixture, ServerIgnoringRangeRestartsFromTheFirstByte) {
  std::string content = pattern(1000, 2);
  FileEntry e = serve("a", content);
  test::Reply whole = test::Reply::ok(content);
  whole.honour_range = false;
  server.set(object_path(e.sha256), whole);
  // A part whose bytes are wrong: only a restart from byte 0 can give the right object.
  test::make_dirs(staging());
  test::write_file(staging().join(e.sha256 + ".part"), std::string(400, 'z'));

  ASSERT_TRUE(run({e}).ok());
  EXPECT_EQ(staged(e), content);
  EXPECT_EQ(server.ranges(object_path(e.sha256)), std::vector<std::string>{"bytes=400-"});
  EXPECT_NE(channel.messages().back().find(R"("doneBytes":1000,)"), std::string::npos);
  EXPECT_TRUE(env.sleeps().empty());
}

TEST_F(DownloadFixture, OverlongBodyIsCutOneBytePastTheSizeAndTriedAgain) {
  std::string content = pattern(1000, 3);
  FileEntry e = serve("Data/a.pak", content);
  server.set_sequence(object_path(e.sha256),
                      {test::Reply::ok(content + "0123456789"), test::Reply::ok(content)});
  UpdateResult r = run({e});
  const std::string log = env.take_log();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(staged(e), content);
  EXPECT_EQ(env.elapsed(), seconds(1));  // one wait, after attempt 1
  EXPECT_EQ(log,
            "[updater] Data/a.pak attempt 1 failed: Data/a.pak did not download correctly (1001 "
            "bytes, expected 1000).\n");
  EXPECT_EQ(server.ranges(object_path(e.sha256)), (std::vector<std::string>{"", ""}));
}

TEST_F(DownloadFixture, DroppedConnectionResumesButShortCleanEndRestarts) {
  std::string content = pattern(1000, 4);
  FileEntry dropped = serve("dropped", content);
  test::Reply drop = test::Reply::ok(content);
  drop.drop_after = 300;
  server.set_sequence(object_path(dropped.sha256), {drop, test::Reply::ok(content)});

  std::string other = pattern(800, 5);
  FileEntry shortened = serve("short", other);
  test::Reply chunked = test::Reply::ok(other.substr(0, 500));
  chunked.framing = test::Reply::Framing::Chunked;
  server.set_sequence(object_path(shortened.sha256), {chunked, test::Reply::ok(other)});

  UpdateResult r = run({dropped, shortened});
  const std::string log = env.take_log();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(staged(dropped), content);
  EXPECT_EQ(staged(shortened), other);
  // The broken transfer keeps its part and resumes; the short one is thrown away.
  EXPECT_EQ(server.ranges(object_path(dropped.sha256)),
            (std::vector<std::string>{"", "bytes=300-"}));
  EXPECT_EQ(server.ranges(object_path(shortened.sha256)), (std::vector<std::string>{"", ""}));
  EXPECT_NE(log.find("[updater] dropped attempt 1 failed: Couldn't download a file: " +
                     server.url(object_path(dropped.sha256)) + ": "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[updater] short attempt 1 failed: short did not download correctly (500 "
                     "bytes, expected 800)."),
            std::string::npos)
      << log;
  EXPECT_NE(channel.messages().back().find(R"("doneBytes":1800,"totalBytes":1800,"doneFiles":2)"),
            std::string::npos);
}

TEST_F(DownloadFixture, FiveDigestMismatchesFailWithFourLogLinesAndFourWaits) {
  std::string content = pattern(100, 6);
  FileEntry e = serve("Data/b.pak", content);
  server.set(object_path(e.sha256), test::Reply::ok(pattern(100, 7)));
  UpdateResult r = run({e});
  const std::string log = env.take_log();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Data/b.pak did not download correctly (checksum mismatch).");
  // Waits of 1, 2, 4 and 8 s after attempts 1 to 4: between their lines, then before the fifth.
  EXPECT_EQ(env.log_times(), (Times{seconds(0), seconds(1), seconds(3), seconds(7)}));
  EXPECT_EQ(env.elapsed(), seconds(15));
  EXPECT_EQ(server.request_count(object_path(e.sha256)), 5u);
  std::string line = "Data/b.pak did not download correctly (checksum mismatch).\n";
  EXPECT_EQ(log, "[updater] Data/b.pak attempt 1 failed: " + line +
                     "[updater] Data/b.pak attempt 2 failed: " + line +
                     "[updater] Data/b.pak attempt 3 failed: " + line +
                     "[updater] Data/b.pak attempt 4 failed: " + line);
  EXPECT_TRUE(staging_names().empty());
}

TEST_F(DownloadFixture, MissingObjectFailsWithoutRetry) {
  FileEntry e{"Data/c.pak", 10, sha256_hex("not served"), false};
  UpdateResult r = run({e});
  const std::string log = env.take_log();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "A file is missing on the patch server: " + server.url(object_path(e.sha256)));
  EXPECT_EQ(server.request_count(object_path(e.sha256)), 1u);
  EXPECT_TRUE(env.sleeps().empty());
  EXPECT_EQ(log, "");
}

TEST_F(DownloadFixture, ServerErrorsAreRetriedThenReported) {
  std::string content = pattern(10, 8);
  FileEntry e = serve("e", content);
  server.set_sequence(
      object_path(e.sha256),
      {test::Reply::with_status(503), test::Reply::with_status(500), test::Reply::ok(content)});
  UpdateResult r = run({e});
  const std::string log = env.take_log();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(env.log_times(), (Times{seconds(0), seconds(1)}));  // waits of 1 s, then 2 s
  EXPECT_EQ(env.elapsed(), seconds(3));
  EXPECT_EQ(log, "[updater] e attempt 1 failed: Couldn't download a file: HTTP 503 for " +
                     server.url(object_path(e.sha256)) +
                     "\n[updater] e attempt 2 failed: Couldn't download a file: HTTP 500 for " +
                     server.url(object_path(e.sha256)) + "\n");
}

TEST_F(DownloadFixture, ImpossibleListedSizeFailsAsASizeMismatch) {
  std::string content = pattern(700, 16);
  FileEntry e = serve("huge", content);
  e.size = UINT64_MAX;
  UpdateResult r = run({e});  // free space unknown: no space check
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "huge did not download correctly (700 bytes, expected 18446744073709551615).");
  EXPECT_TRUE(staging_names().empty());
}

TEST_F(DownloadFixture, ZeroSizeObjects) {
  FileEntry empty{"Data/empty", 0, sha256_hex(""), false};
  ASSERT_TRUE(run({empty}).ok());
  EXPECT_EQ(staged(empty), "");
  EXPECT_EQ(server.request_count(object_path(empty.sha256)), 0u);

  FileEntry wrong{"Data/wrong", 0, sha256_hex("x"), false};
  UpdateResult r = run({wrong});
  const std::string log = env.take_log();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Data/wrong did not download correctly (checksum mismatch).");
  EXPECT_EQ(server.request_count(object_path(wrong.sha256)), 0u);
  EXPECT_TRUE(env.sleeps().empty());
  EXPECT_EQ(log, "");
}

TEST_F(DownloadFixture, SharedDigestsAreFetchedOnceAndCountedForSpace) {
  std::string content = pattern(10, 9);
  FileEntry a = serve("a", content);
  FileEntry b = a, c = a;
  b.path = "b";
  c.path = "c";
  // need = 10 unique + 20 duplicate bytes.
  const uint64_t margin = 256ull << 20;
  free_space = 30 + margin - 1;
  UpdateResult r = run({a, b, c});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(UpdateError::Kind::NoSpace));
  EXPECT_EQ(r.error().text(), UpdateError::no_space(30, 30 + margin - 1).text());
  EXPECT_EQ(server.request_count(object_path(a.sha256)), 0u);

  free_space = 30 + margin;
  ASSERT_TRUE(run({a, b, c}).ok());
  EXPECT_EQ(server.request_count(object_path(a.sha256)), 1u);
  EXPECT_NE(channel.messages().back().find(
                R"("doneBytes":10,"totalBytes":10,"doneFiles":1,"totalFiles":1)"),
            std::string::npos);

  free_space = std::nullopt;  // unknown free space: no check
  ASSERT_TRUE(run({a, b, c}).ok());
}

// A run refused for space has staged nothing: a staging folder it made itself goes again, so the
// game folder does not count as holding the game afterwards; one that was there before stays
// with what the scan kept, since a later run resumes from it.
TEST_F(DownloadFixture, TooLittleSpaceLeavesOnlyTheStagingFolderThatWasThere) {
  std::string content = pattern(1000, 11);
  FileEntry e = serve("Data/a.pak", content);
  const Path outside = dir.path().join("outside");
  struct Case {
    const char* name;
    std::function<void()> before;
    bool staging_stays;
    std::set<std::string> names_after;
  };
  const std::vector<Case> cases = {
      {"no staging folder", [] {}, false, {}},
      {"an empty staging folder", [&] { test::make_dirs(staging()); }, true, {}},
      {"a part of the wanted object",
       [&] {
         test::make_dirs(staging());
         test::write_file(staging().join(e.sha256 + ".part"), content.substr(0, 300));
       },
       true,
       {e.sha256 + ".part"}},
      {"only an object no longer wanted",
       [&] {
         test::make_dirs(staging());
         test::write_file(staging().join(sha256_hex("old")), "old");
       },
       true,
       {}},
      // The link goes, never what it names; the folder made in its place goes again.
      {"a link of the staging folder's name",
       [&] {
         test::make_dirs(outside);
         test::write_file(outside.join("keep"), "kept");
         test::make_dirs(dir.path().join("game"));
         ASSERT_EQ(::symlink(outside.c_str(), staging().c_str()), 0);
       },
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Path& p : {dir.path().join("game"), outside}) {
      if (lstat_path(p)) {
        ASSERT_TRUE(remove_all(p).ok());
      }
    }
    c.before();
    free_space = 0;
    UpdateResult r = run({e});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(UpdateError::Kind::NoSpace));
    std::optional<struct stat> st = lstat_path(staging());
    EXPECT_EQ(st.has_value(), c.staging_stays);
    if (st) {
      EXPECT_TRUE(S_ISDIR(st->st_mode));
    }
    EXPECT_EQ(staging_names(), c.names_after);
    EXPECT_EQ(server.request_count(object_path(e.sha256)), 0u);
  }
  EXPECT_EQ(test::read_file(outside.join("keep")), "kept");
  EXPECT_EQ(env.take_log(), "");
}

// Transfers that end before their first byte, by failure or cancel, have staged nothing either:
// the staging folder the run made goes again, empty part files and all. One that was there
// before the run stays. (A part that holds bytes keeps the folder: see the real failure that
// stops the other transfers.)
TEST_F(DownloadFixture, TransfersEndedBeforeTheirFirstByteLeaveNoStagingFolderTheRunMade) {
  FileEntry missing{"Data/missing.pak", 10, sha256_hex("missing"), false};
  server.set(object_path(missing.sha256), test::Reply::with_status(404));
  std::string content = pattern(1000, 12);
  FileEntry dropped = serve("Data/dropped.pak", content);
  test::Reply drop = test::Reply::ok(content);
  drop.drop_after = 0;
  server.set(object_path(dropped.sha256), drop);
  struct Case {
    const char* name;
    bool staging_before;
    bool cancelled;
    std::vector<FileEntry> list;
    UpdateError::Kind kind;
  } cases[] = {
      {"an object missing on the server",
       false,
       false,
       {missing},
       UpdateError::Kind::MissingOnServer},
      {"a connection dropped before any byte, every attempt",
       false,
       false,
       {dropped},
       UpdateError::Kind::Download},
      {"cancelled at once", false, true, {dropped, missing}, UpdateError::Kind::Cancelled},
      {"an empty staging folder that was there",
       true,
       false,
       {missing},
       UpdateError::Kind::MissingOnServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Path game = dir.path().join("game");
    if (lstat_path(game)) {
      ASSERT_TRUE(remove_all(game).ok());
    }
    if (c.staging_before) test::make_dirs(staging());
    cancel = c.cancelled;
    UpdateResult r = run(c.list);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(c.kind)) << r.error().text();
    std::optional<struct stat> st = lstat_path(staging());
    EXPECT_EQ(st.has_value(), c.staging_before);
    EXPECT_EQ(staging_names(), std::set<std::string>{});
  }
  env.take_log();
}

TEST_F(DownloadFixture, PresentBytesReduceTheSpaceNeeded) {
  std::string content = pattern(1000, 10);
  FileEntry e = serve("a", content);
  test::make_dirs(staging());
  test::write_file(staging().join(e.sha256 + ".part"), content.substr(0, 600));
  free_space = 400 + (256ull << 20);
  ASSERT_TRUE(run({e}).ok());
  EXPECT_EQ(staged(e), content);
}

TEST_F(DownloadFixture, CancelDuringATransferKeepsThePartForTheNextRun) {
  // Larger than the bytes before the hold and one read (at most 256 KiB) after it: the cancel
  // test after that read ends the transfer with part of the object written.
  std::string content = pattern(600'000, 11);
  FileEntry e = serve("Data/big", content);
  // The first 100 bytes come, then the rest waits until the run has been cancelled.
  test::Reply held = test::Reply::ok(content);
  held.stall_after = 100;
  held.hold = std::make_shared<test::Hold>();
  server.set_sequence(object_path(e.sha256), {held, test::Reply::ok(content)});
  Path part = staging().join(e.sha256 + ".part");
  std::thread canceller([&] {
    // Once the object is asked for, its staging folder exists.
    EXPECT_TRUE(
        held.hold->wait_reached() &&
        test::wait_in_folder(staging(), [&] { return test::file_size_or_zero(part) >= 100; }))
        << "the first bytes never reached the part file";
    cancel = true;
    held.hold->release();
  });
  UpdateResult r = run({e});
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Cancelled.");
  EXPECT_EQ(staging_names(), std::set<std::string>{e.sha256 + ".part"});
  std::string kept = test::read_file(part).value_or("");
  ASSERT_GE(kept.size(), 100u);
  ASSERT_LT(kept.size(), content.size());
  EXPECT_EQ(kept, content.substr(0, kept.size()));

  cancel = false;
  ASSERT_TRUE(run({e}).ok());
  EXPECT_EQ(staged(e), content);
  EXPECT_EQ(server.ranges(object_path(e.sha256)).back(),
            "bytes=" + std::to_string(kept.size()) + "-");
}

TEST_F(DownloadFixture, CancelWinsOverAFailureAtTheSameTime) {
  FileEntry missing{"m", 10, sha256_hex("missing"), false};
  cancel = true;
  UpdateResult r = run({missing});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Cancelled.");
}

TEST_F(DownloadFixture, OneWorkerFetchesTheLargestFirstAndEqualSizesInListOrder) {
  // The order the server sees: largest first, objects of one size in the order of the list, an
  // object shared by two entries once, at its first entry's place.
  const std::pair<const char*, std::string> files[] = {
      {"small", "one"},    {"nine", "123456789"},     {"five-a", "aaaaa"}, {"shared", "aaaaa"},
      {"five-b", "bbbbb"}, {"eleven", "12345678901"}, {"five-c", "ccccc"},
  };
  std::vector<FileEntry> list;
  std::map<std::string, std::string> first_name;  // object path -> its first entry's path
  for (const auto& [path, content] : files) {
    list.push_back(serve(path, content));
    first_name.try_emplace(object_path(list.back().sha256), path);
  }
  std::mutex m;
  std::vector<std::string> seen;
  for (const auto& [object, name] : first_name) {
    server.set_handler(object, [&, object = object, name = name](const test::Request&) {
      std::lock_guard l(m);
      seen.push_back(name);
      for (const auto& [path, content] : files) {
        if (object_path(sha256_hex(content)) == object) return test::Reply::ok(content);
      }
      return test::Reply::with_status(404);
    });
  }
  ASSERT_TRUE(run(list, 1).ok());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"eleven", "nine", "five-a", "five-b", "five-c", "small"}));
  for (const FileEntry& e : list) EXPECT_TRUE(staged(e)) << e.path;
}

TEST_F(DownloadFixture, FortyObjectsStartThirtyTwoWorkersFromBothEnds) {
  std::vector<FileEntry> list;
  std::map<std::string, size_t> rank_of;  // object path -> position in size order (0 largest)
  for (size_t i = 0; i < 40; ++i) {
    std::string content = pattern(100 + i, 100 + unsigned(i));
    list.push_back(FileEntry{test::numbered("f", i), content.size(), sha256_hex(content), false});
    rank_of[object_path(list.back().sha256)] = 39 - i;
  }
  // Every request waits until 32 have arrived at once (or a time-out), so the first 32 requests
  // are the first job of each of the 32 workers.
  std::mutex m;
  std::condition_variable cv;
  std::vector<size_t> first_ranks;
  size_t arrived = 0;
  for (size_t i = 0; i < 40; ++i) {
    std::string content = pattern(100 + i, 100 + unsigned(i));
    std::string path = object_path(list[i].sha256);
    server.set_handler(path, [&, content, path](const test::Request&) {
      std::unique_lock l(m);
      if (++arrived <= 32) first_ranks.push_back(rank_of[path]);
      cv.notify_all();
      cv.wait_for(l, std::chrono::seconds(10), [&] { return arrived >= 32; });
      return test::Reply::ok(content);
    });
  }
  ASSERT_TRUE(run(list).ok());
  ASSERT_EQ(first_ranks.size(), 32u);
  std::set<size_t> first(first_ranks.begin(), first_ranks.end());
  std::set<size_t> expected;
  for (size_t r = 0; r < 16; ++r) expected.insert(r);   // even workers: the largest
  for (size_t r = 24; r < 40; ++r) expected.insert(r);  // odd workers: the smallest
  EXPECT_EQ(first, expected);
  for (const FileEntry& e : list) EXPECT_TRUE(staged(e)) << e.path;
}

TEST_F(DownloadFixture, HostileServerNeverGetsUnverifiedBytesIntoTheGame) {
  Path game = dir.path().join("game");
  test::make_dirs(game.join("Data"));
  test::write_file(game.join("Data/a.pak"), "old content");
  std::string content = pattern(5000, 12);
  FileEntry e = serve("Data/a.pak", content);
  test::Reply wrong = test::Reply::ok(pattern(5000, 13));
  test::Reply overlong = test::Reply::ok(content + "tail");
  overlong.announced_length = 5004;
  test::Reply garbage;
  garbage.raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") + "junk";
  test::Reply short_chunked = test::Reply::ok(content.substr(0, 4000));
  short_chunked.framing = test::Reply::Framing::Chunked;
  test::Reply wrong_again = test::Reply::ok(pattern(5000, 14));
  server.set_sequence(object_path(e.sha256),
                      {wrong, overlong, garbage, short_chunked, wrong_again});

  UpdateResult r = run({e});
  const std::string log = env.take_log();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(server.request_count(object_path(e.sha256)), 5u);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
  // Only a verified object may carry the digest's name, and the game file is the old one.
  EXPECT_EQ(staging_names().count(e.sha256), 0u);
  EXPECT_EQ(test::read_file(game.join("Data/a.pak")), "old content");
}

// What an earlier run (cancelled, failed or killed at any moment) can leave in the staging
// folder, and what the scan and the next download make of it.
TEST_F(DownloadFixture, LeftoversOfEveryKindAreKeptOrRemovedAndTheRunCompletes) {
  std::vector<FileEntry> list;
  std::vector<std::string> contents;
  for (unsigned i = 0; i < 7; ++i) {
    contents.push_back(pattern(1000, 300 + i));
    list.push_back(serve("Data/o" + std::to_string(i), contents.back()));
  }
  const FileEntry &full_part = list[0], &corrupt_part = list[1], &long_part = list[2],
                  &complete = list[3], &upper = list[4], &linked = list[5], &folder = list[6];
  test::make_dirs(staging());
  // A part at its full length, killed before its verification: verified without a request.
  test::write_file(staging().join(full_part.sha256 + ".part"), contents[0]);
  // A part at its full length with wrong bytes: fails verification and starts again.
  test::write_file(staging().join(corrupt_part.sha256 + ".part"), pattern(1000, 999));
  // Over-long part (an over-long body cut one byte past the size): removed by the scan.
  test::write_file(staging().join(long_part.sha256 + ".part"), contents[2] + "x");
  // A complete object: kept, no request.
  test::write_file(staging().join(complete.sha256), contents[3]);
  // The right bytes under the upper-case digest: not the launcher's name, removed.
  std::string upper_name = upper.sha256;
  for (char& c : upper_name) c = static_cast<char>(toupper(c));
  test::write_file(staging().join(upper_name), contents[4]);
  // A link named like an object, pointing outside at a file of the right length and bytes:
  // the link goes, the file it points at stays untouched.
  Path outside = dir.path().join("outside");
  test::make_dirs(outside.join("inner"));
  test::write_file(outside.join("object"), contents[5]);
  test::write_file(outside.join("inner/keep"), "keep");
  ASSERT_EQ(symlink(outside.join("object").c_str(), staging().join(linked.sha256).c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), staging().join("linked-folder").c_str()), 0);
  // A folder named like a part, with content: removed with everything in it.
  test::make_dirs(staging().join(folder.sha256 + ".part/nested"));
  test::write_file(staging().join(folder.sha256 + ".part/nested/file"), "x");
  test::make_dirs(staging().join("sub/deeper"));
  // Names that are not UTF-8 are read with replacement characters but removed by their bytes.
  test::write_file(staging().join("bad\xff\xfe.part"), "x");
  test::write_file(staging().join(full_part.sha256 + ".part.part"), contents[0]);

  UpdateResult r = run(list);
  const std::string log = env.take_log();
  ASSERT_TRUE(r.ok()) << r.error().text();

  std::set<std::string> expected;
  for (size_t i = 0; i < list.size(); ++i) {
    expected.insert(list[i].sha256);
    EXPECT_EQ(staged(list[i]), contents[i]) << i;
  }
  EXPECT_EQ(staging_names(), expected);
  EXPECT_EQ(test::read_file(outside.join("object")), contents[5]);
  EXPECT_EQ(test::read_file(outside.join("inner/keep")), "keep");

  struct Requests {
    const FileEntry& entry;
    std::vector<std::string> ranges;
  } requests[] = {
      {full_part, {}}, {corrupt_part, {""}}, {long_part, {""}}, {complete, {}},
      {upper, {""}},   {linked, {""}},       {folder, {""}},
  };
  for (const Requests& q : requests) {
    EXPECT_EQ(server.ranges(object_path(q.entry.sha256)), q.ranges) << q.entry.path;
  }
  EXPECT_EQ(log,
            "[updater] Data/o1 attempt 1 failed: Data/o1 did not download correctly "
            "(checksum mismatch).\n");
  EXPECT_EQ(env.elapsed(), seconds(1));  // one wait, after attempt 1
  // The corrupt part's bytes were taken back when it was removed: the count ends exact.
  EXPECT_NE(channel.messages().back().find(
                R"("doneBytes":7000,"totalBytes":7000,"doneFiles":7,"totalFiles":7)"),
            std::string::npos)
      << channel.messages().back();
}

TEST_F(DownloadFixture, FailuresBeforeAnyTransfer) {
  std::string content = pattern(100, 20);
  FileEntry e = serve("a", content);
  // The game folder is a file: the staging folder cannot be made.
  test::write_file(dir.path().join("game"), "not a folder");
  UpdateResult r = run({e});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "File error: Not a directory (os error 20)");
  EXPECT_EQ(server.request_count(object_path(e.sha256)), 0u);
  EXPECT_TRUE(channel.messages().empty());
}

TEST_F(DownloadFixture, CancelDuringTheWaitBetweenAttempts) {
  std::string content = pattern(100, 21);
  FileEntry e = serve("a", content);
  server.set(object_path(e.sha256), test::Reply::with_status(503));
  env.after_each_sleep([this, sleeps = 0]() mutable {
    if (++sleeps == 3) cancel = true;
  });
  UpdateResult r = run({e});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Cancelled.");
  // The wait polls the flag every 100 ms and ends at the first poll that sees it.
  EXPECT_EQ(env.elapsed(), milliseconds(300));
  EXPECT_EQ(server.request_count(object_path(e.sha256)), 1u);
}

TEST_F(DownloadFixture, ARealFailureStopsTheOtherTransfersAndIsTheAnswer) {
  // Two workers: worker 0 takes the large dripping object, worker 1 the small missing one.
  std::string content = pattern(3000, 22);
  FileEntry slow = serve("slow", content);
  test::Reply dripping = test::Reply::ok(content);
  dripping.drip = std::chrono::milliseconds(2);
  server.set(object_path(slow.sha256), dripping);
  FileEntry missing{"missing", 10, sha256_hex("missing"), false};
  // The 404 comes once the large transfer has written its first bytes.
  Path slow_part = staging().join(slow.sha256 + ".part");
  server.set_handler(object_path(missing.sha256), [&](const test::Request&) {
    EXPECT_TRUE(test::wait_in_folder(staging(), [&] {
      return test::file_size_or_zero(slow_part) >= 10;
    })) << "the large transfer wrote nothing";
    return test::Reply::with_status(404);
  });
  UpdateResult r = run({slow, missing}, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "A file is missing on the patch server: " + server.url(object_path(missing.sha256)));
  // The large transfer was ended by the pool's stop, not run to its end; its part stays.
  std::optional<std::string> part = test::read_file(slow_part);
  ASSERT_TRUE(part);
  EXPECT_LT(part->size(), content.size());
  EXPECT_FALSE(staged(slow));
  EXPECT_EQ(server.request_count(object_path(slow.sha256)), 1u);
}

TEST_F(DownloadFixture, AfterHostileAnswersTheGameFileIsTheVerifiedObject) {
  Path game = dir.path().join("game");
  test::make_dirs(game.join("Data"));
  test::write_file(game.join("Data/a.pak"), "old content");
  std::string content = pattern(5000, 23);
  FileEntry e = serve("Data/a.pak", content);
  test::Reply overlong = test::Reply::ok(content + "tail");
  overlong.announced_length = 5004;
  test::Reply lying_length = test::Reply::ok(content.substr(0, 2000));
  lying_length.announced_length = 5000;  // promises the whole object, ends early
  test::Reply ignores_range = test::Reply::ok(pattern(5000, 24));
  ignores_range.honour_range = false;
  test::Reply dropped = test::Reply::ok(content);
  dropped.drop_after = 1500;
  server.set_sequence(object_path(e.sha256),
                      {overlong, lying_length, ignores_range, dropped, test::Reply::ok(content)});
  UpdateResult d = run({e});
  ASSERT_TRUE(d.ok()) << d.error().text();
  HashCache cache;
  std::vector<FileEntry> list = {e};
  ASSERT_TRUE(
      install_phase(env, test::entry_refs(list), list, game, staging(), cache, channel, nullptr)
          .ok());
  EXPECT_EQ(test::read_file(game.join("Data/a.pak")), content);
  EXPECT_EQ(cache.files["Data/a.pak"].sha256, e.sha256);
}

// A file error while an object is fetched ends the phase at once: no retry, no log line, the
// entry's path in the text. The download runs in the transfer program as an unprivileged user
// (root would pass the folder's permissions), not in a forked copy of this threaded process.
TEST_F(DownloadFixture, FileErrorsAreFinal) {
  struct Case {
    const char* what;
    std::function<void()> prepare;  // runs in the test before the download
    std::vector<std::string> options;
    const char* text;
  } cases[] = {
      {"the part file cannot be created",
       [&] {
         test::make_dirs(staging());
         // Owned by the user the download runs as, who may not write in it.
         if (geteuid() == 0) {
           ASSERT_EQ(chown(dir.path().join("game").c_str(), 65534, 65534), 0);
           ASSERT_EQ(chown(staging().c_str(), 65534, 65534), 0);
         }
         chmod(staging().c_str(), 0555);
       },
       {},
       "File error on Data/a: Permission denied (os error 13)"},
      {"a write is refused (file size limit)",
       [] {},
       {"--file-size-limit", "500"},
       "File error on Data/a: File too large (os error 27)"},
  };
  std::string content = pattern(2000, 25);
  FileEntry e = serve("Data/a", content);
  Path list = dir.path().join("list");
  test::write_transfer_list(list, {e});
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  }
  for (const Case& c : cases) {
    size_t before = server.request_count(object_path(e.sha256));
    c.prepare();
    std::vector<std::string> args = {NIMBRA_TRANSFER_RUN, "--unprivileged"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--download-only", server.base_url(), dir.path().join("game").bytes(),
                             list.bytes()});
    Path out = dir.path().join("out"), log = dir.path().join("log");
    int status = test::wait_for(test::spawn_program(args, out, log));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.what << " " << status;
    EXPECT_EQ(test::read_file(out), std::string(c.text) + "\n") << c.what;
    EXPECT_EQ(test::read_file(log), "") << c.what;
    EXPECT_EQ(server.request_count(object_path(e.sha256)), before + 1) << c.what;
    chmod(staging().c_str(), 0755);
    ASSERT_TRUE(remove_all(dir.path().join("game")).ok());
  }
}

// The staging folder changed behind the download's back while the server answers: the failing
// file step ends the object at once, without a retry.
TEST_F(DownloadFixture, FileStepsFailingMidAttemptAreFinal) {
  std::string content = pattern(1500, 26);
  FileEntry e = serve("Data/a", content);
  const Path part = staging().join(e.sha256 + ".part");
  struct Case {
    const char* what;
    std::optional<std::string> part_before;  // left by an earlier run
    std::function<void()> while_answering;
    const char* text;
  } cases[] = {
      // Resuming appends to the part file and never creates it.
      {"the part to resume vanished", content.substr(0, 500), [&] { unlink(part.c_str()); },
       "File error on Data/a: No such file or directory (os error 2)"},
      // The verified part cannot take the object's name.
      {"the object's name is taken by a folder", std::nullopt,
       [&] { test::make_dirs(staging().join(e.sha256 + "/inside")); },
       "File error on Data/a: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    test::make_dirs(staging());
    if (c.part_before) test::write_file(part, *c.part_before);
    server.set_handler(object_path(e.sha256), [&](const test::Request&) {
      c.while_answering();
      return test::Reply::ok(content);
    });
    size_t before = server.request_count(object_path(e.sha256));
    UpdateResult r = run({e});
    const std::string log = env.take_log();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
    EXPECT_EQ(log, "") << c.what;
    EXPECT_TRUE(env.sleeps().empty()) << c.what;
    EXPECT_EQ(server.request_count(object_path(e.sha256)), before + 1) << c.what;
    ASSERT_TRUE(remove_all(staging()).ok());
  }
}

}  // namespace
}  // namespace nimbra
