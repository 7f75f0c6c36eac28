/*
 * Tests for the patch server's read-only queries: the client's total size taken from the published
 * list, and the patch notes index. Each test publishes files or sets replies on the fixture's
 * local HTTP server. It then calls compute_client_size or fetch_patch_notes with that server's
 * base URL and checks the value or the exact error text. The fixture's FakeEnv is passed to every
 * call, so a test can read the lines a call logged.
 */
#include "updater/server_queries.h"

#include <gtest/gtest.h>

#include "support/fake_env.h"
#include "updater/patch_fixture.h"

namespace nimbra {
namespace {

using test::Reply;

class ServerQueries : public testing::Test {
 protected:
  test::TestHttpServer server_;
  test::FakeEnv env_;
  const std::string notes_path_ = "/dev/notes/index.json";
};

// The three entries hold 5, 5 and 2 bytes. The expected 12 is 5 + 5 + 2, so a path sharing
// another's object still adds its own bytes instead of the object being counted once.
TEST_F(ServerQueries, ClientSizeCountsSharedObjectsPerPath) {
  test::publish(server_, "1", {{"a", "12345"}, {"b", "12345"}, {"c/d", "xy"}});
  // The base URL ends in a slash here, unlike the other calls, and the list is still found.
  auto size = compute_client_size(env_, server_.base_url() + "/", {});
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(*size, 12u);
}

TEST_F(ServerQueries, ClientSizeAnswersTheListsErrors) {
  // Nothing is published yet, so the first URL asked for is reported as missing: the list under
  // /dev/manifest-linux.json.
  auto missing = compute_client_size(env_, server_.base_url(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "A file is missing on the patch server: " + server_.url("/dev/manifest-linux.json"));

  // 64 characters gives the entry a digest of SHA-256 length, so the only fault left in the entry
  // is its ../x path.
  const std::string digest(64, 'a');
  server_.set("/dev/manifest-linux.json",
              Reply::ok(R"({"version":"1","files":[{"path":"../x","size":1,"sha256":")" + digest +
                        "\"}]}"));
  auto unsafe = compute_client_size(env_, server_.base_url(), {});
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.error(), "The patch list has an unsafe path: ../x");
}

TEST_F(ServerQueries, MissingNotesAreNoNotesWithoutALogLine) {
  auto notes = fetch_patch_notes(env_, server_.base_url(), {});
  // Checked before the result, so an absent index produces no log line at all.
  EXPECT_EQ(env_.log_text(), "");
  ASSERT_TRUE(notes.ok()) << notes.error();
  EXPECT_TRUE(notes->empty());
}

TEST_F(ServerQueries, NotesBodyIsLimitedToOneMebibyte) {
  // A valid index padded with white space to exactly the limit, then one byte more.
  std::string body = R"({"notes":[{"id":"x"}]})";
  // Exactly kNotesLimit bytes. The padding is JSON white space, so the body still parses and the
  // limit itself is accepted.
  body.resize(kNotesLimit, ' ');
  server_.set(notes_path_, Reply::ok(body));
  auto fits = fetch_patch_notes(env_, server_.base_url(), {});
  ASSERT_TRUE(fits.ok()) << fits.error();
  ASSERT_EQ(fits->size(), 1u);
  EXPECT_EQ(fits->front().id, "x");

  // One byte over the limit becomes a download error that names the URL.
  server_.set(notes_path_, Reply::ok(body + " "));
  auto too_big = fetch_patch_notes(env_, server_.base_url(), {});
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(),
            "Couldn't download a file: " + server_.url(notes_path_) + " is too big");
}

TEST_F(ServerQueries, NotesAreFetchedOnceWithoutRetries) {
  // A single 503 fails the call. The request count of 1 shows there is no second attempt.
  server_.set(notes_path_, Reply::with_status(503));
  auto failed = fetch_patch_notes(env_, server_.base_url(), {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Couldn't download a file: HTTP 503 for " + server_.url(notes_path_));
  EXPECT_EQ(server_.request_count(notes_path_), 1u);

  server_.set(notes_path_, Reply::ok("{\"notes\":"));
  auto broken = fetch_patch_notes(env_, server_.base_url(), {});
  ASSERT_FALSE(broken.ok());
  // Only the prefix is checked, because the parser's own message follows it.
  EXPECT_TRUE(broken.error().starts_with("The patch list is broken: ")) << broken.error();
}

}  // namespace
}  // namespace nimbra
