#include "shell/page_bridge.h"

#include <charconv>
#include <optional>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/path.h"

namespace nimbra {

namespace {

// One evaluation carries at most this many channel messages: large enough that a flood of
// progress messages costs few round trips to the web process (one message per evaluation
// reaches ~35k/s, batches ~250k/s), small enough to bound one script's size.
constexpr size_t kMaxMessagesPerScript = 2000;

// The number of UTF-16 code units of `text`, or nothing when it is not valid UTF-8.
std::optional<size_t> utf16_length(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts one character
    if (c >= 0xF0) ++units;           // beyond U+FFFF: a surrogate pair
  }
  return units;
}

// The text under `name`, or nothing when it is missing, not a text, or cannot be carried whole
// as UTF-8 (a lone surrogate ends the conversion early, so "game_folder\uD800" would read as
// game_folder).
std::optional<std::string> take_string_property(JSCValue* object, const char* name) {
  JSCValue* property = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (property != nullptr && jsc_value_is_string(property)) {
    // Taken whole: a NUL inside the page's text must not cut it short, or "game_folder\0x"
    // would run game_folder instead of being an unknown name.
    GBytes* bytes = jsc_value_to_string_as_bytes(property);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text = data != nullptr ? std::string(data, size) : std::string();
    g_bytes_unref(bytes);
    JSCValue* length = jsc_value_object_get_property(property, "length");
    const auto units = utf16_length(text);
    if (length != nullptr && jsc_value_is_number(length) && units &&
        static_cast<double>(*units) == jsc_value_to_double(length)) {
      out = std::move(text);
    }
    if (length) g_object_unref(length);
  }
  if (property) g_object_unref(property);
  return out;
}

}  // namespace

PageOutbox::~PageOutbox() {
  for (auto& [id, reply] : replies_) webkit_script_message_reply_unref(reply);
  if (reply_context_) g_object_unref(reply_context_);
}

void PageOutbox::attach(WebKitWebView* view) {
  view_ = view;
}

void PageOutbox::detach() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
  }
  view_ = nullptr;
  page_ready_ = false;
  for (auto& [id, reply] : replies_) webkit_script_message_reply_unref(reply);
  replies_.clear();
}

void PageOutbox::set_page_ready(bool ready) {
  page_ready_ = ready;
  if (!ready) return;
  std::lock_guard lock(mutex_);
  if (!items_.empty()) schedule_flush_locked();
}

uint64_t PageOutbox::keep_reply(WebKitScriptMessageReply* reply) {
  uint64_t id = next_reply_id_++;
  replies_.emplace(id, webkit_script_message_reply_ref(reply));
  return id;
}

void PageOutbox::push_answer(uint64_t reply_id, bool ok, std::string text) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  items_.emplace_back(Answer{reply_id, ok, std::move(text)});
  schedule_flush_locked();
}

Status PageOutbox::push_message(uint64_t channel, uint64_t index, std::string json_text) {
  std::lock_guard lock(mutex_);
  if (closed_) return err_text("the launcher window is closed");
  items_.emplace_back(Message{channel, index, std::move(json_text)});
  schedule_flush_locked();
  return {};
}

void PageOutbox::schedule_flush_locked() {
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  // One flush per main-loop turn takes everything queued by then: the batching that keeps a
  // flood of progress messages cheap. The source holds the outbox alive until it has run.
  auto* self = new std::shared_ptr<PageOutbox>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<PageOutbox>*>(data))->flush();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<PageOutbox>*>(data); });
}

void PageOutbox::flush() {
  std::deque<Item> items;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (!page_ready_ || view_ == nullptr) return;  // set_page_ready(true) schedules again
    items.swap(items_);
  }
  std::string script;
  size_t in_script = 0;
  for (Item& item : items) {
    if (auto* message = std::get_if<Message>(&item)) {
      script += in_script == 0 ? "__nimbraIpc([" : ",";
      script += '[';
      script += std::to_string(message->channel);
      script += ',';
      script += std::to_string(message->index);
      script += ',';
      // The text travels as a string literal and is parsed by the page: a malformed text can
      // then never run as script.
      append_json_string(script, message->json_text);
      script += ']';
      if (++in_script == kMaxMessagesPerScript) {
        evaluate(script);
        in_script = 0;
      }
    } else {
      if (in_script) evaluate(script);
      in_script = 0;
      send_answer(std::get<Answer>(item));
    }
  }
  if (in_script) evaluate(script);
}

void PageOutbox::evaluate(std::string& script) {
  script += "])";
  // The page's receiver may be missing (a page that never loaded the interface): the guard
  // keeps that from raising an error in the page.
  std::string guarded = "typeof __nimbraIpc==='function'&&" + script;
  webkit_web_view_evaluate_javascript(view_, guarded.data(), static_cast<gssize>(guarded.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  script.clear();
}

void PageOutbox::send_answer(const Answer& answer) {
  auto it = replies_.find(answer.reply_id);
  if (it == replies_.end()) return;
  if (reply_context_ == nullptr) reply_context_ = jsc_context_new();
  std::string text = (answer.ok ? "+" : "-") + answer.text;
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(reply_context_, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(it->second, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(it->second);
  replies_.erase(it);
}

PageResponder::~PageResponder() {
  if (!answered_.exchange(true))
    outbox_->push_answer(reply_id_, false, "the command ended without an answer");
}

void PageResponder::resolve(std::string json_text) {
  if (!answered_.exchange(true)) outbox_->push_answer(reply_id_, true, std::move(json_text));
}

void PageResponder::reject(std::string error_text) {
  if (!answered_.exchange(true)) outbox_->push_answer(reply_id_, false, std::move(error_text));
}

Status PageChannel::send(std::string json_text) {
  std::lock_guard lock(mutex_);
  Status pushed = outbox_->push_message(id_, next_index_, std::move(json_text));
  if (pushed) ++next_index_;
  return pushed;
}

Result<uint64_t> parse_channel_ref(const JsonValue& ref_value) {
  auto text = decode_json_value<std::string>(ref_value);
  if (!text) return Err{std::move(text).error()};
  std::string_view ref = *text;
  uint64_t id = 0;
  if (ref.starts_with(kChannelRefPrefix)) {
    std::string_view digits = ref.substr(kChannelRefPrefix.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return id;
  }
  return err_text("invalid value: string " + json_quote(ref) + ", expected a channel reference");
}

PageCallReceiver::PageCallReceiver(WebKitUserContentManager* manager,
                                   std::shared_ptr<PageOutbox> outbox, CallSink on_call)
    : manager_(manager), outbox_(std::move(outbox)), on_call_(std::move(on_call)) {
  g_object_ref(manager_);
  handler_id_ = g_signal_connect(manager_, "script-message-with-reply-received::nimbra",
                                 G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, "nimbra",
                                                                         nullptr);
}

PageCallReceiver::~PageCallReceiver() {
  g_signal_handler_disconnect(manager_, handler_id_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, "nimbra");
  g_object_unref(manager_);
}

gboolean PageCallReceiver::on_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageCallReceiver*>(data);
  auto responder = std::make_shared<PageResponder>(self->outbox_, self->outbox_->keep_reply(reply));
  std::optional<std::string> cmd, args;
  if (jsc_value_is_object(value)) {
    cmd = take_string_property(value, "cmd");
    args = take_string_property(value, "args");
  }
  if (!cmd || !args) {
    responder->reject("invalid command call: expected {cmd, args} with two texts");
    return TRUE;
  }
  self->on_call_(std::move(*cmd), std::move(*args), std::move(responder));
  return TRUE;
}

}  // namespace nimbra
