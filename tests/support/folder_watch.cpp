/*
 * Wraps one inotify descriptor that watches one folder. The constructor opens it non-blocking and
 * adds the watch, wait_event polls it, and drain reads queued events until read stops returning
 * data, which on a non-blocking descriptor happens once the queue is empty. wait_in_folder builds
 * on these to ask a predicate again after each change, until a deadline.
 */
#include "support/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nimbra::test {

FolderWatch::FolderWatch(const Path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  const uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;
  // ok() is false when either inotify_init1 or the watch failed; with fd_ below zero the
  // destructor closes nothing.
  watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), mask) >= 0;
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

size_t FolderWatch::drain(const std::function<void(const inotify_event&)>& each) {
  // Aligned for inotify_event so the cast below reads its fields at a proper alignment; one read
  // can hold several records.
  alignas(inotify_event) char buffer[4096];
  size_t n = 0;
  for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is the fixed header followed by `len` bytes of name, so the next one starts
      // that far on; e.g. a 16-byte header with len 16 puts the next record at 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      each(*event);
      ++n;
    }
  }
  return n;
}

size_t FolderWatch::take_events() {
  return drain([](const inotify_event&) {});
}

std::vector<std::string> FolderWatch::take_created_names() {
  std::vector<std::string> names;
  drain([&](const inotify_event& event) {
    if ((event.mask & IN_CREATE) && event.len > 0) names.emplace_back(event.name);
  });
  return names;
}

bool FolderWatch::wait_event(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  // Capped at INT32_MAX so the cast to poll's int timeout cannot overflow.
  const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(limit.count() + 1, INT32_MAX)));
  // An interrupted poll counts as woken; wait_in_folder then asks ready() again and works out the
  // time left anew.
  return n > 0 || (n < 0 && errno == EINTR);
}

bool wait_in_folder(const Path& folder, const std::function<bool()>& ready,
                    std::chrono::milliseconds limit) {
  // The watch comes before the first question: a change between the two still wakes the wait.
  FolderWatch watch(folder);
  if (!watch.ok()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool answer = ready();
  while (!answer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline is checked only before a wait, so ready() is always asked once more after the
    // last wakeup; false means time ran out with ready() still false.
    if (left.count() <= 0) break;
    watch.wait_event(left);
    watch.take_events();  // only the news that something changed matters
    answer = ready();
  }
  return answer;
}

uint64_t file_size_or_zero(const Path& path) {
  struct stat st;
  // stat follows links; a missing file, or any other stat failure, gives 0, the same as an empty
  // file.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace nimbra::test
