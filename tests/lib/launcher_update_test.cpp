// The self-update commands through the real dispatcher, against an HTTPS server on 127.0.0.1
// whose certificate chains to a throwaway root that only these tests trust. The launcher's file
// is a stand-in in a temporary folder; packages are signed by Debian's minisign tool.
#include "lib/launcher_update.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/json_value.h"
#include "common/json_writer.h"
#include "common/patch_base_url.h"
#include "lib/dispatcher.h"
#include "lib/startup.h"
#include "selfupdate/self_updater.h"
#include "selfupdate/signing_fixture.h"
#include "support/compact_json.h"
#include "support/fake_shell.h"
#include "support/file_size_limit.h"
#include "support/test_http_server.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Content of the installed file before any update. Failed installs are checked against it to prove
// the file was left untouched.
constexpr const char* kOld = "#!/bin/sh\necho old launcher\n";

// The package is a small script followed by filler letters up to exactly `size` bytes. Index i
// picks letter (i * 31) % 26, so i = 0, 1, 2 give 'a', 'f', 'k'. The content is deterministic, and
// two calls with the same size are equal.
std::string make_package(size_t size) {
  std::string out = "#!/bin/sh\necho new launcher\nexit 0\n";
  for (uint32_t i = 0; out.size() < size; ++i) out += static_cast<char>('a' + (i * 31u) % 26);
  return out;
}

std::string json_text(const std::string& s) {
  return json_quote(s);
}

// Each test gets a fresh temporary folder, key pair, PKI, local HTTPS server and fake shell, so no
// kept update or server reply carries over between tests.
class LauncherUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_core_states(shell.registry);
    // Each look at the clock finds 60 ms more gone: a body of several pieces gets downloading
    // messages (at most one each 100 ms) whatever the machine's speed.
    shell.environment.step_each_reading(60ms);
    keys = test::make_minisign_keys(dir, "release");
    target = dir / "nimbra-launcher";
    test::write_file(target, kOld);
    ::chmod(target.c_str(), 0751);
    ca_file = dir / "root.pem";
    test::write_file(ca_file, pki.ca_cert_pem);
    CommandSettings& settings = shell.command_settings;
    // The check requests /launcher/latest.json from this base URL, which is the path publish fills
    // in.
    settings.patch_base_url = server.base_url();
    settings.self_update.pubkey = keys.public_base64;
    settings.self_update.ca_file = ca_file;
    settings.self_update.install_target = target;
  }

  // For the checks that follow; an update already kept keeps the time-outs it was found with.
  void set_timeouts(std::chrono::milliseconds check, std::chrono::milliseconds download) {
    // Changes only the settings that later checks copy.
    shell.command_settings.self_update.check_timeout = check;
    shell.command_settings.self_update.download_timeout = download;
  }

  // Publishes `package` as release `version`, signed as that release (or with `comment` in its
  // place), and answers the .minisig text used.
  std::string publish(const std::string& version, const std::string& package,
                      const char* notes = nullptr, Reply package_reply = {},
                      const std::string& signature_override = "",
                      const test::SignOptions& sign = {}) {
    // The package is written to disk so minisign_sign can sign it.
    Path file = dir / ("package-" + version);
    test::write_file(file, package);
    test::SignOptions options = sign;
    // By default the trusted comment names this version and the package's real size. A caller's
    // SignOptions keeps its own comment, which lets tests sign a release as a different version,
    // platform or size.
    if (options.trusted_comment.empty()) {
      options.trusted_comment = test::release_comment(version, package.size());
    }
    std::string signature = test::minisign_sign(keys, file, options);
    // The package is still signed first; an override only replaces the signature text put into the
    // description.
    if (!signature_override.empty()) signature = signature_override;
    // The description has a single platform, linux-x86_64, and leaves out "notes" when `notes` is
    // null.
    std::string description = "{\"version\":" + json_text(version) +
                              (notes ? ",\"notes\":" + json_text(notes) : "") +
                              ",\"platforms\":{\"linux-x86_64\":{\"url\":" +
                              json_text(server.url("/launcher/pkg-" + version)) +
                              ",\"signature\":" + json_text(signature) + "}}}";
    server.set("/launcher/latest.json", Reply::ok(description));
    // Only the body is set, so the caller's reply keeps its framing, stalls and headers while
    // serving the package.
    package_reply.body = std::make_shared<const std::string>(package);
    server.set("/launcher/pkg-" + version, package_reply);
    return signature;
  }

  // Runs check_launcher_update; answers its answer and what it logged.
  std::pair<std::string, std::string> check_logged() {
    // The log is drained first, so the text returned holds only what this check logged.
    shell.environment.take_log();
    auto outcome = call("check_launcher_update", "{}");
    std::string log = shell.environment.take_log();
    EXPECT_TRUE(outcome.ok);
    return {outcome.text, log};
  }

  test::Outcome call(const std::string& name, const std::string& args) {
    // The call goes through the real dispatcher. If no answer comes within 30 s, the failure is
    // recorded and an empty Outcome is returned so the test can go on.
    EXPECT_TRUE(handle_invoke(test::make_call(name, args, responder), shell));
    auto outcome = responder->wait(30s);
    EXPECT_TRUE(outcome) << name << " did not answer";
    return outcome.value_or(test::Outcome{});
  }

  // Lists leftover files with the staging prefix in the temporary folder. An empty list after an
  // install shows that the partial download was removed or renamed into place.
  std::vector<std::string> staging_files() const {
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.path().c_str());
    while (const dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name).starts_with(".nimbra-launcher.update-")) {
        found.push_back(e->d_name);
      }
    }
    ::closedir(d);
    return found;
  }

  // Parses each message sent on the last channel the shell opened. value() throws if a message is
  // not JSON.
  std::vector<JsonValue> progress() const {
    std::vector<JsonValue> out;
    if (auto channel = shell.last_channel()) {
      for (const auto& m : channel->messages()) out.push_back(JsonValue::parse(m).value());
    }
    return out;
  }

  // Runs install_launcher_update and answers its error; "" when it asked for the restart.
  std::string install() {
    // Restarts are counted before the call, so only a restart caused by this install counts.
    const int restarts = shell.app_handle.restarts();
    EXPECT_TRUE(handle_invoke(test::make_call("install_launcher_update", R"({"onProgress":"ch"})",
                                              responder, &shell.changes),
                              shell));
    // Success gives no answer: wait for the restart request or an answer.
    if (!shell.changes.wait_until(
            [&] { return responder->outcome() || shell.app_handle.restarts() > restarts; })) {
      ADD_FAILURE() << "the install neither answered nor restarted";
      return "timeout";
    }
    if (auto outcome = responder->outcome()) {
      // Reaching here means an answer came, and the install answers only when it fails.
      EXPECT_FALSE(outcome->ok);
      return outcome->text;
    }
    return "";
  }

  test::TempDir dir;
  test::MinisignKeyPair keys;
  Path target;
  Path ca_file;
  // pki is declared before server because the server is built from it, and members are initialized
  // in declaration order.
  test::TestPki pki = test::make_test_pki();
  test::TestHttpServer server{pki};
  test::FakeShell shell;
  std::shared_ptr<test::RecordingResponder> responder;
};

TEST_F(LauncherUpdateTest, CheckAnswersOnlyAGreaterVersion) {
  struct Case {
    const char* offered;
    const char* notes;
    std::string want;
  };
  // Equal, older and pre-release-of-the-running-version offers give null. A pre-release of the
  // next version and a build-metadata variant of the running version are both offered. A null
  // `notes` is answered as "".
  const Case cases[] = {
      {"0.1.11", "same", "null"},
      {"0.1.10", "older", "null"},
      {"0.1.11-rc.1", "pre-release of the running one", "null"},
      {"0.1.12", "Faster start.",
       R"({"version":"0.1.12","currentVersion":"0.1.11","notes":"Faster start."})"},
      {"0.1.12-beta.2", nullptr,
       R"({"version":"0.1.12-beta.2","currentVersion":"0.1.11","notes":""})"},
      {"0.1.11+build.7", "metadata only",
       R"({"version":"0.1.11+build.7","currentVersion":"0.1.11","notes":"metadata only"})"},
  };
  // Each case republishes the description, so the server sees one description request per case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    publish(c.offered, make_package(100), c.notes);
    auto outcome = call("check_launcher_update", "{}");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, c.want);
  }
  // The description's request went to the configured endpoint.
  EXPECT_EQ(server.request_count("/launcher/latest.json"), std::size(cases));
}

TEST_F(LauncherUpdateTest, AFailedCheckIsLoggedAndKeepsTheEarlierUpdate) {
  std::string package = make_package(5000);
  publish("0.1.12", package);
  ASSERT_EQ(call("check_launcher_update", "{}").text,
            R"({"version":"0.1.12","currentVersion":"0.1.11","notes":""})");

  // Each reply fails the check in a different way: HTTP status, JSON syntax, a missing platform, a
  // bad version. Each must still answer ok with null and log exactly one line.
  const std::pair<const char*, Reply> failures[] = {
      {"Request failed with status: 404", Reply::with_status(404)},
      {"the release description is no valid JSON: ", Reply::ok("{\"version\":")},
      {"the release description has no entry for linux-x86_64",
       Reply::ok(R"({"version":"9.0.0","platforms":{"windows-x86_64":{}}})")},
      {"the release description's version \"9\" is invalid: ",
       Reply::ok(R"({"version":"9","platforms":{}})")},
  };
  for (const auto& [want, reply] : failures) {
    SCOPED_TRACE(want);
    server.set("/launcher/latest.json", reply);
    shell.environment.take_log();
    auto outcome = call("check_launcher_update", "{}");
    std::string log = shell.environment.take_log();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, "null");
    EXPECT_TRUE(log.starts_with(std::string("[launcher] update check failed: ") + want)) << log;
    EXPECT_TRUE(log.ends_with("\n"));
  }
  // A check that times out is a failure too.
  set_timeouts(300ms, 300s);
  Reply stalled = Reply::ok("{}");
  // The server sends the head, holds before the first body byte and is never released, so only the
  // time-out ends the check.
  stalled.stall_after = 0;
  stalled.hold = std::make_shared<test::Hold>();  // never released: the check times out
  server.set("/launcher/latest.json", stalled);
  shell.environment.take_log();
  EXPECT_EQ(call("check_launcher_update", "{}").text, "null");
  std::string log = shell.environment.take_log();
  EXPECT_NE(log.find("timed out"), std::string::npos) << log;

  // The update the first check found is still there and installs.
  shell.environment.take_log();
  // None of the failed checks dropped the update the first check kept.
  EXPECT_EQ(install(), "");
  EXPECT_EQ(shell.environment.take_log(), "[launcher] updating 0.1.11 -> 0.1.12\n");
  EXPECT_EQ(test::read_file(target), package);
}

TEST_F(LauncherUpdateTest, InstallReplacesTheFileWithProgressAndRestarts) {
  // 400,000 bytes arrive in many pieces, and each clock reading advances 60 ms. At least one
  // downloading message is sent before the final installing one.
  std::string package = make_package(400'000);
  // The body comes in many pieces, and the fixture's clock moves on at each reading: the
  // interval passes between pieces however fast they come.
  publish("0.1.12", package, "notes");
  ASSERT_TRUE(call("check_launcher_update", "{}").ok);
  // A second check replaces the kept update with what it finds now.
  std::string newer = make_package(400'000) + "v13";
  // The same size with "v13" appended makes this package differ from the 0.1.12 one.
  publish("0.1.13", newer, nullptr);
  ASSERT_EQ(call("check_launcher_update", "{}").text,
            R"({"version":"0.1.13","currentVersion":"0.1.11","notes":""})");

  EXPECT_EQ(install(), "");
  EXPECT_EQ(shell.app_handle.restarts(), 1);
  EXPECT_EQ(test::read_file(target), newer);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Only the permission bits are compared, and they must equal the 0751 set in SetUp.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_TRUE(staging_files().empty());
  // Only the package the second check kept is fetched, once, asking for a binary body. The
  // replaced 0.1.12 package is never requested.
  auto requests = server.requests("/launcher/pkg-0.1.13");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"), "application/octet-stream");
  EXPECT_EQ(server.request_count("/launcher/pkg-0.1.12"), 0u);

  auto messages = progress();
  ASSERT_GE(messages.size(), 2u);
  uint64_t last_done = 0;
  // Every message but the last is a downloading message with the full size, one file, strictly
  // growing byte counts and a positive rate.
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    const JsonValue& m = messages[i];
    EXPECT_EQ(m.find("stage")->as_string(), "downloading");
    EXPECT_EQ(m.find("file")->as_string(), "NIMBRA Launcher v0.1.13");
    EXPECT_EQ(test::compact_json(*m.find("totalBytes")), std::to_string(newer.size()));
    EXPECT_EQ(test::compact_json(*m.find("doneFiles")), "0");
    EXPECT_EQ(test::compact_json(*m.find("totalFiles")), "1");
    uint64_t done = std::stoull(test::compact_json(*m.find("doneBytes")));
    EXPECT_GT(done, last_done);
    EXPECT_GT(std::stod(test::compact_json(*m.find("bytesPerSec"))), 0.0);
    last_done = done;
  }
  // The final message's byte counts and rate are zero, and its done-files count is 1.
  EXPECT_EQ(shell.last_channel()->messages().back(),
            R"({"stage":"installing","doneBytes":0,"totalBytes":0,"doneFiles":1,"totalFiles":1,)"
            R"("file":"NIMBRA Launcher v0.1.13","bytesPerSec":0.0})");

  // The update was taken: nothing is left to install.
  auto again = call("install_launcher_update", R"({"onProgress":"ch"})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "No launcher update to install.");
}

TEST_F(LauncherUpdateTest, OfTwoInstallsAtOnceOnlyTheFirstTakesTheUpdate) {
  // The package is held after its first bytes until the second install has answered, so the two
  // overlap.
  Reply slow;
  // The server sends 1000 bytes and then waits on the hold. This keeps the first install
  // downloading while the second one runs.
  slow.stall_after = 1000;
  slow.hold = std::make_shared<test::Hold>();
  std::string package = make_package(5000);
  publish("0.1.12", package, nullptr, slow);
  ASSERT_TRUE(call("check_launcher_update", "{}").ok);
  std::shared_ptr<test::RecordingResponder> first, second;
  ASSERT_TRUE(handle_invoke(
      test::make_call("install_launcher_update", R"({"onProgress":"a"})", first, &shell.changes),
      shell));
  ASSERT_TRUE(handle_invoke(
      test::make_call("install_launcher_update", R"({"onProgress":"b"})", second, &shell.changes),
      shell));
  // One of them answers at once; the other installs and asks for the restart without answering.
  shell.changes.wait_until([&] { return first->outcome() || second->outcome(); });
  // The install that answered found nothing to take. The hold is released afterwards so the other
  // install can finish its download.
  std::optional<test::Outcome> answered = first->outcome() ? first->outcome() : second->outcome();
  slow.hold->release();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->ok);
  EXPECT_EQ(answered->text, "No launcher update to install.");
  EXPECT_TRUE(shell.changes.wait_until([&] { return shell.app_handle.restarts() > 0; }))
      << "the install that took the update did not restart";
  EXPECT_EQ(shell.app_handle.restarts(), 1);
  // Exactly one answer in total, because the install that succeeds asks for the restart and never
  // answers.
  EXPECT_EQ(first->answer_count() + second->answer_count(), 1);
  EXPECT_EQ(test::read_file(target), package);
}

TEST_F(LauncherUpdateTest, AFastBodyGivesOnlyTheInstallingMessage) {
  publish("0.1.12", make_package(3000));
  ASSERT_TRUE(call("check_launcher_update", "{}").ok);
  // The whole body comes within the first interval: the clock stands still.
  shell.environment.step_each_reading(Env::Duration::zero());
  EXPECT_EQ(install(), "");
  auto messages = shell.last_channel()->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages.back().starts_with(R"({"stage":"installing")"));
}

TEST_F(LauncherUpdateTest, WithoutContentLengthEveryMessageHasTotalZero) {
  Reply chunked;
  // Chunked framing sends no Content-Length. Progress then reports a total of 0, yet the install
  // still succeeds against the signed size.
  chunked.framing = Reply::Framing::Chunked;
  std::string package = make_package(300'000);
  publish("0.1.12", package, nullptr, chunked);
  ASSERT_TRUE(call("check_launcher_update", "{}").ok);
  EXPECT_EQ(install(), "");
  EXPECT_EQ(test::read_file(target), package);
  auto messages = progress();
  ASSERT_GE(messages.size(), 2u);
  for (const auto& m : messages) EXPECT_EQ(test::compact_json(*m.find("totalBytes")), "0");
}

TEST_F(LauncherUpdateTest, AClosedChannelDoesNotStopTheInstall) {
  // The package is held after its first bytes until the page's channel has been closed.
  Reply slow;
  slow.stall_after = 1000;
  slow.hold = std::make_shared<test::Hold>();
  std::string package = make_package(4000);
  publish("0.1.12", package, nullptr, slow);
  ASSERT_TRUE(call("check_launcher_update", "{}").ok);
  // Waits until the server has reached the hold, makes every later send on the page's channel
  // fail, and then lets the body continue. The jthread joins when the test ends.
  std::jthread closer([this, hold = slow.hold] {
    if (!hold->wait_reached()) return;
    if (auto channel = shell.last_channel()) channel->fail_sends = true;
    hold->release();
  });
  EXPECT_EQ(install(), "");
  EXPECT_EQ(test::read_file(target), package);
}

TEST_F(LauncherUpdateTest, FailedInstallsLeaveTheOldFileAndDropTheUpdate) {
  std::string package = make_package(200'000);
  const std::string size = std::to_string(package.size());

  Reply short_body;
  // The announced length is 1000 bytes more than the package the server actually sends.
  short_body.announced_length = package.size() + 1000;
  Reply stalled;
  stalled.stall_after = 50'000;
  stalled.hold = std::make_shared<test::Hold>();  // never released: the download times out
  Reply chunked;
  chunked.framing = Reply::Framing::Chunked;
  Reply announced_short;  // Content-Length and body agree, and both are short
  announced_short.announced_length = package.size() - 10;
  Reply endless;
  endless.endless = true;
  struct Case {
    std::string what;
    Reply reply;
    std::string body;
    std::string want_start;
  };
  std::string tampered = package;
  // Flipping the low bit of one byte keeps the size the same, so only signature verification can
  // catch it.
  tampered[1000] ^= 1;
  std::string longer = package + "appended";
  const std::string package_url = server.url("/launcher/pkg-0.1.12");
  // Each case gives the reply framing, the body actually served and the start of the expected
  // error. The signed package is always the genuine one.
  std::vector<Case> cases = {
      {"404", Reply::with_status(404), package,
       "The launcher update failed: Download request failed with status: 404"},
      {"a Content-Length over the signed size", short_body, package,
       "The launcher update failed: the server announces " + std::to_string(package.size() + 1000) +
           " bytes, the signed package has " + size},
      {"a Content-Length under the signed size", announced_short,
       package.substr(0, package.size() - 10),
       "The launcher update failed: the server announces " + std::to_string(package.size() - 10) +
           " bytes, the signed package has " + size},
      {"a longer body without Content-Length", chunked, longer,
       "The launcher update failed: the package is larger than its signed size of " + size +
           " bytes"},
      {"a shorter body without Content-Length", chunked, package.substr(0, package.size() - 1),
       "The launcher update failed: the package ended after " + std::to_string(package.size() - 1) +
           " of its " + size + " signed bytes"},
      {"an endless body", endless, "",
       "The launcher update failed: the package is larger than its signed size of " + size +
           " bytes"},
      {"a stall past the time-out", stalled, package,
       "The launcher update failed: error sending request for url (" + package_url +
           "): Operation timed out after "},
      {"a changed byte", Reply{}, tampered,
       "The launcher update failed: the package's signature does not verify"},
  };
  // The genuine package, framed by Content-Length headers that only a lenient reader takes; each
  // again with a header line after them that starts like a new head's status line.
  struct Unreadable {
    std::string what;
    std::vector<std::string> lengths;
    std::string error;
  } const unreadable[] = {
      {"a Content-Length of 2^64",
       {"18446744073709551616"},
       "the server's Content-Length cannot be read: \"18446744073709551616\""},
      {"a Content-Length with a plus sign",
       {"+" + size},
       "the server's Content-Length cannot be read: \"+" + size + "\""},
      {"a Content-Length list",
       {size + ", " + size},
       "the server's Content-Length cannot be read: \"" + size + ", " + size + "\""},
      {"two different Content-Lengths, the signed size last",
       {"1", size},
       "the server announces two different Content-Lengths: 1 and " + size},
  };
  // Each unreadable Content-Length case runs twice. The second run adds a header whose name is
  // "HTTP/1.1", so a reader that took it for a new status line would misread the head. The body
  // runs until the connection closes.
  for (const std::string after : {"", "HTTP/1.1"}) {
    for (const Unreadable& u : unreadable) {
      Reply reply;
      reply.framing = Reply::Framing::UntilClose;
      for (const std::string& length : u.lengths) {
        reply.headers.emplace_back("Content-Length", length);
      }
      std::string what = u.what;
      if (!after.empty()) {
        reply.headers.emplace_back(after, "x");
        what += ", then \"" + after + ": x\"";
      }
      cases.push_back({what, reply, package, "The launcher update failed: " + u.error});
    }
  }
  // A 1500 ms download time-out makes the stalled case fail quickly; the 10 s check time-out
  // leaves the checks unaffected.
  set_timeouts(10s, 1500ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // publish signs and serves the genuine package. The server entry is then overwritten with this
    // case's body, which may differ from the one signed.
    publish("0.1.12", package, nullptr, c.reply);
    // The served body may differ from the signed one.
    Reply served = c.reply;
    served.body = std::make_shared<const std::string>(c.body);
    server.set("/launcher/pkg-0.1.12", served);
    // A new check is needed each round because every failed install drops the kept update.
    ASSERT_TRUE(call("check_launcher_update", "{}").ok);
    std::string error = install();
    EXPECT_TRUE(error.starts_with(c.want_start)) << error;
    // After each failure the old file is intact, no staging file remains, no restart was asked for
    // and nothing is left to install.
    EXPECT_EQ(test::read_file(target), kOld);
    EXPECT_TRUE(staging_files().empty());
    EXPECT_EQ(shell.app_handle.restarts(), 0);
    auto again = call("install_launcher_update", R"({"onProgress":"ch"})");
    EXPECT_EQ(again.text, "No launcher update to install.");
  }
}

// The signature's trusted comment names the release: an offer that differs from it in version or
// platform, or a signature that names no size, is another key's or legacy, is a failed check.
// The update an earlier check found stays, and installs.
TEST_F(LauncherUpdateTest, CheckRefusesAnOfferItsSignatureDoesNotName) {
  // Appending "0.1.20" makes this package differ from the one used in the cases below.
  std::string genuine = make_package(3000) + "0.1.20";
  publish("0.1.20", genuine);
  ASSERT_EQ(check_logged().first, R"({"version":"0.1.20","currentVersion":"0.1.11","notes":""})");

  auto other = test::make_minisign_keys(dir, "other");
  std::string package = make_package(3000);
  Path other_file = dir / "other-signed";
  test::write_file(other_file, package);
  // The signature from the second key has a correct trusted comment, so only the key id differs.
  std::string foreign = test::minisign_sign(
      other, other_file, {false, test::release_comment("0.1.12", package.size())});
  struct Case {
    const char* what;
    std::string offered;
    test::SignOptions sign;
    std::string signature;  // replaces the one made, when set
    std::string want;       // the log's text after the stem; "" for no update and no log
  };
  // The first SignOptions field is true only in the legacy case. The other cases vary the trusted
  // comment or replace the signature.
  const Case cases[] = {
      {"a signed older release offered as much newer",
       "9.9.9",
       {false, test::release_comment("0.1.10", package.size())},
       "",
       "the signature is for version 0.1.10, not the offered 9.9.9"},
      {"a signed release offered as the next",
       "0.1.13",
       {false, test::release_comment("0.1.12", package.size())},
       "",
       "the signature is for version 0.1.12, not the offered 0.1.13"},
      {"another platform's build",
       "0.1.12",
       {false, test::release_comment("0.1.12", package.size(), "linux-aarch64")},
       "",
       "the signature is for linux-aarch64, not linux-x86_64"},
      {"no size",
       "0.1.12",
       {false, "NIMBRA Launcher 0.1.12 linux-x86_64"},
       "",
       "the signature's trusted comment has no size: \"NIMBRA Launcher 0.1.12 linux-x86_64\""},
      {"a malformed size",
       "0.1.12",
       {false, "NIMBRA Launcher 0.1.12 linux-x86_64 size=1e6"},
       "",
       "the signature's trusted comment has an invalid size: "},
      {"the legacy algorithm",
       "0.1.12",
       {true, ""},
       "",
       "the package's signature uses the legacy \"Ed\" algorithm; only prehashed \"ED\" "
       "signatures are accepted"},
      {"another key", "0.1.12", {}, foreign, "the package is signed with another key (key "},
      {"a malformed signature",
       "0.1.12",
       {},
       "untrusted comment: x\nshort\n",
       "invalid signature: "},
      {"an older release, signed as such", "0.1.10", {}, "", ""},
  };
  // Every case republishes the same package. The check must answer null and log at most one line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.offered, package, nullptr, {}, c.signature, c.sign);
    auto [answer, log] = check_logged();
    EXPECT_EQ(answer, "null");
    if (c.want.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(log.starts_with("[launcher] update check failed: " + c.want)) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
  }
  // The refused offers did not replace the 0.1.20 update the first check kept, and the 9.9.9
  // package was never fetched.
  EXPECT_EQ(install(), "");
  EXPECT_EQ(test::read_file(target), genuine);
  EXPECT_EQ(server.request_count("/launcher/pkg-9.9.9"), 0u);
}

TEST_F(LauncherUpdateTest, ASignedSizeBeyondTheFreeSpaceFailsBeforeTheDownload) {
  std::string package = make_package(3000);
  // A signed size of 2^62 bytes exceeds any free space next to the target.
  const uint64_t huge = uint64_t{1} << 62;
  publish("0.1.12", package, nullptr, {}, "", {false, test::release_comment("0.1.12", huge)});
  ASSERT_TRUE(call("check_launcher_update", "{}").ok);
  std::string error = install();
  EXPECT_TRUE(error.starts_with("The launcher update failed: not enough free space beside " +
                                target.display() + ": " + std::to_string(huge) + " bytes needed, "))
      << error;
  // The free-space check runs before any package request, so the server sees none.
  EXPECT_EQ(server.request_count("/launcher/pkg-0.1.12"), 0u);
  EXPECT_EQ(test::read_file(target), kOld);
  EXPECT_TRUE(staging_files().empty());
}

// Plain http is refused for the description, the package and every redirect, however the offer is
// signed. A plain http server that would answer proves it was never asked.
TEST_F(LauncherUpdateTest, PlainHttpIsRefusedEvenThroughARedirect) {
#if defined(NIMBRA_SELF_UPDATE_PLAIN_HTTP)
  GTEST_SKIP() << "a build that allows plain http";
#endif
  // This server has no PKI, so its URLs are plain http.
  test::TestHttpServer plain;
  std::string package = make_package(3000);
  publish("0.1.12", package);
  // The description, moved to http behind a redirect.
  auto described = [&](const std::string& url) {
    std::string signature = test::minisign_sign(
        keys, dir / "package-0.1.12", {false, test::release_comment("0.1.12", package.size())});
    return "{\"version\":\"0.1.12\",\"platforms\":{\"linux-x86_64\":{\"url\":" + json_text(url) +
           ",\"signature\":" + json_text(signature) + "}}}";
  };
  plain.set("/launcher/latest.json", Reply::ok(described(plain.url("/launcher/pkg-0.1.12"))));
  plain.set("/launcher/pkg-0.1.12", Reply::ok(package));
  // A redirect from the HTTPS description to the http one must fail the check.
  server.set("/launcher/latest.json", Reply::redirect(302, plain.url("/launcher/latest.json")));
  auto [answer, log] = check_logged();
  EXPECT_EQ(answer, "null");
  EXPECT_TRUE(log.starts_with("[launcher] update check failed: error sending request for url (" +
                              server.url("/launcher/latest.json") +
                              "): only https addresses are allowed, and a redirect left https"))
      << log;

  struct Case {
    const char* what;
    std::string package_url;
    std::string want;
  };
  const Case cases[] = {
      {"an http package address", plain.url("/launcher/pkg-0.1.12"),
       "The launcher update failed: error sending request for url (" +
           plain.url("/launcher/pkg-0.1.12") + "): only https addresses are allowed"},
      {"a redirect of the package to http", server.url("/launcher/moved"),
       "The launcher update failed: error sending request for url (" +
           server.url("/launcher/moved") +
           "): only https addresses are allowed, and a redirect left https"},
  };
  // The package path redirects to http with 301.
  server.set("/launcher/moved", Reply::redirect(301, plain.url("/launcher/pkg-0.1.12")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.set("/launcher/latest.json", Reply::ok(described(c.package_url)));
    // The description itself stays on HTTPS, so the check succeeds; only the install's package
    // request is refused.
    ASSERT_EQ(check_logged().first, R"({"version":"0.1.12","currentVersion":"0.1.11","notes":""})");
    std::string error = install();
    EXPECT_TRUE(error.starts_with(c.want)) << error;
    EXPECT_EQ(test::read_file(target), kOld);
  }
  // Neither refused request reached the plain server.
  EXPECT_EQ(plain.request_count("/launcher/latest.json"), 0u);
  EXPECT_EQ(plain.request_count("/launcher/pkg-0.1.12"), 0u);
}

TEST_F(LauncherUpdateTest, AFileSizeLimitFailsTheInstallAndKeepsTheOldFile) {
  // A write that the system refuses part-way, like a full disk: the staging file is dropped.
  publish("0.1.12", make_package(300'000));
  ASSERT_TRUE(call("check_launcher_update", "{}").ok);
  // The kept update is read from the registry so the command can run directly on a thread whose
  // file-size limit is set.
  auto pending = shell.registry.try_get<PendingLauncher>();
  std::string error;
  std::jthread limited([&] {
    // Only this thread's writes matter; the limit is process-wide, so restore it at once after.
    test::FileSizeLimit limit(100'000);
    auto result =
        install_launcher_update_command(shell.environment, shell.app_handle, *pending, nullptr);
    limit.lift();
    error = result ? "" : result.error();
  });
  limited.join();
  EXPECT_TRUE(error.starts_with("The launcher update failed: cannot write ")) << error;
  EXPECT_NE(error.find("File too large (os error 27)"), std::string::npos) << error;
  EXPECT_EQ(test::read_file(target), kOld);
  EXPECT_TRUE(staging_files().empty());
}

}  // namespace
}  // namespace nimbra
