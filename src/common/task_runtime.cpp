#include "common/task_runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace nimbra {
namespace {

// A queue served by threads that are started on demand: a task that finds every thread busy
// starts one more. Threads are never retired before the pool is destroyed.
class GrowingPool {
 public:
  GrowingPool() = default;
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  ~GrowingPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // A task that runs during this may still submit (and so start) more; join until none is left.
    for (;;) {
      std::thread t;
      {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) return;
        t = std::move(threads_.back());
        threads_.pop_back();
      }
      t.join();
    }
  }

  void submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Each idle thread takes one queued task; start a thread for any task left without one.
    if (queue_.size() <= idle_) {
      wake_.notify_one();
    } else {
      // Out of threads (the page can call faster than tasks end, each call holding a thread):
      // the task waits in the queue for the next thread that frees itself, rather than the
      // error ending the program on the caller's (the main) thread.
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
      }
    }
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (stopping_) return;
        ++idle_;
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        --idle_;
        continue;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  size_t idle_ = 0;                          // threads waiting on wake_; guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;         // guarded by mutex_
};

}  // namespace

struct TaskRuntime::Impl {
  explicit Impl(Env& e) : env(e) {}
  Env& env;
  std::atomic<uint64_t> next_task_id{1};
  // Declared in this order so that the blocking pool outlives the workers that wait on it.
  GrowingPool blocking;
  GrowingPool workers;
};

TaskRuntime::TaskRuntime(Env& env) : impl_(std::make_unique<Impl>(env)) {}

TaskRuntime::~TaskRuntime() = default;

void TaskRuntime::spawn(std::function<void()> task) {
  uint64_t id = impl_->next_task_id.fetch_add(1);
  impl_->workers.submit([id, &env = impl_->env, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      env.log("[launcher] " + describe_abnormal_end(id, std::current_exception()));
    }
  });
}

void TaskRuntime::spawn_blocking_raw(std::function<void(uint64_t task_id)> job) {
  uint64_t id = impl_->next_task_id.fetch_add(1);
  impl_->blocking.submit([id, job = std::move(job)] { job(id); });
}

std::string TaskRuntime::describe_abnormal_end(uint64_t task_id, std::exception_ptr error) {
  std::string head = "task " + std::to_string(task_id) + " panicked";
  if (!error) return head;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return head + " with message " + quote_debug(e.what());
  } catch (const std::string& s) {
    return head + " with message " + quote_debug(s);
  } catch (const char* s) {
    if (s != nullptr) return head + " with message " + quote_debug(s);
  } catch (...) {
  }
  return head;
}

std::string quote_debug(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    // U+0080..U+009F (C1 controls) are shown by code point, like the ASCII ones.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += "\\u{";
        out += kHex[next >> 4];
        out += kHex[next & 0xf];
        out += '}';
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace nimbra
