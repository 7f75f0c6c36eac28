// A download and install killed with SIGKILL at any moment leaves a game folder whose files are
// each either the old file or the complete new one, and the next run completes it, resuming the
// part files it finds.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/file_system.h"
#include "support/recording_channel.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "updater/download.h"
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

  // One kill lands in the middle of a large transfer for certain, whatever the machine's load:
  // once a part file of a large object holds bytes. The next run must resume it.
  {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(update_once(server.base_url(), list, game).ok() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto has_part = [&] {
      for (size_t i = 0; i < 2; ++i) {
        struct stat st;
        Path part = game.join(".patch-tmp/" + list[i].sha256 + ".part");
        if (::stat(part.c_str(), &st) == 0 && st.st_size > 0) return true;
      }
      return false;
    };
    while (!has_part() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before a part file held bytes";
    check_files(-1);
  }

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

// Sends like a channel, and kills its own process with SIGKILL at the n-th message.
class KillingChannel : public ProgressChannel {
 public:
  explicit KillingChannel(int kill_at) : kill_at_(kill_at) {}
  Status send(std::string) override {
    if (++sent_ == kill_at_) raise(SIGKILL);
    return {};
  }

 private:
  int kill_at_;
  int sent_ = 0;
};

// The install killed after each entry in turn (its clock makes every entry send a message, and
// the channel kills the process at one of them): the entries installed so far hold their new
// content, all others their old one, and the next run completes the folder, fetching again only
// the objects that were already moved into place.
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
    server.set("/objects/" + digest.substr(0, 2) + "/" + digest, test::Reply::ok(f.new_content));
  }
  auto requests = [&](const std::string& content) {
    std::string digest = sha256_hex(content);
    return server.request_count("/objects/" + digest.substr(0, 2) + "/" + digest);
  };

  // Messages: 1 before the first entry, 2 to 6 after each entry, 7 the final one.
  for (int kill_at = 1; kill_at <= 7; ++kill_at) {
    Path game = dir.path().join("game" + std::to_string(kill_at));
    test::make_dirs(game.join("Data"));
    for (const File& f : files) {
      if (!f.old_content.empty()) test::write_file(game.join(f.path), f.old_content);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Path staging = game.join(".patch-tmp");
      Agent agent = make_agent();
      std::atomic<bool> cancel{false};
      test::RecordingChannel quiet;
      if (!download_phase(server.base_url(), list, staging, agent, 32, cancel, quiet).ok()) {
        _exit(2);
      }
      HashCache cache;
      KillingChannel killer(kill_at);
      auto t = std::make_shared<std::chrono::steady_clock::time_point>();
      auto clock = [t] { return *t += std::chrono::milliseconds(200); };
      _exit(install_phase(list, game, staging, cache, killer, clock).ok() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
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
