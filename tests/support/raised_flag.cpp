#include "support/raised_flag.h"

#include <future>
#include <thread>

#include "updater/cancel.h"

namespace nimbra::test {

bool wait_until_raised(std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  // std::atomic::wait has no time limit: it runs on a thread of its own, and the test waits for
  // that thread's news with one.
  std::promise<void> risen;
  std::future<void> seen = risen.get_future();
  std::thread waiter([&] {
    flag.wait(false);
    risen.set_value();
  });
  const bool raised = seen.wait_for(limit) == std::future_status::ready;
  if (!raised) raise_cancel_flag(flag);
  waiter.join();
  return raised;
}

}  // namespace nimbra::test
