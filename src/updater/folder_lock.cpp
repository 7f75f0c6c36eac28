#include "updater/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace nimbra {
namespace {

// The folders this process holds locked, by identity (a folder reached through two paths is one
// entry), each with its descriptor and the number of FolderLock objects that hold it.
struct Held {
  int fd;
  size_t holders;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::map<FolderId, Held>& registry() {
  static std::map<FolderId, Held> held;  // guarded by registry_mutex()
  return held;
}

}  // namespace

Result<FolderLock, FolderLockRefusal> FolderLock::take(const Path& dir) {
  // O_CLOEXEC: a program started while a run holds the lock (the game) must not keep it alive.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err{FolderLockRefusal{false, IoError::last_os_error()}};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const IoError error = IoError::last_os_error();
    ::close(fd);
    return Err{FolderLockRefusal{false, error}};
  }
  const FolderId id{st.st_dev, st.st_ino};

  // The mutex covers the kernel lock's take and release, so a holder of this process that is
  // letting go can never make a new take here look refused by another process.
  std::lock_guard lock(registry_mutex());
  auto& held = registry();
  if (auto it = held.find(id); it != held.end()) {
    ++it->second.holders;
    ::close(fd);
    return FolderLock(id);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return Err{FolderLockRefusal{true, IoError::from_errno(code)}};
    return Err{FolderLockRefusal{false, IoError::from_errno(code)}};
  }
  held.emplace(id, Held{fd, 1});
  return FolderLock(id);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : id_(std::exchange(other.id_, std::nullopt)) {}

FolderLock::~FolderLock() {
  if (!id_) return;
  std::lock_guard lock(registry_mutex());
  auto& held = registry();
  auto it = held.find(*id_);
  if (it == held.end() || --it->second.holders > 0) return;
  ::close(it->second.fd);  // the kernel lock goes with the last descriptor
  held.erase(it);
}

}  // namespace nimbra
