// A download and install killed with SIGKILL at any moment leaves a game folder whose files are
// each either the old file or the complete new one, and the next run completes it, resuming the
// part files it finds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/file_system.h"
#include "support/digest.h"
#include "support/entry_refs.h"
#include "support/fake_env.h"
#include "support/folder_watch.h"
#include "support/recording_channel.h"
#include "support/spawned_program.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "updater/download.h"
#include "updater/game_install.h"

namespace nimbra {
namespace {

using test::sha256_hex;

std::string filled(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

UpdateResult update_once(const std::string& base, std::vector<FileEntry> list, const Path& game) {
  Path staging = game.join(".patch-tmp");
  test::FakeEnv env;
  Agent agent = make_agent(env);
  std::atomic<bool> cancel{false};
  test::RecordingChannel channel;
  HashCache cache;
  StagedObjects staged;
  if (UpdateResult d = download_phase(env, base, test::entry_refs(list), staging, agent, 32, cancel,
                                      channel, DownloadHooks::real(), &staged);
      !d.ok()) {
    return d;
  }
  return install_phase(env, test::entry_refs(list), list, game, staging, cache, channel, &staged);
}

// Starts the transfer program on `game`; with `kill_at`, it kills itself at that message of
// the install. The runs to kill are programs of their own, not forked copies of this threaded
// process (see support/spawned_program.h).
pid_t start_transfer(const std::string& base, const Path& game, const Path& list_file,
                     int kill_at = 0) {
  std::vector<std::string> args = {NIMBRA_TRANSFER_RUN, base, game.bytes(), list_file.bytes()};
  if (kill_at > 0) args.push_back(std::to_string(kill_at));
  return test::spawn_program(args);
}

std::string object_path(const std::string& digest) {
  return "/objects/" + digest.substr(0, 2) + "/" + digest;
}

TEST(TransferKill, EveryMomentLeavesOldOrCompleteNewFilesAndTheNextRunFinishes) {
  test::TempDir dir;
  Path game = dir.path().join("game");
  Path list_file = dir.path().join("list");
  test::TestHttpServer server;

  struct File {
    std::string path, old_content, new_content;
  };
  std::vector<File> files;
  std::vector<FileEntry> list;
  // Half of each object comes at once, the rest after `pause`, or never while `hold` is set:
  // a held reply ends only when the server stops.
  auto half_then_rest = [](const std::string& content, std::chrono::milliseconds pause,
                           std::shared_ptr<test::Hold> hold = nullptr) {
    test::Reply reply = test::Reply::ok(content);
    reply.stall_after = content.size() / 2;
    reply.stall_for = pause;
    reply.hold = std::move(hold);
    return reply;
  };
  auto held = std::make_shared<test::Hold>();
  const auto brief = std::chrono::milliseconds(60);
  for (unsigned i = 0; i < 6; ++i) {
    size_t size = i < 2 ? 3 << 20 : 40'000 + i;
    File f{"Data/f" + std::to_string(i), filled(size / 2, 1000 + i), filled(size, 2000 + i)};
    std::string digest = sha256_hex(f.new_content);
    // The two large objects are held after their first half until the first kill has landed.
    server.set(object_path(digest), i < 2 ? half_then_rest(f.new_content, {}, held)
                                          : half_then_rest(f.new_content, brief));
    test::make_dirs(game.join("Data"));
    test::write_file(game.join(f.path), f.old_content);
    list.push_back(FileEntry{f.path, size, digest, false});
    files.push_back(std::move(f));
  }
  // Two entries share the first object: the install's copy path is killed too.
  list.push_back(FileEntry{"Data/copy-of-f0", list[0].size, list[0].sha256, false});
  files.push_back(File{"Data/copy-of-f0", "", files[0].new_content});
  test::write_transfer_list(list_file, list);

  auto check_files = [&](int delay_ms) {
    for (const File& f : files) {
      std::optional<std::string> now = test::read_file(game.join(f.path));
      bool is_old = f.old_content.empty() ? !now.has_value() : now == f.old_content;
      EXPECT_TRUE(is_old || now == f.new_content) << f.path << " after a kill at " << delay_ms;
    }
  };
  auto part_size = [&](size_t i) -> off_t {
    struct stat st;
    Path part = game.join(".patch-tmp/" + list[i].sha256 + ".part");
    return ::stat(part.c_str(), &st) == 0 ? st.st_size : 0;
  };

  // The first kill lands in the middle of a large transfer, whatever the machine's load: once
  // a part file holds bytes while the server holds back the rest. The next run to ask for
  // that object must resume it from there.
  std::vector<off_t> left_at(2, 0);
  {
    pid_t pid = start_transfer(server.base_url(), game, list_file);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(held->wait_reached(1, std::chrono::seconds(60)));
    // The transfer program asks for objects only once its staging folder exists.
    test::wait_in_folder(
        game.join(".patch-tmp"), [&] { return part_size(0) > 0 || part_size(1) > 0; },
        std::chrono::seconds(60));
    kill(pid, SIGKILL);
    int status = test::wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended with the large objects held: " << status;
    check_files(-1);
    for (size_t i = 0; i < 2; ++i) {
      left_at[i] = part_size(i);
      EXPECT_LT(left_at[i], static_cast<off_t>(list[i].size)) << i;
    }
    ASSERT_TRUE(left_at[0] > 0 || left_at[1] > 0) << "no part file held bytes within 60 s";
  }
  for (size_t i = 0; i < 2; ++i) {
    server.set(object_path(list[i].sha256), half_then_rest(files[i].new_content, brief));
  }

  // Then kills at moments spread over the whole run (downloads, checks, the install): wherever
  // they land, each file is old or complete new.
  int finished_in_child = 0;
  for (int delay_ms : {1, 15, 30, 45, 70, 90, 110, 140, 170, 200}) {
    pid_t pid = start_transfer(server.base_url(), game, list_file);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));  // the kill's moment
    kill(pid, SIGKILL);
    int status = test::wait_for(pid);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      ++finished_in_child;
    }
    check_files(delay_ms);
  }

  UpdateResult last = update_once(server.base_url(), list, game);
  ASSERT_TRUE(last.ok()) << last.error().text();
  for (const File& f : files)
    EXPECT_EQ(test::read_file(game.join(f.path)), f.new_content) << f.path;

  // The part files the first kill left were resumed where they ended, not fetched again: the
  // first request for each after the kill asked for the rest.
  for (size_t i = 0; i < 2; ++i) {
    if (left_at[i] == 0) continue;
    std::vector<std::string> ranges = server.ranges(object_path(list[i].sha256));
    // The killed run's own request came first.
    ASSERT_GE(ranges.size(), 2u) << i;
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(left_at[i]) + "-") << i;
  }
  RecordProperty("runs_finished_before_kill", finished_in_child);
}

// The install killed after each entry in turn (in the transfer program, whose install clock makes
// every entry send a message and whose channel kills the process at one of them): the entries
// installed so far hold their new content, all others their old one, and the next run completes the
// folder, fetching again only the objects that were already moved into place.
TEST(TransferKill, KilledAfterEachInstalledEntryTheNextRunCompletes) {
  test::TempDir dir;
  test::TestHttpServer server;
  struct File {
    std::string path, old_content, new_content;
  };
  const std::string shared = filled(30'000, 1), one = filled(20'000, 2), two = filled(10'000, 3);
  // In install order: the shared digest's group (two copies, then the staged object), then one
  // and two.
  std::vector<File> files = {{"Data/shared-1", "", shared},
                             {"Data/shared-2", "old shared-2", shared},
                             {"Data/shared-3", "", shared},
                             {"Data/one", "old one", one},
                             {"Data/two", "old two", two}};
  auto entry = [](const File& f) {
    return FileEntry{f.path, f.new_content.size(), sha256_hex(f.new_content), false};
  };
  // The download list in check order: the groups interleave.
  std::vector<FileEntry> list = {entry(files[0]), entry(files[3]), entry(files[1]), entry(files[4]),
                                 entry(files[2])};
  for (const File& f : files) {
    std::string digest = sha256_hex(f.new_content);
    server.set(object_path(digest), test::Reply::ok(f.new_content));
  }
  auto requests = [&](const std::string& content) {
    std::string digest = sha256_hex(content);
    return server.request_count(object_path(digest));
  };

  Path list_file = dir.path().join("list");
  test::write_transfer_list(list_file, list);
  // Messages: 1 before the first entry, 2 to 6 after each entry, 7 the final one.
  for (int kill_at = 1; kill_at <= 7; ++kill_at) {
    Path game = dir.path().join("game" + std::to_string(kill_at));
    test::make_dirs(game.join("Data"));
    for (const File& f : files) {
      if (!f.old_content.empty()) test::write_file(game.join(f.path), f.old_content);
    }
    pid_t pid = start_transfer(server.base_url(), game, list_file, kill_at);
    ASSERT_GT(pid, 0);
    int status = test::wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kill_at << " " << status;

    size_t installed = static_cast<size_t>(std::min(kill_at - 1, 5));
    std::vector<FileEntry> remaining;  // what the next run's check would find different
    for (size_t i = 0; i < files.size(); ++i) {
      std::optional<std::string> now = test::read_file(game.join(files[i].path));
      if (i < installed) {
        EXPECT_EQ(now, files[i].new_content) << files[i].path << " kill at " << kill_at;
      } else {
        EXPECT_EQ(now.value_or(""), files[i].old_content)
            << files[i].path << " kill at " << kill_at;
        remaining.push_back(entry(files[i]));
      }
    }
    std::vector<size_t> before = {requests(shared), requests(one), requests(two)};
    UpdateResult next = update_once(server.base_url(), remaining, game);
    ASSERT_TRUE(next.ok()) << next.error().text();
    for (const File& f : files) {
      EXPECT_EQ(test::read_file(game.join(f.path)), f.new_content) << f.path << " " << kill_at;
    }
    // Every entry still missing found its object staged: nothing was fetched again.
    EXPECT_EQ((std::vector<size_t>{requests(shared), requests(one), requests(two)}), before)
        << kill_at;
  }
}

}  // namespace
}  // namespace nimbra
