/*
 * Tests fetch_manifest and validate_manifest against a local HTTP server. The tests cover URL
 * building, both accepted JSON forms, parse and validation errors, retries with logged attempts
 * and doubling waits, size limits, redirects and cancellation. A Fixture pairs the server with a
 * FakeEnv whose sleeps advance a fake clock and whose log lines are kept, so retry timing is
 * asserted without real waiting. Tests set replies on kPath before fetching. Most of them check
 * the request count to show whether a failure was tried again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/fake_env.h"
#include "support/test_http_server.h"
#include "updater/manifest_fetch.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using test::FakeEnv;
using test::Reply;
using test::TestHttpServer;

// The path the "dev" channel's list is served from, as manifest_url builds it under a base URL.
constexpr char kPath[] = "/dev/manifest-linux.json";
// A well-formed digest of 64 hex characters.
const std::string kDigest(64, 'a');

// Writes one entry in object form with size 1. The sha parameter defaults to kDigest, so callers
// pass it only to break the digest.
std::string entry(const std::string& path, const std::string& sha = kDigest) {
  return R"({"path":")" + path + R"(","size":1,"sha256":")" + sha + R"("})";
}
// Puts commas only between entries, so list({}) gives a list with version "1.0" and an empty files
// array.
std::string list(const std::vector<std::string>& entries) {
  std::string files;
  for (const auto& e : entries) files += (files.empty() ? "" : ",") + e;
  return R"({"version":"1.0","files":[)" + files + "]}";
}

// Every field of each entry, in list order: what a comparison of read lists looks at.
using EntryFields = std::tuple<std::string, uint64_t, std::string, bool>;
// Turning entries into tuples lets EXPECT_EQ compare whole lists field by field, in order.
std::vector<EntryFields> fields_of(const std::vector<FileEntry>& files) {
  std::vector<EntryFields> fields;
  for (const FileEntry& f : files) fields.emplace_back(f.path, f.size, f.sha256, f.exec);
  return fields;
}

// A patch server with one channel and a fetch whose waits take no time and whose log is kept.
struct Fixture {
  TestHttpServer server;
  FakeEnv env;
  // Members are initialized in declaration order, so env exists before make_agent reads it.
  Agent agent = make_agent(env);
  // The flag handed to every fetch. Tests raise it to end a wait between attempts.
  std::atomic<bool> cancel{false};

  Result<Manifest, UpdateError> fetch() {
    return fetch_manifest(env, server.base_url(), "dev", agent, cancel);
  }
  std::string url() const { return server.url(kPath); }
};

// Runs `fn` and answers the lines it wrote to `env`'s log.
template <class Fn>
std::vector<std::string> logged_lines(FakeEnv& env, Fn fn) {
  // The log is read after fn returns. Each Fixture starts with a fresh env, so the lines come from
  // fn alone.
  fn();
  return env.log_lines();
}

TEST(Manifest, UrlTrimsTrailingSlashesOfTheBase) {
  // Bases with zero, one and three trailing slashes all give the same URL.
  for (const char* base : {"https://p.example", "https://p.example/", "https://p.example///"}) {
    EXPECT_EQ(manifest_url(base, "dev"), "https://p.example/dev/manifest-linux.json");
  }
  Fixture f;
  f.server.set(kPath, Reply::ok(list({})));
  // The fetch also trims extra slashes: a base ending in "//" still reaches kPath with a single
  // request.
  auto r = fetch_manifest(f.env, f.server.base_url() + "//", "dev", f.agent, f.cancel);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(f.server.request_count(kPath), 1u);
}

TEST(Manifest, ReadsObjectAndArrayFormsAndLowerCasesDigests) {
  // Six hex letters plus 58 zeros make 64 characters. The upper-case form must come back
  // lower-cased.
  std::string upper = "ABCDEF" + std::string(58, '0');
  std::string lower = "abcdef" + std::string(58, '0');
  // The object form adds unknown keys with nested values and puts keys out of order. It also gives
  // UINT64_MAX as a size and leaves out "exec" in the second entry, which must then read as false.
  std::string object_form = R"({"extra":{"x":[1,{"y":null}]},"files":[)"
                            R"({"sha256":")" +
                            upper +
                            R"(","size":18446744073709551615,"path":"QuorinMain","exec":true},)"
                            R"({"path":"Data\\a.pak","size":0,"sha256":")" +
                            lower + R"(","note":"skipped"}],"version":"2.1"})";
  // The array form is [version, [[path, size, sha256, exec], ...]]; a trailing exec may be left
  // out.
  std::string array_form = R"(["2.1",[["QuorinMain",18446744073709551615,")" + upper +
                           R"(",true],["Data\\a.pak",0,")" + lower + R"("]]])";
  for (const std::string& body : {object_form, array_form}) {
    Fixture f;
    // Blank space around the body is accepted.
    f.server.set(kPath, Reply::ok("\n " + body + " \n"));
    auto r = f.fetch();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->version, "2.1");
    // The backslash in "Data\\a.pak" is kept as written. Only the digest is normalized when the
    // list is read.
    std::vector<EntryFields> want = {{"QuorinMain", UINT64_MAX, lower, true},
                                     {"Data\\a.pak", 0, lower, false}};
    EXPECT_EQ(fields_of(r->files), want);
  }
}

TEST(Manifest, BodyIsReadAsUtf8WithReplacement) {
  Fixture f;
  // The byte 0xFF is not valid UTF-8 and comes back as the replacement character EF BF BD.
  f.server.set(kPath, Reply::ok("{\"version\":\"1\xff\",\"files\":[]}"));
  auto r = f.fetch();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->version, "1\xEF\xBF\xBD");
}

// Parse errors carry the parser's position. A digest that is too short, too long or not hex is
// reported as a checksum mismatch. "data\\\\a.pak" in C++ is data\\a.pak in JSON, which reads as
// data\a.pak. That matches Data/A.pak with case ignored and '\' as a separator, and the later
// spelling is named.
TEST(Manifest, BrokenListsAreNotTriedAgain) {
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {"", "The patch list is broken: EOF while parsing a value at line 1 column 0"},
      {R"({"version":"1","files":[{"path":"a","size":1,"sha256":")" + kDigest +
           R"(","exec":null}]})",
       "The patch list is broken: invalid type: null, expected a boolean at line 1 column 132"},
      {R"({"version":"1","files":[],"files":[]})",
       "The patch list is broken: duplicate field `files` at line 1 column 33"},
      {R"({"version":"1","files":[{"path":"a","size":1}]})",
       "The patch list is broken: missing field `sha256` at line 1 column 45"},
      {R"({"version":"1","files":[{"path":"a","size":-1,"sha256":"x"}]})",
       "The patch list is broken: invalid value: integer `-1`, expected u64 at line 1 column 45"},
      {R"(["1"])",
       "The patch list is broken: invalid length 1, expected struct Manifest with 2 elements at "
       "line 1 column 5"},
      {list({entry("Data/a.pak", std::string(63, 'a'))}),
       "Data/a.pak did not download correctly (checksum mismatch)."},
      {list({entry("Data/a.pak", std::string(65, 'a'))}),
       "Data/a.pak did not download correctly (checksum mismatch)."},
      {list({entry("Data/a.pak", std::string(63, 'a') + "g")}),
       "Data/a.pak did not download correctly (checksum mismatch)."},
      {list({entry("Data/A.pak"), entry("Data/b.pak"), entry("data\\\\a.pak")}),
       "The patch list has data\\a.pak twice."},
      {list({entry("Data/../x")}), "The patch list has an unsafe path: Data/../x"},
  };
  // Each broken list must fail with its own text, write no log line and cost exactly one request.
  for (const Case& c : cases) {
    Fixture f;
    f.server.set(kPath, Reply::ok(c.body));
    std::optional<Result<Manifest, UpdateError>> r;
    auto log = logged_lines(f.env, [&] { r.emplace(f.fetch()); });
    ASSERT_FALSE(r->ok()) << c.body;
    EXPECT_EQ(r->error().text(), c.text) << c.body;
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(f.server.request_count(kPath), 1u);
  }
}

// No reply is set for kPath. The missing list fails at once, with no log line, no sleep and one
// request.
TEST(Manifest, MissingListFailsAtOnce) {
  Fixture f;
  std::optional<Result<Manifest, UpdateError>> r;
  auto log = logged_lines(f.env, [&] { r.emplace(f.fetch()); });
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().text(), "A file is missing on the patch server: " + f.url());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(f.env.sleeps().empty());
  EXPECT_EQ(f.server.request_count(kPath), 1u);
}

TEST(Manifest, FiveFailuresLogFourAttemptsAndReturnTheLast) {
  Fixture f;
  f.server.set(kPath, Reply::with_status(503, "busy"));
  std::optional<Result<Manifest, UpdateError>> r;
  auto log = logged_lines(f.env, [&] { r.emplace(f.fetch()); });
  ASSERT_FALSE(r->ok());
  // Five 503 replies give four log lines: the fifth failure is returned rather than logged.
  std::string detail = "HTTP 503 for " + f.url();
  EXPECT_EQ(r->error().text(), "Couldn't download a file: " + detail);
  std::vector<std::string> want;
  for (int n = 1; n <= 4; ++n) {
    want.push_back("[updater] manifest attempt " + std::to_string(n) + " failed: " + detail);
  }
  EXPECT_EQ(log, want);
  // Waits of 1, 2, 4 and 8 s: between the lines, then before the fifth attempt.
  EXPECT_EQ(f.env.log_times(), (std::vector<Env::Duration>{0s, 1s, 3s, 7s}));
  EXPECT_EQ(f.env.slept(), 15s);
  EXPECT_EQ(f.server.request_count(kPath), 5u);
}

TEST(Manifest, TransientFailuresAreTriedAgain) {
  Reply short_body = Reply::ok(list({}));
  // The announced length is larger than the body sent, so the connection ends before all bytes
  // arrive.
  short_body.announced_length = 1000;
  Reply stall = Reply::ok(list({}));
  // The server sends 5 bytes and then waits on a hold that is never released.
  stall.stall_after = 5;
  stall.hold = std::make_shared<test::Hold>();  // never released: the read times out
  struct Case {
    Reply first;
    std::string logged;  // after "failed: "
  } cases[] = {
      {Reply::with_status(500), "HTTP 500 for {url}"},
      {short_body, "response body closed before all bytes were read"},
      {stall, "timed out reading response"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The read time-out counts on the real clock, the wait between attempts on the fake one.
    f.agent = make_agent(Env::system(), {.read_timeout = 300ms, .test_extra_root_pem = {}});
    // The first reply fails and the second succeeds with one entry. That gives exactly one log
    // line and one 1 s wait.
    f.server.set_sequence(kPath, {c.first, Reply::ok(list({entry("a")}))});
    std::optional<Result<Manifest, UpdateError>> r;
    auto log = logged_lines(f.env, [&] { r.emplace(f.fetch()); });
    ASSERT_TRUE(r->ok()) << r->error().text();
    EXPECT_EQ((*r)->files.size(), 1u);
    std::string logged = c.logged;
    // The URL is known only once the fixture's server exists, so "{url}" is filled in here.
    if (auto at = logged.find("{url}"); at != std::string::npos) logged.replace(at, 5, f.url());
    EXPECT_EQ(log, std::vector<std::string>{"[updater] manifest attempt 1 failed: " + logged});
    EXPECT_EQ(f.env.slept(), 1s);
  }
}

TEST(Manifest, SizeLimit) {
  const std::string small = list({});
  // Pads the list with trailing spaces to an exact size. The parser skips blank space, so only the
  // size limit can refuse the body.
  auto padded = [&](uint64_t size) {
    auto body = std::make_shared<std::string>(small);
    body->resize(size, ' ');
    return Reply::ok(std::shared_ptr<const std::string>(body));
  };
  Fixture f;
  // A body of exactly kMaxManifestBytes is accepted.
  f.server.set(kPath, padded(kMaxManifestBytes));
  auto exact = f.fetch();
  ASSERT_TRUE(exact.ok()) << exact.error().text();

  Reply endless;
  endless.endless = true;
  // A body one byte over the limit and an endless body both fail with the same text, with no log
  // line and no second request.
  for (Reply over : {padded(kMaxManifestBytes + 1), endless}) {
    Fixture g;
    g.server.set(kPath, over);
    std::optional<Result<Manifest, UpdateError>> r;
    auto log = logged_lines(g.env, [&] { r.emplace(g.fetch()); });
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().text(), "Couldn't download a file: " + g.url() + " is too big");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(g.server.request_count(kPath), 1u);
  }
}

TEST(Manifest, RedirectsAndNotModified) {
  Fixture f;
  f.server.set("/elsewhere.json", Reply::ok(list({entry("a")})));
  // The 302 is followed to /elsewhere.json, and its one-entry list is read.
  f.server.set(kPath, Reply::redirect(302, "/elsewhere.json"));
  auto moved = f.fetch();
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  EXPECT_EQ(moved->files.size(), 1u);

  // A 304 reply counts as a bad manifest, not as a transient failure.
  f.server.set(kPath, Reply::with_status(304));
  auto not_modified = f.fetch();
  ASSERT_FALSE(not_modified.ok());
  EXPECT_TRUE(not_modified.error().is(UpdateError::Kind::BadManifest));

  // kPath redirects to itself. The "Too Many Redirects" failure is retried: four log lines before
  // the fifth failure is returned.
  f.server.set(kPath, Reply::redirect(302, kPath));
  std::optional<Result<Manifest, UpdateError>> loop;
  auto log = logged_lines(f.env, [&] { loop.emplace(f.fetch()); });
  ASSERT_FALSE(loop->ok());
  EXPECT_NE(loop->error().text().find(": Too Many Redirects: "), std::string::npos);
  EXPECT_EQ(log.size(), 4u);
}

TEST(Manifest, CancelIsSeenOnlyDuringWaits) {
  // A flag raised before the first attempt does not stop it...
  Fixture ok;
  ok.server.set(kPath, Reply::ok(list({})));
  // The flag is up before the fetch starts, yet the first attempt runs and succeeds.
  ok.cancel = true;
  EXPECT_TRUE(ok.fetch().ok());

  // ...but ends the first wait.
  Fixture failing;
  failing.server.set(kPath, Reply::with_status(503));
  failing.cancel = true;
  std::optional<Result<Manifest, UpdateError>> r;
  logged_lines(failing.env, [&] { r.emplace(failing.fetch()); });
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().text(), "Cancelled.");
  // One request: the raised flag ends the first wait, so no second attempt is made.
  EXPECT_EQ(failing.server.request_count(kPath), 1u);
}

TEST(Manifest, CancelRaisedInsideAWaitEndsItWithinATenthOfASecond) {
  // The flag goes up at several moments of the first wait (of a second), each in the middle of
  // one of its sleeps: the wait must notice before it has slept another 100 ms.
  for (auto raise_after : {30ms, 430ms, 510ms, 777ms}) {
    SCOPED_TRACE(raise_after.count());
    Fixture f;
    f.server.set(kPath, Reply::with_status(503));
    std::optional<Env::Duration> raised;
    // Runs after each fake sleep. It raises the flag when raise_after falls in the last 100 ms of
    // elapsed time, and only once per case.
    f.env.after_each_sleep([&] {
      const Env::Duration now = f.env.elapsed(), before = now - 100ms;
      if (!raised && before < raise_after && raise_after <= now) {
        raised = raise_after;
        f.cancel = true;
      }
    });
    std::optional<Result<Manifest, UpdateError>> r = f.fetch();
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().text(), "Cancelled.");
    ASSERT_TRUE(raised.has_value());
    // From the moment the flag was raised, at most 100 ms of fake time may pass before the fetch
    // returns "Cancelled.".
    EXPECT_LE(f.env.elapsed() - *raised, 100ms);
    EXPECT_EQ(f.server.request_count(kPath), 1u);
  }
}

TEST(Manifest, ValidationOrderWithinOneEntry) {
  // The path is checked first, then the digest, then duplicates.
  std::vector<FileEntry> unsafe_and_bad_digest = {{"/abs", 1, "xyz", false}};
  EXPECT_EQ(validate_manifest(unsafe_and_bad_digest).error().text(),
            "The patch list has an unsafe path: /abs");
  std::vector<FileEntry> duplicate_and_bad_digest = {{"a", 1, kDigest, false},
                                                     {"A", 1, "short", false}};
  // "A" duplicates "a" with case ignored, but its digest is checked first, so the digest error
  // wins.
  EXPECT_EQ(validate_manifest(duplicate_and_bad_digest).error().text(),
            "A did not download correctly (checksum mismatch).");
  // Full Unicode lower-casing, characters beyond ASCII included.
  std::vector<FileEntry> unicode = {{"Data/\xC3\x84.pak", 1, kDigest, false},
                                    {"data/\xC3\xA4.PAK", 1, kDigest, false}};
  EXPECT_EQ(validate_manifest(unicode).error().text(),
            "The patch list has data/\xC3\xA4.PAK twice.");
  std::vector<FileEntry> distinct = {{"a/b", 1, kDigest, false}, {"a/c", 1, kDigest, false}};
  EXPECT_TRUE(validate_manifest(distinct).ok());
  // An empty list is valid.
  EXPECT_TRUE(validate_manifest({}).ok());
}

TEST(Manifest, DuplicatesAndFilesInsideListedFilesAreFoundAmongManyPaths) {
  // Thousands of distinct paths, some of them prefixes or near spellings of one another, then
  // one more path: a duplicate names the later spelling; a path that would need a listed file to
  // be a folder, or a file where listed files need a folder, names both; anything else passes.
  std::vector<FileEntry> files;
  // 10000 entries: each F<n>.pak file, and an x file inside a folder F<n>. F<n> is a prefix of
  // F<n>.pak, so a comparison by prefix alone would go wrong.
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    files.push_back({"Data/F" + n + ".pak", 1, kDigest, false});
    files.push_back({"Data/F" + n + "/x", 1, kDigest, false});
  }
  files.push_back({"Data/\xC3\x84", 1, kDigest, false});
  files.push_back({"\xC4\xB0", 1, kDigest, false});  // lower-cases to a longer text
  ASSERT_TRUE(validate_manifest(files).ok());
  const std::string broken = "The patch list is broken: ";
  struct Case {
    std::string last;
    std::string error;  // empty: the list passes
  } cases[] = {
      {"data/f4999.pak", "The patch list has data/f4999.pak twice."},
      {"DATA\\F0.PAK", "The patch list has DATA\\F0.PAK twice."},
      {"data\\f123\\X", "The patch list has data\\f123\\X twice."},
      {"Data/\xC3\xA4", "The patch list has Data/\xC3\xA4 twice."},
      // The lower-cased form of the one above.
      {"i\xCC\x87", "The patch list has i\xCC\x87 twice."},
      // Listed files below the new path: the first of them in list order is named.
      {"data", broken + "data is listed as a file and as a folder of Data/F0.pak"},
      {"DATA\\f17", broken + "DATA\\f17 is listed as a file and as a folder of Data/F17/x"},
      // The new path lies below a listed file.
      {"data/F9.PAK/deeper/y", broken + "Data/F9.pak is listed as a file and as a folder of "
                                        "data/F9.PAK/deeper/y"},
      {"i\xCC\x87/z", broken + "\xC4\xB0 is listed as a file and as a folder of i\xCC\x87/z"},
      {"Data/F5000", ""},
      {"Data/F12/y", ""},
      {"Data/F1x", ""},
      {"Data/F1.pak.x/y", ""},
      {"Dat/a", ""},
  };
  // In the i\xCC\x87 cases, that path is the lower-cased form of the last path pushed before this
  // loop. It is matched as a duplicate, and as a file when used as a folder. Data/F12/y passes
  // because F12 is already a folder. F1x, F1.pak.x and Dat only share a prefix with listed paths.
  for (const auto& c : cases) {
    // Each case appends one path to the base list and pops it afterwards, so every case is judged
    // against the same 10002 entries.
    files.push_back({c.last, 1, kDigest, false});
    auto r = validate_manifest(files);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.last;
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.last << ": " << r.error().text();
    }
    files.pop_back();
  }
}

}  // namespace
}  // namespace nimbra
