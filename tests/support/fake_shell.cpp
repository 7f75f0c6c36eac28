/*
 * Implements the recording fakes behind FakeShell. Each request or answer is appended under the
 * object's own mutex. The lock is released before the shared Changes is poked, so a test waiting
 * on Changes can read the records without contending with the poke.
 */
#include "support/fake_shell.h"

#include "common/json_value.h"

namespace nimbra::test {

void FakeApp::poke() const {
  if (changes_) changes_->poke();
}

void FakeApp::request_exit(int status) {
  {
    std::lock_guard lock(mutex_);
    exits_.push_back(status);
  }
  poke();
}

void FakeApp::request_restart() {
  {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }
  poke();
}

Status FakeApp::open_with_desktop(const std::string& target) {
  {
    std::lock_guard lock(mutex_);
    // When open_error is set, the request fails without being recorded and without a poke.
    if (open_error) return err_text(*open_error);
    opened_.push_back(target);
  }
  poke();
  return {};
}

std::vector<int> FakeApp::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

int FakeApp::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::vector<std::string> FakeApp::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingResponder::record(bool ok, std::string text) {
  {
    std::lock_guard lock(mutex_);
    // The answering thread's id is kept so that a test can check which thread a command answered
    // on.
    outcomes_.push_back(Outcome{ok, std::move(text), std::this_thread::get_id()});
  }
  answered_.notify_all();
  if (changes_) changes_->poke();
}

std::optional<Outcome> RecordingResponder::outcome() const {
  std::lock_guard lock(mutex_);
  if (outcomes_.empty()) return {};
  // Only the first answer is returned; answer_count shows whether a call was answered more than
  // once.
  return outcomes_.front();
}

int RecordingResponder::answer_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(outcomes_.size());
}

std::optional<Outcome> RecordingResponder::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!answered_.wait_for(lock, limit, [this] { return !outcomes_.empty(); })) return {};
  return outcomes_.front();
}

Result<std::shared_ptr<ProgressChannel>> FakeShell::make_channel(const JsonValue& ref) {
  // The id's text is read only to check that it is a string; the channel does not keep it.
  auto id = decode_json_value<std::string>(ref);
  if (!id) return err_text(id.error());
  auto channel = std::make_shared<RecordingChannel>();
  std::lock_guard lock(mutex_);
  last_channel_ = channel;
  return std::shared_ptr<ProgressChannel>(channel);
}

std::shared_ptr<RecordingChannel> FakeShell::last_channel() const {
  std::lock_guard lock(mutex_);
  return last_channel_;
}

Invocation make_call(std::string command, std::string args_json,
                     std::shared_ptr<RecordingResponder>& responder, Changes* changes) {
  responder = std::make_shared<RecordingResponder>(changes);
  return Invocation{std::move(command), std::move(args_json), responder};
}

}  // namespace nimbra::test
