#include "support/fifo_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace nimbra::test {

bool ends_without_a_fifo_reader(const Path& fifo, const std::function<void()>& work) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  const bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Kept open until the writer has ended: it may still write into the pipe.
  const int reader = ended ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  worker.join();
  if (reader >= 0) ::close(reader);
  done.get();  // a failure of `work` shows here
  return ended;
}

}  // namespace nimbra::test
