// The bridge between the page and the launcher, in a real web view: command calls and answers,
// error answers, the shell's refusals, and channels.
#include "shell/page_bridge.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/json_value.h"
#include "common/task_runtime.h"
#include "shell/page_harness.h"
#include "support/compact_json.h"
#include "support/temp_dir.h"

namespace nimbra::test {
namespace {

// The report's JSON re-written compactly, for comparison with an expected text.
std::string compact(const std::string& json) {
  // If the report is not valid JSON, the expectation fails and an empty text is returned, so the
  // caller's comparison fails as well.
  auto value = JsonValue::parse(json);
  EXPECT_TRUE(value.ok()) << json;
  return value ? test::compact_json(*value) : "";
}

// One page run drives every answer path: a resolved echo, a rejection, a deferred answer from
// another thread, commands the handler does not know, malformed calls, and calls refused before
// the handler is reached.
TEST(PageBridge, AnswersErrorsAndRefusalsReachThePage) {
  std::atomic<int> setup_runs{0};
  // Starts at -1 so that the compare-exchange below succeeds only on the first call and records
  // how many set-up runs had happened by then.
  std::atomic<int> setup_runs_at_first_call{-1};
  // "later" is answered from another thread once the page has made a further call, so its call
  // has surely returned unanswered, like a deferred command's.
  std::shared_ptr<Responder> later;
  PageRun run;
  run.setup_hook = [&](ShellContext&) { ++setup_runs; };
  // Returning false tells the bridge the command is unknown; the expected report shows this
  // becomes a "Command … not found" rejection.
  run.handler = [&](Invocation& call, ShellContext&) {
    int expected = -1;
    setup_runs_at_first_call.compare_exchange_strong(expected, setup_runs.load());
    if (call.command == "echo") {
      call.responder->resolve(call.args_json);
    } else if (call.command == "fail") {
      call.responder->reject("Could not open /tmp/x: \"quoted\" \\ ü");
    } else if (call.command == "later") {
      // The responder is kept and the handler returns true without answering, so the page's
      // promise for "later" stays pending.
      later = call.responder;
    } else if (call.command == "answer_later" && later) {
      // Moving the responder into the detached thread clears "later", and the answer arrives off
      // the handler's thread after the handler has already returned.
      std::thread([responder = std::move(later)] { responder->resolve("\"late\""); }).detach();
      call.responder->resolve("null");
    } else {
      return false;
    }
    return true;
  };
  // The outcome helper turns each promise into {ok} or {err, type}, so the report also shows that
  // rejections reach the page as strings; the "later" call is started before "answer_later" is
  // awaited.
  run.files = page_running(R"JS(
    const outcome = async (p) => {
      try { return { ok: await p }; } catch (e) { return { err: e, type: typeof e }; }
    };
    const later = outcome(core.invoke('later'));
    await core.invoke('answer_later');
    return {
      echo: await outcome(core.invoke('echo', { text: 'ü "q" \\ \u2028', n: 1.5, list: [1, null] })),
      fail: await outcome(core.invoke('fail')),
      later: await later,
      trailingBlank: await outcome(core.invoke('echo ')),
      otherCase: await outcome(core.invoke('Echo')),
      nulInName: await outcome(core.invoke('echo\u0000x')),
      loneSurrogate: await outcome(core.invoke('echo\uD800')),
      loneSurrogateInArgs: await window.webkit.messageHandlers.nimbra.postMessage(
          { cmd: 'echo', args: '{"a":1}\uDC00' }),
      refused: await outcome(core.invoke('plugin:window|maximize')),
      refusedNul: await outcome(core.invoke('plugin:window|is_maximized\u0000')),
      refusedUpdater: await outcome(core.invoke('plugin:updater|check', {})),
      grantedUnused: await outcome(core.invoke('plugin:window|is_maximized')),
      otherWindow: await outcome(core.invoke('plugin:window|minimize', { label: 'other' })),
    };
  )JS");

  PageResult result = run_page(run);

  EXPECT_EQ(result.exit_status, 0);
  // Refused plugin commands fail with "not allowed by ACL" and never reach the handler; a
  // permitted but unhandled plugin command reports "not available in this launcher"; a label
  // naming no window gives "window not found".
  EXPECT_EQ(
      compact(result.report),
      "{\"value\":{"
      "\"echo\":{\"ok\":{\"text\":\"ü \\\"q\\\" \\\\ \u2028\",\"n\":1.5,\"list\":[1,null]}},"
      "\"fail\":{\"err\":\"Could not open /tmp/x: \\\"quoted\\\" \\\\ ü\",\"type\":\"string\"},"
      "\"later\":{\"ok\":\"late\"},"
      "\"trailingBlank\":{\"err\":\"Command echo  not found\",\"type\":\"string\"},"
      "\"otherCase\":{\"err\":\"Command Echo not found\",\"type\":\"string\"},"
      "\"nulInName\":{\"err\":\"Command echo\\u0000x not found\",\"type\":\"string\"},"
      "\"loneSurrogate\":{\"err\":\"invalid command call: expected {cmd, args} with two texts\","
      "\"type\":\"string\"},"
      "\"loneSurrogateInArgs\":\"-invalid command call: expected {cmd, args} with two texts\","
      "\"refused\":{\"err\":\"Command plugin:window|maximize not allowed by ACL\","
      "\"type\":\"string\"},"
      "\"refusedNul\":{\"err\":\"Command plugin:window|is_maximized\\u0000 not allowed by ACL\","
      "\"type\":\"string\"},"
      "\"refusedUpdater\":{\"err\":\"Command plugin:updater|check not allowed by ACL\","
      "\"type\":\"string\"},"
      "\"grantedUnused\":{\"err\":\"plugin:window|is_maximized is not available in this "
      "launcher\",\"type\":\"string\"},"
      "\"otherWindow\":{\"err\":\"window not found\",\"type\":\"string\"}"
      "}}");
  EXPECT_EQ(setup_runs.load(), 1);
  // A value other than 1 means the handler saw a call before the set-up hook ran, or the hook ran
  // more than once before that call.
  EXPECT_EQ(setup_runs_at_first_call.load(), 1) << "a call was served before the set-up hook";
}

TEST(PageBridge, ChannelDeliversThousandsOfMessagesInOrderBeforeTheAnswer) {
  constexpr int kMessages = 5000;
  PageRun run;
  // With a reference that is missing or unparsable, make_channel receives an empty JsonValue and
  // fails, so the call is rejected with the channel error.
  run.handler = [&](Invocation& call, ShellContext& ctx) {
    if (call.command != "stream") return false;
    auto args = JsonValue::parse(call.args_json);
    const JsonValue* ref = args ? args->find("onProgress") : nullptr;
    auto channel = ctx.make_channel(ref ? *ref : JsonValue());
    if (!channel) {
      call.responder->reject(channel.error());
      return true;
    }
    // The channel and responder are captured by value, so the thread can keep using them after the
    // handler returns.
    std::thread([channel = *channel, responder = call.responder] {
      for (int i = 0; i < kMessages; ++i) {
        // If a send fails, the thread stops and never answers, so the page's call would stay
        // pending.
        if (!channel->send("{\"i\":" + std::to_string(i) + "}")) return;
      }
      // The answer is sent only after all 5000 sends, so countAtAnswer equal to 5000 shows every
      // message reached the page before the answer did.
      responder->resolve(std::to_string(kMessages));
    }).detach();
    return true;
  };
  run.files = page_running(R"JS(
    const seen = [];
    const channel = new core.Channel((message) => seen.push(message.i));
    const answer = await core.invoke('stream', { onProgress: channel });
    const countAtAnswer = seen.length;
    let badRef;
    try { await core.invoke('stream', { onProgress: 'nope' }); } catch (e) { badRef = e; }
    return { answer, countAtAnswer, inOrder: seen.every((v, i) => v === i), badRef };
  )JS");

  PageResult result = run_page(run);

  EXPECT_EQ(compact(result.report),
            "{\"value\":{\"answer\":5000,\"countAtAnswer\":5000,\"inOrder\":true,"
            "\"badRef\":\"invalid value: string \\\"nope\\\", expected a channel reference\"}}");
}

TEST(PageBridge, ChannelReferencesAreReadStrictly) {
  // When id is set the reference must parse to that number; otherwise parsing must fail with
  // exactly the error text.
  struct Case {
    const char* arg_json;
    std::optional<uint64_t> id;
    const char* error;
  };
  // The largest uint64 is accepted, even with whitespace around it, but one more is refused; an
  // empty number, trailing characters and a sign are refused, and types other than string are
  // reported by name.
  const Case cases[] = {
      {"\"__CHANNEL__:7\"", 7, nullptr},
      {" \"__CHANNEL__:18446744073709551615\" ", 18446744073709551615ull, nullptr},
      {"\"__CHANNEL__:\"",
       {},
       "invalid value: string \"__CHANNEL__:\", expected a channel reference"},
      {"\"__CHANNEL__:1x\"",
       {},
       "invalid value: string \"__CHANNEL__:1x\", expected a channel reference"},
      {"\"__CHANNEL__:-1\"",
       {},
       "invalid value: string \"__CHANNEL__:-1\", expected a channel reference"},
      {"\"__CHANNEL__:18446744073709551616\"",
       {},
       "invalid value: string \"__CHANNEL__:18446744073709551616\", expected a channel reference"},
      {"true", {}, "invalid type: boolean `true`, expected a string"},
      {"7", {}, "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    auto ref = JsonValue::parse(c.arg_json);
    ASSERT_TRUE(ref.ok()) << c.arg_json;
    auto id = parse_channel_ref(*ref);
    if (c.id) {
      ASSERT_TRUE(id.ok()) << c.arg_json << ": " << id.error();
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id.ok()) << c.arg_json;
      EXPECT_EQ(id.error(), c.error);
    }
  }
}

TEST(PageBridge, ChannelSendFailsOnceTheWindowIsGone) {
  // The channel sends through the shared outbox with channel id 1.
  auto outbox = std::make_shared<PageOutbox>();
  PageChannel channel(outbox, 1);
  EXPECT_TRUE(channel.send("1").ok());  // queued until a page can take it
  // Detaching the outbox stands for the window closing, so later sends must fail.
  outbox->detach();
  Status after = channel.send("2");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "the launcher window is closed");
}

// The page closes its own window while a background task is still sending, and the run must still
// end with status 0 and the sender must stop by itself.
TEST(PageBridge, ClosingTheWindowWhileAChannelSendsEndsTheRunCleanly) {
  std::atomic<bool> send_failed{false};
  std::promise<void> answered;
  std::future<void> answered_future = answered.get_future();
  PageRun run;
  run.handler = [&](Invocation& call, ShellContext& ctx) {
    if (call.command != "stream") return false;
    auto args = JsonValue::parse(call.args_json);
    const JsonValue* ref = args ? args->find("onProgress") : nullptr;
    auto channel = ctx.make_channel(ref ? *ref : JsonValue());
    ctx.runtime().spawn([channel = *channel, responder = call.responder, &send_failed, &answered] {
      for (;;) {
        // Each message carries 1000 characters so that closing happens while real traffic is in
        // flight; the loop ends only when a send fails.
        if (!channel->send("{\"x\":\"" + std::string(1000, 'x') + "\"}")) break;
        // Paced, so that the window is closed while messages are still coming.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // send_failed is set before the promise is fulfilled, so once the future is ready it is
      // already true.
      send_failed = true;
      responder->resolve("1");
      answered.set_value();
    });
    return true;
  };
  // After 100 messages the page closes the main window, then waits on a promise that never
  // settles, so the run can end only through the window closing.
  run.files = page_running(R"JS(
    let n = 0;
    let hundred;
    const hundredCame = new Promise((r) => { hundred = r; });
    const channel = new core.Channel(() => { if (++n === 100) hundred(); });
    core.invoke('stream', { onProgress: channel });
    await hundredCame;
    await core.invoke('plugin:window|close', { label: 'main' });
    await new Promise(() => {});
  )JS");
  PageResult result = run_page(run);
  EXPECT_EQ(result.exit_status, 0);
  // The sending task ends on its own once a send fails; the limit only keeps a hang from
  // holding the suite.
  ASSERT_EQ(answered_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(send_failed.load());
}

}  // namespace
}  // namespace nimbra::test
