// A download and install killed with SIGKILL at any moment leaves a game folder whose files are
// each either the old file or the complete new one, and the next run completes it, resuming the
// part files it finds.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/recording_channel.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "updater/download.h"
#include "updater/fs.h"
#include "updater/install.h"

namespace nimbra {
namespace {

std::string sha256_hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return to_hex(md, sizeof md);
}

std::string filled(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

UpdateResult update_once(const std::string& base, const std::vector<FileEntry>& list,
                         const Path& game) {
  Path staging = game.join(".patch-tmp");
  Agent agent = make_agent();
  std::atomic<bool> cancel{false};
  test::RecordingChannel channel;
  HashCache cache;
  if (UpdateResult d = download_phase(base, list, staging, agent, 32, cancel, channel); !d.ok()) {
    return d;
  }
  return install_phase(list, game, staging, cache, channel);
}

TEST(TransferKill, EveryMomentLeavesOldOrCompleteNewFilesAndTheNextRunFinishes) {
  test::TempDir dir;
  Path game = dir.path().join("game");
  test::TestHttpServer server;

  struct File {
    std::string path, old_content, new_content;
  };
  std::vector<File> files;
  std::vector<FileEntry> list;
  for (unsigned i = 0; i < 6; ++i) {
    size_t size = i < 2 ? 3 << 20 : 40'000 + i;
    File f{"Data/f" + std::to_string(i), filled(size / 2, 1000 + i), filled(size, 2000 + i)};
    std::string digest = sha256_hex(f.new_content);
    test::Reply reply = test::Reply::ok(f.new_content);
    // Half of each object comes at once, the rest after a pause: kills land mid-transfer.
    reply.stall_after = size / 2;
    reply.stall_for = std::chrono::milliseconds(60);
    server.set("/objects/" + digest.substr(0, 2) + "/" + digest, reply);
    test::make_dirs(game.join("Data"));
    test::write_file(game.join(f.path), f.old_content);
    list.push_back(FileEntry{f.path, size, digest, false});
    files.push_back(std::move(f));
  }
  // Two entries share the first object: the install's copy path is killed too.
  list.push_back(FileEntry{"Data/copy-of-f0", list[0].size, list[0].sha256, false});
  files.push_back(File{"Data/copy-of-f0", "", files[0].new_content});

  auto check_files = [&](int delay_ms) {
    for (const File& f : files) {
      std::optional<std::string> now = test::read_file(game.join(f.path));
      bool is_old = f.old_content.empty() ? !now.has_value() : now == f.old_content;
      EXPECT_TRUE(is_old || now == f.new_content) << f.path << " after a kill at " << delay_ms;
    }
  };

  int finished_in_child = 0;
  for (int delay_ms : {1, 15, 30, 45, 70, 90, 110, 140, 170, 200}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(update_once(server.base_url(), list, game).ok() ? 0 : 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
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

  // Killed runs left part files that later runs resumed instead of fetching again.
  size_t resumed = 0;
  for (const FileEntry& e : list) {
    for (const std::string& range :
         server.ranges("/objects/" + e.sha256.substr(0, 2) + "/" + e.sha256)) {
      resumed += !range.empty();
    }
  }
  EXPECT_GT(resumed, 0u);
  RecordProperty("runs_finished_before_kill", finished_in_child);
}

}  // namespace
}  // namespace nimbra
