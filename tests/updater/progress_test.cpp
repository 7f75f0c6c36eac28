/*
 * Tests progress_json, which writes an UpdateProgress as compact JSON with its fields in fixed
 * order. It also tests the two ways progress reaches a channel: send_progress reports a failed
 * send, while the sink from forward_progress ignores it. RecordingChannel keeps every text sent
 * and can be told to fail sends.
 */
#include "updater/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/recording_channel.h"

namespace nimbra {
namespace {

TEST(ProgressJson, ExactCompactText) {
  struct Case {
    UpdateProgress p;
    const char* json;
  } cases[] = {
      {{ProgressStage::Checking, 0, 0, 0, 0, "", 0.0},
       R"({"stage":"checking","doneBytes":0,"totalBytes":0,"doneFiles":0,"totalFiles":0,"file":"","bytesPerSec":0.0})"},
      {{ProgressStage::Downloading, 400, 18446744073709551615u, 1, 2, "Data/a.pak", 2048.0},
       R"({"stage":"downloading","doneBytes":400,"totalBytes":18446744073709551615,"doneFiles":1,"totalFiles":2,"file":"Data/a.pak","bytesPerSec":2048.0})"},
      {{ProgressStage::Installing, 1, 2, 3, 4, "Data/\"q\"\n\\x\x01가", 1234.5},
       R"({"stage":"installing","doneBytes":1,"totalBytes":2,"doneFiles":3,"totalFiles":4,"file":"Data/\"q\"\n\\x\u0001가","bytesPerSec":1234.5})"},
      {{ProgressStage::Downloading, 0, 0, 0, 0, "", std::numeric_limits<double>::infinity()},
       R"({"stage":"downloading","doneBytes":0,"totalBytes":0,"doneFiles":0,"totalFiles":0,"file":"","bytesPerSec":null})"},
      {{ProgressStage::Downloading, 0, 0, 0, 0, "", std::nan("")},
       R"({"stage":"downloading","doneBytes":0,"totalBytes":0,"doneFiles":0,"totalFiles":0,"file":"","bytesPerSec":null})"},
      {{ProgressStage::Downloading, 0, 0, 0, 0, "", 0.1},
       R"({"stage":"downloading","doneBytes":0,"totalBytes":0,"doneFiles":0,"totalFiles":0,"file":"","bytesPerSec":0.1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_json(c.p), c.json);
}

TEST(SendProgress, SendsTheTextAndReportsTheChannelError) {
  test::RecordingChannel channel;
  UpdateProgress p{ProgressStage::Installing, 1, 2, 3, 4, "f", 0.0};
  EXPECT_TRUE(send_progress(channel, p).ok());
  channel.fail_sends = true;
  // With fail_sends set, the send fails with the channel's own text, "channel closed".
  Status failed = send_progress(channel, p);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "channel closed");
  // The failed send is recorded too, which gives two messages: the channel keeps a text even when
  // it fails the send.
  ASSERT_EQ(channel.messages().size(), 2u);
  EXPECT_EQ(channel.messages()[0], progress_json(p));
}

TEST(ForwardProgress, SendsCopiesAndIgnoresFailedSends) {
  test::RecordingChannel channel;
  channel.fail_sends = true;
  ProgressSink sink = forward_progress(channel);
  UpdateProgress p{ProgressStage::Downloading, 5, 10, 0, 1, "x", 0.0};
  // Both calls go through although every send fails. The sink swallows the error instead of
  // passing it back.
  sink(p);
  sink(p);
  EXPECT_EQ(p.file, "x");  // the caller's record is untouched
  EXPECT_EQ(channel.messages().size(), 2u);
}

}  // namespace
}  // namespace nimbra
