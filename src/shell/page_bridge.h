// The bridge between the page and the launcher: command calls arrive through the script message
// handler "nimbra" (with reply), answers and channel messages go back on the main thread.
//
// Transport, page side (ui/src/shell/core.js): postMessage({cmd, args}) where `args` is the JSON
// text of the argument object; the reply is one string: "+" and the answer's JSON text, or "-"
// and the error text. Channel messages are delivered by evaluating
// `__nimbraIpc([[channel, index, "json text"], ...])` in the page, many per evaluation.
//
// Ordering: answers and channel messages leave in the order in which they were handed over, so a
// command's last progress message reaches the page before its answer. Nothing leaves while no
// page is committed (from the start of a load to its commit, or to its end when it ends without
// one); it waits in the queue.
//
// The whole protocol, with the texts of its errors: doc/page-bridge.md.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "common/json_value.h"
#include "common/result.h"
#include "lib/app.h"
#include "lib/invocation.h"

namespace nimbra {

// The prefix of the text a page-side channel serialises to; the rest is its decimal id.
inline constexpr std::string_view kChannelRefPrefix = "__CHANNEL__:";

// The queue of everything the shell sends to the page. push_* may be called from any thread;
// the rest on the main thread only.
class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
 public:
  PageOutbox() = default;
  ~PageOutbox();

  // Main thread: the page's view, or nullptr once the window is gone (pending replies are then
  // answered nowhere and dropped).
  void attach(WebKitWebView* view);
  void detach();
  // Main thread: whether a committed page can take messages now.
  void set_page_ready(bool ready);

  // Main thread: keeps `reply` until its answer is pushed; returns the id to answer it by.
  uint64_t keep_reply(WebKitScriptMessageReply* reply);

  void push_answer(uint64_t reply_id, bool ok, std::string text);
  // Fails once the window is gone.
  Status push_message(uint64_t channel, uint64_t index, std::string json_text);

 private:
  struct Message {
    uint64_t channel;
    uint64_t index;
    std::string json_text;
  };
  struct Answer {
    uint64_t reply_id;
    bool ok;
    std::string text;
  };
  using Item = std::variant<Message, Answer>;

  void schedule_flush_locked();
  void flush();  // main thread
  void send_answer(const Answer& answer);
  void evaluate(std::string& script);

  std::mutex mutex_;
  std::deque<Item> items_;        // guarded by mutex_
  bool flush_scheduled_ = false;  // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_

  // Main thread only.
  WebKitWebView* view_ = nullptr;
  bool page_ready_ = false;
  uint64_t next_reply_id_ = 1;
  std::unordered_map<uint64_t, WebKitScriptMessageReply*> replies_;
  JSCContext* reply_context_ = nullptr;
};

// The page's pending call: answers through the outbox. A call dropped without an answer is
// answered with an error so that the page's promise does not wait forever.
class PageResponder : public Responder {
 public:
  PageResponder(std::shared_ptr<PageOutbox> outbox, uint64_t reply_id)
      : outbox_(std::move(outbox)), reply_id_(reply_id) {}
  ~PageResponder() override;
  void resolve(std::string json_text) override;
  void reject(std::string error_text) override;

 private:
  std::shared_ptr<PageOutbox> outbox_;
  uint64_t reply_id_;
  std::atomic<bool> answered_{false};
};

// One page-side channel. Thread-safe; indexes follow the order of the send() calls.
class PageChannel : public ProgressChannel {
 public:
  PageChannel(std::shared_ptr<PageOutbox> outbox, uint64_t id)
      : outbox_(std::move(outbox)), id_(id) {}
  Status send(std::string json_text) override;

 private:
  std::shared_ptr<PageOutbox> outbox_;
  uint64_t id_;
  std::mutex mutex_;
  uint64_t next_index_ = 0;  // guarded by mutex_
};

// Reads a channel reference argument (one argument value). The error is the JSON reader's
// message for the value, without a position ("invalid type: ..., expected ...").
Result<uint64_t> parse_channel_ref(const JsonValue& ref);

// Connects the script message handler "nimbra" of `manager` to `on_call`, which gets the command
// name, the argument JSON text and the responder, on the main thread. A malformed message is
// answered with an error and never reaches `on_call`. The returned object must outlive the
// manager's signal connection; destroying it disconnects.
class PageCallReceiver {
 public:
  using CallSink =
      std::function<void(std::string cmd, std::string args_json, std::shared_ptr<Responder>)>;
  PageCallReceiver(WebKitUserContentManager* manager, std::shared_ptr<PageOutbox> outbox,
                   CallSink on_call);
  ~PageCallReceiver();
  PageCallReceiver(const PageCallReceiver&) = delete;
  PageCallReceiver& operator=(const PageCallReceiver&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* manager_;
  std::shared_ptr<PageOutbox> outbox_;
  CallSink on_call_;
  gulong handler_id_ = 0;
};

}  // namespace nimbra
