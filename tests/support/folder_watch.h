// Watching what is written into a folder, by this process's threads or by another process,
// without looking again and again: the kernel (inotify) tells of each change in the folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/path.h"

struct inotify_event;

namespace nimbra::test {

// A watch on one folder, which must exist: a name created, removed, written, closed after
// writing, moved in or out, or its attributes changed. The kernel queues each event before the
// system call that caused it returns.
class FolderWatch {
 public:
  explicit FolderWatch(const Path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool ok() const { return watching_; }
  // Takes the events queued so far and answers how many there were.
  size_t take_events();
  // Takes the events queued so far and answers the names created in the folder by them (files,
  // folders, links; a name moved in is not created), in order.
  std::vector<std::string> take_created_names();
  // Waits until an event is queued or `limit` has passed; false when it passed.
  bool wait_event(std::chrono::milliseconds limit);

 private:
  // Takes the events queued so far, handing each to `each`; answers how many there were.
  size_t drain(const std::function<void(const inotify_event&)>& each);

  int fd_ = -1;
  bool watching_ = false;
};

// Answers true once `ready()` does. It is asked at once and again after each change the kernel
// reports in `folder`. False when `limit` passed first; the bound only turns a hang into a
// failure, no answer depends on how fast the writer is.
bool wait_in_folder(const Path& folder, const std::function<bool()>& ready,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

// The size of the file at `path`, 0 when there is none.
uint64_t file_size_or_zero(const Path& path);

}  // namespace nimbra::test
