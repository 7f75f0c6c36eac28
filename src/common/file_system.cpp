#include "common/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

namespace nimbra {

namespace {

// Why a file read whole is refused by its status, if it is.
std::optional<IoError> not_a_regular_file(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  return IoError::custom("not a regular file", EINVAL);
}

Result<std::string, IoError> read_open_file(int fd, uint64_t max_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Err{IoError::last_os_error()};
  if (std::optional<IoError> refused = not_a_regular_file(st)) return Err{*refused};
  const auto too_large = [] { return Err{IoError::from_errno(EFBIG)}; };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  // Reading stops one byte past the bound, which shows the file too large.
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(max_bytes, SIZE_MAX - 1)) + 1;
  std::string out;
  // Sized from the status first (one byte more, so the read that finds the end needs no
  // growth): a 13 MB hash cache grown piece by piece was copied about twice over.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size) + 1);
  constexpr size_t kMinRoom = 65536;
  for (;;) {
    const size_t used = out.size();
    if (out.capacity() == used) out.reserve(std::min(limit, std::max(2 * used, used + kMinRoom)));
    out.resize(std::min(out.capacity(), limit));
    ssize_t got = ::read(fd, out.data() + used, out.size() - used);
    out.resize(used + static_cast<size_t>(got > 0 ? got : 0));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err{IoError::last_os_error()};
    }
    if (got == 0) return out;
    if (out.size() > max_bytes) return too_large();
  }
}

}  // namespace

Result<std::string, IoError> read_whole_file(const Path& path, uint64_t max_bytes) {
  if (path.has_nul()) return Err{IoError::from_errno(EINVAL)};
  // Without blocking: a FIFO without a writer opens at once, where a plain opening would wait
  // for one for ever; its status then refuses it unread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Err{IoError::last_os_error()};
  Result<std::string, IoError> read = read_open_file(fd, max_bytes);
  ::close(fd);
  return read;
}

FileOut::FileOut(const Path& path, CreateNew how)
    : fd_(path.has_nul() ? -1
                         : ::open(path.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                  how.exact_mode.value_or(0666))) {
  if (path.has_nul()) {
    failure_ = IoError::from_errno(EINVAL);
  } else if (fd_ < 0) {
    failure_ = IoError::last_os_error();
  } else if (how.exact_mode && ::fchmod(fd_, *how.exact_mode) != 0) {
    // The umask reduced the creation mode; the caller asked for these bits.
    failure_ = IoError::last_os_error();
  }
}

FileOut::~FileOut() {
  if (fd_ >= 0) ::close(fd_);
}

void FileOut::append(std::string_view bytes) {
  if (failure_) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = n < 0 ? IoError::last_os_error() : IoError::from_errno(EIO);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void FileOut::append_rest_of(int from) {
  if (failure_) return;
  // copy_file_range lets a file system that can share extents (btrfs, XFS) copy without writing
  // the data again; where it cannot serve these two files, plain reads and writes go on from the
  // offsets it reached.
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, fd_, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    failure_ = IoError::last_os_error();
    return;
  }
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure_ = IoError::last_os_error();
      return;
    }
    if (n == 0) return;
    append(std::string_view(buffer.data(), static_cast<size_t>(n)));
    if (failure_) return;
  }
}

IoResult FileOut::finish() {
  const int fd = fd_;
  fd_ = -1;
  if (failure_) {
    if (fd >= 0) ::close(fd);
    return Err{*failure_};
  }
  if (::close(fd) != 0) return Err{IoError::last_os_error()};
  return {};
}

IoResult FileOut::finish_synced() {
  if (!failure_ && fd_ >= 0 && ::fdatasync(fd_) != 0) failure_ = IoError::last_os_error();
  return finish();
}

IoResult remove_stale_name(const Path& path) {
  if (path.has_nul()) return Err{IoError::from_errno(EINVAL)};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Err{IoError::last_os_error()};
  }
  if (S_ISDIR(st.st_mode)) return Err{IoError::from_errno(EISDIR)};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err{IoError::last_os_error()};
  return {};
}

IoResult replace_file_durably(const Path& target, const Path& temp,
                              const std::function<void(FileOut&)>& write,
                              std::optional<mode_t> exact_mode) {
  if (target.has_nul()) return Err{IoError::from_errno(EINVAL)};
  if (IoResult freed = remove_stale_name(temp); !freed) return freed;
  {
    FileOut file(temp, FileOut::CreateNew{exact_mode});
    write(file);
    // Flushed before the rename: otherwise a power loss can leave the target empty.
    if (IoResult r = file.finish_synced(); !r) return r;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return Err{IoError::last_os_error()};
  // The rename itself lasts once the folder that now holds the new file is on storage.
  std::optional<Path> parent = target.parent();
  const Path folder = parent && !parent->empty() ? *parent : Path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Err{IoError::last_os_error()};
  IoResult synced;
  // EINVAL: a file system that cannot flush a folder (some FUSE mounts); there is nothing to
  // wait for.
  if (::fsync(dir) != 0 && errno != EINVAL) synced = Err{IoError::last_os_error()};
  ::close(dir);
  return synced;
}

IoResult replace_file_durably(const Path& target, const Path& temp, std::string_view bytes) {
  return replace_file_durably(target, temp, [bytes](FileOut& file) { file.append(bytes); });
}

IoResult create_dir_all(const Path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int code = errno;
  if (code == EEXIST) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Err{IoError::from_errno(EEXIST)};
  }
  if (code != ENOENT) return Err{IoError::from_errno(code)};
  std::optional<Path> parent = dir.parent();
  if (!parent || parent->empty() || *parent == dir) return Err{IoError::from_errno(code)};
  if (auto r = create_dir_all(*parent); !r.ok()) return r;
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  code = errno;
  struct stat st;
  if (code == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Err{IoError::from_errno(code)};
}

IoResult remove_all(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Err{IoError::last_os_error()};
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return Err{IoError::last_os_error()};
    return {};
  }
  DIR* d = ::opendir(path.c_str());
  if (!d) return Err{IoError::last_os_error()};
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int code = errno;
  ::closedir(d);
  if (code != 0) return Err{IoError::from_errno(code)};
  for (const std::string& name : names) {
    if (auto r = remove_all(path.join(name)); !r.ok()) return r;
  }
  if (::rmdir(path.c_str()) != 0) return Err{IoError::last_os_error()};
  return {};
}

std::optional<struct stat> stat_path(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> lstat_path(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

Result<struct stat, IoError> stat_or_error(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Err{IoError::last_os_error()};
  return st;
}

Result<struct stat, IoError> lstat_or_error(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Err{IoError::last_os_error()};
  return st;
}

std::optional<uint64_t> free_disk_bytes(const Path& path) {
  if (path.has_nul()) return std::nullopt;
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

Result<void, IoError> ensure_executable(const Path& path) {
  // A NUL would cut the path short and act on a different file.
  if (path.has_nul()) return Err{IoError::from_errno(EINVAL)};
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Err{IoError::last_os_error()};
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 0111) == 0111) return {};
  if (chmod(path.c_str(), mode | 0755) != 0) return Err{IoError::last_os_error()};
  return {};
}

std::string random_name_part() {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (static_cast<uint64_t>(::getpid()) << 32);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random));
  return text;
}

namespace {

// Puts a new file with the bytes of the open file `from` and exactly `mode` at `path`, whose
// other names keep the old file. The copy gets a fresh modification time: a hash cache then reads
// its bytes again rather than vouching for bytes that a writer through another name may have
// changed since they were checked.
IoResult give_private_copy(const Path& path, int from, mode_t mode,
                           const PrivateCopyPlace& copy_place) {
  // Never a name built from the file's own: a name of 255 bytes has no longer sibling.
  Result<Path, IoError> temp = copy_place();
  if (!temp) return Err{temp.error()};
  IoResult copied = replace_file_durably(
      path, *temp, [from](FileOut& file) { file.append_rest_of(from); }, mode);
  if (!copied) ::unlink(temp->c_str());
  return copied;
}

}  // namespace

Result<void, IoError> ensure_executable_no_follow(const Path& path,
                                                  const PrivateCopyPlace& copy_place) {
  if (path.has_nul()) return Err{IoError::from_errno(EINVAL)};
  // Through a descriptor of the entry itself, so that a link put in its place between the
  // status read and the mode change is never followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code != EACCES) return Err{IoError::from_errno(code)};
    // Not readable: the status and the mode change of the entry itself by its name.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Err{IoError::last_os_error()};
    if (S_ISLNK(st.st_mode)) return Err{IoError::from_errno(ELOOP)};
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 0111) == 0111) return {};
    // Unreadable, it cannot be copied; changed in place, its other names would change too.
    if (st.st_nlink > 1) return Err{IoError::from_errno(EACCES)};
    if (::fchmodat(AT_FDCWD, path.c_str(), mode | 0755, AT_SYMLINK_NOFOLLOW) != 0) {
      return Err{IoError::last_os_error()};
    }
    return {};
  }
  struct stat st;
  Result<void, IoError> result;
  if (::fstat(fd, &st) != 0) {
    result = Err{IoError::last_os_error()};
  } else if (const mode_t mode = st.st_mode & 07777; (mode & 0111) != 0111) {
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
      result = give_private_copy(path, fd, mode | 0755, copy_place);
    } else if (::fchmod(fd, mode | 0755) != 0) {
      result = Err{IoError::last_os_error()};
    }
  }
  ::close(fd);
  return result;
}

}  // namespace nimbra
