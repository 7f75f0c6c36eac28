#include "support/fifo_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace nimbra::test {
namespace {

// Runs `work`; when a FIFO stands at `fifo`, on a thread of its own, and when it has not ended
// after the bounded wait, calls `release` and waits for its end. Answers whether it ended without
// that help. Work that meets no FIFO has nothing to hang on and runs unbounded, however slowly.
bool ends_unaided(const Path& fifo, const std::function<void()>& work,
                  const std::function<void()>& release) {
  struct stat st;
  if (::stat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    work();
    return true;
  }
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) release();
  worker.join();
  done.get();  // a failure of `work` shows here
  return ended;
}

}  // namespace

bool ends_without_a_fifo_reader(const Path& fifo, const std::function<void()>& work) {
  int reader = -1;
  const bool ended = ends_unaided(fifo, work, [&] {
    // Kept open until the writer has ended: it may still write into the pipe.
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  });
  if (reader >= 0) ::close(reader);
  return ended;
}

bool ends_without_a_fifo_writer(const Path& fifo, const std::function<void()>& work) {
  return ends_unaided(fifo, work, [&] {
    // Opening succeeds only while a reader waits in its own opening, which this wakes; closed at
    // once, the pipe has no writer left and the reader's next read finds its end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  });
}

}  // namespace nimbra::test
