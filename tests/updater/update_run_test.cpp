/*
 * End-to-end tests of run_update against a local patch server and a folder in a temporary
 * directory. The fixture builds a new UpdateJob for each run. The job holds a fresh
 * RecordingChannel for progress, the fixture's cancel flag, a cache path under the temporary
 * directory and the server's base URL. Tests publish a patch list, run, and then inspect the game
 * files, the cache file, request counts and Range headers, progress messages and the FakeEnv log.
 * Runs within one test share the folder and the cache, so each run starts from what the previous
 * one left.
 */
#include "updater/update_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>

#include "game/fake_game_fixture.h"
#include "support/fake_env.h"
#include "support/fifo_guard.h"
#include "support/folder_watch.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "updater/hash_cache.h"
#include "updater/patch_fixture.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using test::PatchFile;
using test::RecordingChannel;
using test::Reply;

// Four entries over three objects. QuorinMain is flagged executable. The backslash path is
// installed as Data/b.pak. Data/copy.pak shares alpha's object, so one download fills two files.
const std::vector<PatchFile> kClient = {
    {"QuorinMain", "#!/bin/true\n", true},
    {"Data/a.pak", "alpha"},
    {"Data\\b.pak", "beta"},
    {"Data/copy.pak", "alpha"},  // the same object under a second path
};

// The offset key.size() + 3 skips the opening quote, the key, the closing quote and the colon.
// stoull stops at the first non-digit, so "totalFiles":4, yields 4.
uint64_t field(const std::string& message, const std::string& key) {
  size_t at = message.find("\"" + key + "\":");
  EXPECT_NE(at, std::string::npos) << message;
  return std::stoull(message.substr(at + key.size() + 3));
}

// The cache's records in path order, for comparison.
std::map<std::string, std::string> sorted(const HashCache& cache) {
  std::map<std::string, std::string> out;
  for (const auto& [path, c] : cache.files) {
    // Each record is flattened to size, mtime and digest, so two caches compare as plain maps
    // keyed by path.
    out[path] = std::to_string(c.size) + " " + std::to_string(c.mtime) + " " + c.sha256;
  }
  return out;
}

class UpdateRun : public testing::Test {
 protected:
  Path game() const { return tmp_ / "game"; }
  Path cache_path() const { return tmp_.path().join("data/hash-cache/game.json"); }
  // The cache file as a run of these short patch lists reads it.
  HashCache saved_cache() const { return load_hash_cache(cache_path(), kClient.size()); }

  // A new RecordingChannel for each run means channel_ holds only the latest run's messages.
  Result<UpdateOutcome, UpdateError> run(bool repair = false) {
    channel_ = std::make_shared<RecordingChannel>();
    UpdateJob job;
    job.dir = dir_override_ ? *dir_override_ : game();
    job.cache_path = cache_path();
    job.cancel_request = cancel_;
    job.on_progress = channel_;
    job.repair = repair;
    job.base_url = server_.base_url();
    return run_update(env_, job);
  }

  // Runs and answers in `log` what the run logged.
  Result<UpdateOutcome, UpdateError> run_logged(std::string& log, bool repair = false) {
    // Drains earlier lines first, so log receives only this run's output.
    env_.take_log();
    auto result = run(repair);
    log = env_.take_log();
    return result;
  }

  // An absent file reads as <missing>, which keeps it distinct from an empty file in a failed
  // comparison.
  std::string read(const std::string& rel) {
    return test::read_file(game().join(rel)).value_or("<missing>");
  }

  test::TempDir tmp_;
  test::TestHttpServer server_;
  test::FakeEnv env_;
  std::shared_ptr<RecordingChannel> channel_;
  // The flag stays set across runs until a test replaces it with make_cancel_flag(), as the resume
  // test does.
  CancelFlag cancel_ = make_cancel_flag();
  // When set, it replaces game() as the job's folder, which lets the folder checks try relative
  // and empty paths.
  std::optional<Path> dir_override_;
};

TEST_F(UpdateRun, FreshInstallWritesEveryFileAndCleansUp) {
  test::publish(server_, "1.0.0", kClient);
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->version, "1.0.0");
  // Four files are written from three objects. The single request for alpha's object below shows
  // that the copy reused it.
  EXPECT_EQ(result->files_written, 4u);

  EXPECT_EQ(read("Data/a.pak"), "alpha");
  EXPECT_EQ(read("Data/b.pak"), "beta");
  EXPECT_EQ(read("Data/copy.pak"), "alpha");
  struct stat st;
  ASSERT_EQ(::stat(game().join("QuorinMain").c_str(), &st), 0);
  // All three execute bits are set on the entry flagged executable.
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  // The staging folder is gone after a successful install.
  EXPECT_NE(::access(game().join(".patch-tmp").c_str(), F_OK), 0);
  EXPECT_EQ(server_.request_count(test::object_path(test::sha256_hex("alpha"))), 1u);
  // One cache record per path, including the copy.
  EXPECT_EQ(saved_cache().files.size(), 4u);

  auto messages = channel_->messages();
  ASSERT_FALSE(messages.empty());
  // The first message is an all-zero UpdateProgress.
  EXPECT_EQ(messages.front(), progress_json(UpdateProgress{}));
  EXPECT_GT(test::count_messages(*channel_, test::kDownloading), 0u);
  EXPECT_GT(test::count_messages(*channel_, test::kInstalling), 0u);
}

TEST_F(UpdateRun, UpToDateRunDownloadsNothingAndRemovesLeftoverStaging) {
  test::publish(server_, "1.0.0", kClient);
  ASSERT_TRUE(run().ok());
  test::make_dirs(game().join(".patch-tmp"));
  // A part file left over from some earlier run. The up-to-date run must still remove the staging
  // folder.
  test::write_file(game().join(".patch-tmp/leftover.part"), "x");
  const size_t object_requests = server_.request_count(test::object_path(test::sha256_hex("beta")));

  std::string log;
  auto result = run_logged(log);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->files_written, 0u);
  EXPECT_EQ(test::count_messages(*channel_, test::kDownloading), 0u);
  EXPECT_EQ(test::count_messages(*channel_, test::kInstalling), 0u);
  // Everything settled by size and cache: nothing to hash, every file done from the start.
  const std::string last = channel_->messages().back();
  EXPECT_NE(last.find(test::kChecking), std::string::npos);
  EXPECT_EQ(field(last, "doneFiles"), 4u);
  EXPECT_EQ(field(last, "totalFiles"), 4u);
  // totalBytes counts the bytes sent to hashing, so 0 means that no file was read.
  EXPECT_EQ(field(last, "totalBytes"), 0u);
  EXPECT_NE(::access(game().join(".patch-tmp").c_str(), F_OK), 0);
  EXPECT_EQ(server_.request_count(test::object_path(test::sha256_hex("beta"))), object_requests);
  // The timing line appears even when nothing changes.
  EXPECT_NE(log.find("[updater] manifest "), std::string::npos) << log;
}

TEST_F(UpdateRun, OnlyRepairCatchesAChangeBehindTheCachesBack) {
  test::publish(server_, "1.0.0", kClient);
  ASSERT_TRUE(run().ok());
  // Same size, same modification time, other content: the cache cannot tell.
  const Path a = game().join("Data/a.pak");
  struct stat before;
  ASSERT_EQ(::stat(a.c_str(), &before), 0);
  // Five bytes as before, so the size still matches the cache record.
  test::write_file(a, "alphX");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);

  // A normal run trusts the matching record and leaves the altered content in place.
  auto normal = run();
  ASSERT_TRUE(normal.ok());
  EXPECT_EQ(normal->files_written, 0u);
  EXPECT_EQ(read("Data/a.pak"), "alphX");

  auto repair = run(/*repair=*/true);
  ASSERT_TRUE(repair.ok()) << repair.error().text();
  // Repair reads the file, sees the wrong digest and writes just that one file.
  EXPECT_EQ(repair->files_written, 1u);
  EXPECT_EQ(read("Data/a.pak"), "alpha");
  // Repair hashes every present file of the right size.
  uint64_t all_bytes = 0;
  for (const auto& f : kClient) all_bytes += f.content.size();
  EXPECT_EQ(field(channel_->messages().front(), "totalBytes"), 0u);
  // The second message carries the hashing total: 12 + 5 + 4 + 5 = 26 bytes for the four files,
  // because all have the right size.
  EXPECT_EQ(field(channel_->messages()[1], "totalBytes"), all_bytes);
}

TEST_F(UpdateRun, FolderChecksFailBeforeAnyMessageOrRequest) {
  test::publish(server_, "1.0.0", kClient);
  struct Case {
    std::optional<Path> dir;
    UpdateError::Kind kind;
  } cases[] = {
      {Path("relative/game"), UpdateError::Kind::NotAbsolute},
      {Path(""), UpdateError::Kind::NotAbsolute},
      {std::nullopt, UpdateError::Kind::GitCheckout},
  };
  test::make_dirs(game());
  // A plain .git file, not a directory, is enough for the folder to count as a git checkout.
  test::write_file(game().join(".git"), "gitdir: elsewhere\n");
  for (const auto& c : cases) {
    dir_override_ = c.dir;
    auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(c.kind)) << result.error().text();
    // Each case fails before the first progress message, and the fresh channel proves nothing was
    // sent.
    EXPECT_TRUE(channel_->messages().empty());
  }
  EXPECT_EQ(server_.request_count("/dev/manifest-linux.json"), 0u);
}

TEST_F(UpdateRun, MissingPatchListWritesNoTimingLineAndNoCache) {
  std::string log;
  auto result = run_logged(log);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(UpdateError::Kind::MissingOnServer)) << result.error().text();
  // The timing line is written only after the patch list has been fetched, so a failed fetch logs
  // none.
  EXPECT_EQ(log.find("[updater] manifest "), std::string::npos) << log;
  // No cache file is created when the run stops before the check.
  EXPECT_NE(::access(cache_path().c_str(), F_OK), 0);
}

TEST_F(UpdateRun, CancelDuringCheckKeepsTheCacheAsLoaded) {
  test::publish(server_, "1.0.0", kClient);
  ASSERT_TRUE(run().ok());
  const HashCache loaded = saved_cache();
  // New modification times force every file through the hash pool.
  for (const auto& f : kClient) {
    std::string rel = f.path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    ASSERT_EQ(::utimensat(AT_FDCWD, game().join(rel).c_str(), nullptr, 0), 0);
  }
  struct stat st;
  ASSERT_EQ(::stat(game().join("Data/a.pak").c_str(), &st), 0);
  // Guards the premise: if the time still matched, files could settle from the cache before the
  // cancel was seen.
  ASSERT_NE(mtime_nanos(st), loaded.files.at("Data/a.pak").mtime);

  // Set before the run starts. The patch list is still fetched, as the timing line shows, and the
  // cancel ends the check.
  cancel_->store(true);
  std::string log;
  auto result = run_logged(log);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Cancelled.");
  EXPECT_NE(log.find("[updater] manifest "), std::string::npos) << log;
  // A cancelled check leaves the cache file exactly as it was loaded.
  EXPECT_EQ(sorted(saved_cache()), sorted(loaded));
  EXPECT_EQ(test::count_messages(*channel_, test::kDownloading), 0u);
}

TEST_F(UpdateRun, CancelDuringDownloadKeepsThePartAndTheNextRunResumes) {
  const std::string big(3 * 1024 * 1024, 'z');
  const std::string digest = test::sha256_hex(big);
  test::publish(server_, "2.0.0", {{"Data/big.pak", big}});
  // The object's first part comes, then the rest waits until the run has been cancelled.
  Reply slow = Reply::ok(big);
  // 512 KiB are sent, and then the reply waits on the hold.
  slow.stall_after = 512 * 1024;
  slow.hold = std::make_shared<test::Hold>();
  server_.set(test::object_path(digest), slow);

  auto running = std::async(std::launch::async, [&] { return run(); });
  // Returns once the server has reached the stall point of this request.
  ASSERT_TRUE(slow.hold->wait_reached());
  // The part file is written on the run's worker thread: ready once it holds some bytes.
  const Path staging = game().join(".patch-tmp");
  const Path part = staging.join(digest + ".part");
  ASSERT_TRUE(test::wait_in_folder(staging, [&] { return test::file_size_or_zero(part) > 0; }))
      << "nothing of the held object was written";
  // The flag is set before the hold is released, so the resumed read ends on the cancel; the size
  // checks below confirm that the part stayed short.
  cancel_->store(true);
  slow.hold->release();
  auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Cancelled.");
  struct stat st;
  ASSERT_EQ(::stat(part.c_str(), &st), 0);
  ASSERT_GT(st.st_size, 0);
  ASSERT_LT(static_cast<size_t>(st.st_size), big.size());
  // A cancelled download creates nothing at the target path.
  EXPECT_NE(::access(game().join("Data/big.pak").c_str(), F_OK), 0);

  server_.set(test::object_path(digest), Reply::ok(big));
  // The old flag is still set, so the next run needs a new one.
  cancel_ = make_cancel_flag();
  auto resumed = run();
  ASSERT_TRUE(resumed.ok()) << resumed.error().text();
  EXPECT_EQ(resumed->files_written, 1u);
  EXPECT_EQ(read("Data/big.pak"), big);
  auto ranges = server_.ranges(test::object_path(digest));
  ASSERT_EQ(ranges.size(), 2u);
  // Two requests in all: the cancelled one, then a resume from the size the part file had.
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(st.st_size) + "-");
}

TEST_F(UpdateRun, EmptyPatchListSendsOnlyZeroCheckingMessages) {
  test::publish(server_, "0.0.1", {});
  // A leftover staging folder is removed even when the list is empty.
  test::make_dirs(game().join(".patch-tmp"));
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->version, "0.0.1");
  EXPECT_EQ(result->files_written, 0u);
  auto messages = channel_->messages();
  ASSERT_GE(messages.size(), 2u);  // the first message and at least the pool's final tick
  // With no files, every message, including the final one, is the zero progress.
  for (const auto& m : messages) EXPECT_EQ(m, progress_json(UpdateProgress{}));
  EXPECT_NE(::access(game().join(".patch-tmp").c_str(), F_OK), 0);
}

TEST_F(UpdateRun, LinkInAFilesPlaceIsWrittenOverAndWrongSizeIsNotHashed) {
  test::publish(server_, "1.0.0", {{"Data/linked.pak", "linked"}, {"Data/short.pak", "full"}});
  test::make_dirs(game().join("Data"));
  test::write_file(tmp_ / "outside.pak", "linked");
  ASSERT_EQ(::symlink((tmp_ / "outside.pak").c_str(), game().join("Data/linked.pak").c_str()), 0);
  // "ful" is one byte short of "full", so the size alone rejects it.
  test::write_file(game().join("Data/short.pak"), "ful");

  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error().text();
  // A link is not the game's file, even with the right content behind it: written over, without
  // hashing either file.
  EXPECT_EQ(result->files_written, 2u);
  EXPECT_EQ(read("Data/short.pak"), "full");
  // totalBytes is 0 in the second message: the link was rejected for its file type and the short
  // file for its size.
  EXPECT_EQ(field(channel_->messages()[1], "totalBytes"), 0u);
  struct stat st;
  ASSERT_EQ(::lstat(game().join("Data/linked.pak").c_str(), &st), 0);
  // lstat confirms that the link itself was replaced by a regular file, while the file it pointed
  // to keeps its content.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read("Data/linked.pak"), "linked");
  EXPECT_EQ(test::read_file(tmp_ / "outside.pak"), "linked");
}

TEST_F(UpdateRun, AnExecutableWithTheLongestNameSharedElsewhereIsMadeRunnableOnEveryRun) {
  // A final path component of 255 bytes, the longest name common Linux file systems allow.
  const std::string name = "bin/" + std::string(255, 'x');
  const std::string tool = "#!/bin/true\n";
  test::publish(server_, "1.0.0", {{name, tool, true}, {"Data/a.pak", "alpha"}});
  ASSERT_TRUE(run().ok());
  // The tool now shares its file with a name outside the game folder, without execute bits.
  const Path outside = tmp_ / "outside-tool";
  test::write_file(outside, tool);
  // The shared inode is left at 0644. Changing its mode in place would also change the outside
  // name.
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  ASSERT_EQ(::unlink(game().join(name).c_str()), 0);
  // The game's entry is now a hard link to outside-tool.
  ASSERT_EQ(::link(outside.c_str(), game().join(name).c_str()), 0);

  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "update");
    auto result = run(repair);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->files_written, 0u);
    struct stat own;
    ASSERT_EQ(::lstat(game().join(name).c_str(), &own), 0);
    // The entry gets an inode of its own with mode 0755 and one link. The content is unchanged and
    // files_written stays 0 on both kinds of run.
    EXPECT_EQ(own.st_mode & 07777, 0755u);
    EXPECT_EQ(own.st_nlink, 1u);
    EXPECT_EQ(read(name), tool);
    // Only the one tool file exists under bin, so no temporary name was left beside it.
    EXPECT_EQ(test::tree_snapshot(game().join("bin")),
              (std::map<std::string, std::string>{
                  {std::string(255, 'x'), test::file_entry(tool, "0755")}}));
    EXPECT_NE(::access(game().join(".patch-tmp").c_str(), F_OK), 0);
    // Shared again for the next pass.
    ASSERT_EQ(::unlink(game().join(name).c_str()), 0);
    ASSERT_EQ(::link(outside.c_str(), game().join(name).c_str()), 0);
  }
  struct stat elsewhere;
  ASSERT_EQ(::stat(outside.c_str(), &elsewhere), 0);
  // The outside name keeps 0644 and its content, so the shared inode was never changed.
  EXPECT_EQ(elsewhere.st_mode & 07777, 0644u);
  EXPECT_EQ(test::read_file(outside), tool);
}

TEST_F(UpdateRun, CacheSettlesOnlyFilesWithAUsableUnchangedTime) {
  test::publish(server_, "1.0.0", {{"a.pak", "alpha"}, {"b.pak", "beta"}});
  ASSERT_TRUE(run().ok());
  const std::string alpha_object = test::object_path(test::sha256_hex("alpha"));
  const size_t alpha_requests = server_.request_count(alpha_object);

  // A time before 1970 cannot be trusted: the file is hashed on every run, cache or not.
  const timespec before_1970[2] = {{0, UTIME_OMIT}, {-315619200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, game().join("b.pak").c_str(), before_1970, 0), 0);
  for (int pass = 0; pass < 2; ++pass) {
    auto result = run();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->files_written, 0u);
    // b.pak's four bytes are hashed on both passes, so its record never settles it.
    EXPECT_EQ(field(channel_->messages().back(), "totalBytes"), 4u) << "pass " << pass;
    EXPECT_EQ(field(channel_->messages().back(), "doneBytes"), 4u) << "pass " << pass;
  }

  // A record that matches size and time but carries another digest sends the file to the
  // download list without reading it.
  HashCache cache = saved_cache();
  ASSERT_EQ(cache.files.count("a.pak"), 1u);
  // The digest is now wrong on a record that still matches the file's size and time.
  cache.files["a.pak"].sha256 = test::sha256_hex("other");
  ASSERT_TRUE(save_hash_cache(cache, cache_path()).ok());
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->files_written, 1u);
  EXPECT_EQ(field(channel_->messages()[1], "totalBytes"), 4u);  // b.pak alone was hashed
  // One more request for alpha's object: a.pak was downloaded on the record's word alone.
  EXPECT_EQ(server_.request_count(alpha_object), alpha_requests + 1);
  EXPECT_EQ(read("a.pak"), "alpha");
  // After the install, the record carries alpha's true digest.
  EXPECT_EQ(saved_cache().files.at("a.pak").sha256, test::sha256_hex("alpha"));
}

TEST_F(UpdateRun, WrongFileIsRecordedInTheCacheEvenWhenItsDownloadFails) {
  test::publish(server_, "1.0.0", {{"Data/a.pak", "alpha"}});
  // A 404 for the object ends the run with MissingOnServer.
  server_.set(test::object_path(test::sha256_hex("alpha")), Reply::with_status(404));
  test::make_dirs(game().join("Data"));
  test::write_file(game().join("Data/a.pak"), "alphX");  // right size, wrong content

  std::string log;
  auto result = run_logged(log);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(UpdateError::Kind::MissingOnServer)) << result.error().text();
  // Saved once, after the check: the next run knows the file is wrong without reading it.
  HashCache cache = saved_cache();
  ASSERT_EQ(cache.files.count("Data/a.pak"), 1u);
  // The record stores the digest of the wrong content. A later run matching size and time can then
  // send the file to download without hashing it.
  EXPECT_EQ(cache.files.at("Data/a.pak").sha256, test::sha256_hex("alphX"));
  EXPECT_EQ(read("Data/a.pak"), "alphX");
  EXPECT_NE(log.find("[updater] manifest "), std::string::npos) << log;
  // No install message, because the failed download stops the run first.
  EXPECT_EQ(test::count_messages(*channel_, test::kInstalling), 0u);
}

TEST_F(UpdateRun, ACacheThatIsNoFileOrBeyondItsBoundIsRebuiltAsAMalformedOneIs) {
  const std::vector<PatchFile> list = {{"a.pak", "alpha"}, {"b.pak", "beta"}};
  test::publish(server_, "1.0.0", list);
  ASSERT_TRUE(run().ok());
  const std::string alpha_object = test::object_path(test::sha256_hex("alpha"));
  // Read, this cache sends a.pak to the download without reading it: its record matches the
  // file's size and time but not its digest. Unread, every file is hashed and found good.
  HashCache misleading = saved_cache();
  ASSERT_EQ(misleading.files.count("a.pak"), 1u);
  misleading.files["a.pak"].sha256 = test::sha256_hex("other");
  // Padding with spaces keeps the JSON valid, so only the byte count decides whether the file is
  // read.
  const auto padded_to = [text = to_json(misleading)](uint64_t bytes) {
    std::string padded = text;
    padded.resize(bytes, ' ');
    return padded;
  };
  const uint64_t bound = hash_cache_byte_limit(list.size());
  struct Row {
    const char* name;
    std::function<void(const Path& at)> plant;
    // True when the run should read the planted cache, whose false a.pak digest then causes one
    // download.
    bool is_read;
  } rows[] = {
      {"a malformed cache", [](const Path& at) { test::write_file(at, "{\"files\":"); }, false},
      {"the cache one byte beyond the bound of its list",
       [&](const Path& at) { test::write_file(at, padded_to(bound + 1)); }, false},
      {"a FIFO", [](const Path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, false},
      {"a link to a character device",
       [](const Path& at) { ASSERT_EQ(symlink("/dev/zero", at.c_str()), 0); }, false},
      // Last: the download it causes gives a.pak a new time.
      {"the cache at its bound", [&](const Path& at) { test::write_file(at, padded_to(bound)); },
       true},
  };
  std::optional<std::string> malformed_log;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the cache the previous run wrote. After every row the run has left a regular file
    // there.
    ASSERT_EQ(::unlink(cache_path().c_str()), 0);
    row.plant(cache_path());
    // A failed ASSERT inside plant only returns from the lambda, so this stops the test as well.
    if (HasFatalFailure()) return;
    const size_t alpha_requests = server_.request_count(alpha_object);

    std::optional<Result<UpdateOutcome, UpdateError>> result;
    std::string log;
    EXPECT_TRUE(test::ends_without_a_fifo_writer(cache_path(), [&] {
      result.emplace(run_logged(log));
    })) << "the run waited on the FIFO at the cache's name";
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok()) << result->error().text();
    // A read cache trusts the false a.pak digest and downloads once. An unread one hashes every
    // file and finds nothing to write.
    EXPECT_EQ((*result)->files_written, row.is_read ? 1u : 0u);
    EXPECT_EQ(server_.request_count(alpha_object), alpha_requests + (row.is_read ? 1 : 0));
    EXPECT_EQ(read("a.pak"), "alpha");
    if (!row.is_read) {
      // Every unread cache must log the same lines as the first row, the malformed one.
      if (!malformed_log) malformed_log = log;
      EXPECT_EQ(log, *malformed_log);
    }

    // A cache file again, with every file's true digest.
    struct stat st;
    // lstat rather than stat, so a link left at the cache path would show here instead of its
    // target.
    ASSERT_EQ(::lstat(cache_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const HashCache rebuilt = saved_cache();
    ASSERT_EQ(rebuilt.files.size(), 2u);
    EXPECT_EQ(rebuilt.files.at("a.pak").sha256, test::sha256_hex("alpha"));
    EXPECT_EQ(rebuilt.files.at("b.pak").sha256, test::sha256_hex("beta"));
  }
}

TEST_F(UpdateRun, TheTimingLineMeasuresTheRunsClock) {
  // The patch list's first answer fails: its fetch takes the attempt and the wait of 1 s after it.
  const std::string list = test::publish(server_, "1.0.0", {{"Data/a.pak", "alpha"}});
  // The first answer is a 503 and the second is the list, so the fetch succeeds on its second
  // attempt.
  server_.set_sequence("/dev/manifest-linux.json", {Reply::with_status(503), Reply::ok(list)});
  std::string log;
  ASSERT_TRUE(run_logged(log).ok());
  // Phases are printed in seconds with one decimal. On the fake clock only the wait after the
  // failed attempt takes time.
  EXPECT_EQ(log, "[updater] manifest attempt 1 failed: HTTP 503 for " +
                     server_.url("/dev/manifest-linux.json") +
                     "\n[updater] manifest 1.0s, hash cache 0.0s, check 0.0s\n");
}

// A run whose folder holds a running copy of the game client.
class UpdateRunWithClient : public FakeGameFixture {};

TEST_F(UpdateRunWithClient, EndsTheRunningClientBeforeTouchingTheFolder) {
  test::TestHttpServer server;
  test::publish(server, "2.0.0", {{"QuorinMain", "#!/bin/sh\nexit 0\n", true}});
  Path game = make_game_folder("game");
  // The client is started from the executable that the run will replace.
  auto client = start_client(game.join("QuorinMain"), "sleep");

  UpdateJob job;
  job.dir = game;
  job.cache_path = root().join("cache.json");
  job.cancel_request = make_cancel_flag();
  job.on_progress = std::make_shared<RecordingChannel>();
  job.base_url = server.base_url();
  // The real clock: the client needs real time to end on its signal.
  test::RecordingEnv env;
  auto result = run_update(env, job);
  const std::string log = env.log_text();

  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->files_written, 1u);
  // Ended before the patch list was asked for.
  int status = client.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status));
  // The client ended on SIGTERM from the run, not on its own.
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const size_t ending = log.find("[launcher] ending QuorinMain (pid " + std::to_string(client.pid));
  const size_t timing = log.find("[updater] manifest ");
  ASSERT_NE(ending, std::string::npos) << log;
  ASSERT_NE(timing, std::string::npos) << log;
  // The ending line is logged before the timing line, which appears only after the patch list has
  // been fetched.
  EXPECT_LT(ending, timing);
  // The new content is written over the executable that was running.
  EXPECT_EQ(test::read_file(game.join("QuorinMain")), "#!/bin/sh\nexit 0\n");
}

}  // namespace
}  // namespace nimbra
