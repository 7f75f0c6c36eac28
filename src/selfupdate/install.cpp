/*
 * Finds the file a launcher update replaces and stages a new copy beside it under a hidden,
 * randomly suffixed name. StagedFile::create opens the staging file exclusively and append writes
 * bytes to it. commit copies the target's mode, syncs, closes, renames over the target and syncs
 * the folder. The destructor closes the descriptor and unlinks the staging file unless commit's
 * rename went through. remove_leftover_staging_files deletes the entries in the target's folder
 * whose names start with the same prefix.
 */
#include "selfupdate/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>

#include "common/io_error.h"

namespace nimbra {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<Path> read_own_executable() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A link that fills the whole buffer may be cut short, so it is refused like an error or an
  // empty link.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  // Once the file was replaced, the link names the old, unlinked file with this suffix.
  if (buffer.ends_with(kDeletedSuffix)) buffer.resize(buffer.size() - kDeletedSuffix.size());
  return Path(std::move(buffer));
}

const std::optional<Path>& own_executable() {
  // Read on the first call and kept, so calls made after the file was replaced still give the path
  // it was read from.
  static const std::optional<Path> path = read_own_executable();
  return path;
}

Status os_failure(std::string_view what, const Path& path) {
  return err_text(std::string(what) + " " + path.display() + ": " +
                  IoError::last_os_error().text());
}

std::string random_suffix() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each draw keeps its low four bits: 12 hex digits, so 48 random bits in the name.
  for (int i = 0; i < 12; ++i) out += kHex[device() & 15];
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried, and a partial write loops on the remaining
    // bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err_text(IoError::last_os_error().text());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<Path> launcher_install_target() {
  const char* appimage = std::getenv("APPIMAGE");
  // An empty APPIMAGE counts as unset.
  if (appimage != nullptr && appimage[0] != '\0') return Path(appimage);
  if (const auto& exe = own_executable()) return *exe;
  return err_text("the launcher's own file cannot be found: " + IoError::last_os_error().text());
}

Path launcher_restart_executable() {
  auto target = launcher_install_target();
  return target ? *target : Path("/proc/self/exe");
}

std::string staging_prefix(std::string_view name) {
  // Appended, not `"." + std::string(name)`: GCC 12 at -O3 reports that concatenation as an
  // overlapping copy (-Wrestrict, a false positive) and -Werror fails the build.
  std::string prefix(".");
  prefix.append(name).append(".update-");
  return prefix;
}

Result<StagedFile> StagedFile::create(const Path& target) {
  auto name = target.file_name();
  if (!name) return err_text("the launcher's file has no name: " + target.display());
  Path folder = target.parent().value_or(Path("."));
  // When the target has no parent, or an empty one, the current folder is used.
  if (folder.empty()) folder = Path(".");
  Path path = folder.join(staging_prefix(*name) + random_suffix());
  // O_EXCL fails rather than open an existing file of the same name. The file stays 0600 until
  // commit copies the target's mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    auto failed = os_failure("cannot write beside", target);
    return Err{std::move(failed.error())};
  }
  return StagedFile(target, std::move(path), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;  // the moved-from object owns nothing to remove
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  // This also runs after a commit that failed before its rename, removing the staging file.
  if (!committed_) ::unlink(path_.c_str());
}

Status StagedFile::append(std::string_view bytes) {
  if (auto ok = write_all(fd_, bytes); !ok) {
    return err_text("cannot write " + path_.display() + ": " + ok.error());
  }
  return {};
}

Status StagedFile::commit() {
  struct stat target_stat {};
  if (::stat(target_.c_str(), &target_stat) != 0) return os_failure("cannot read", target_);
  if (::fchmod(fd_, target_stat.st_mode & 07777) != 0)
    return os_failure("cannot set the mode of", path_);
  if (::fsync(fd_) != 0) return os_failure("cannot sync", path_);
  // fd_ is cleared before close so the destructor never closes it a second time, even when close
  // fails.
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return os_failure("cannot write", path_);
  if (::rename(path_.c_str(), target_.c_str()) != 0) return os_failure("cannot replace", target_);
  committed_ = true;
  // The rename is durable once the folder's entry is: a crash before this may bring the old
  // launcher back, never a mix of both.
  Path folder = target_.parent().value_or(Path("."));
  if (folder.empty()) folder = Path(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened does not fail the commit, because the rename has already
  // replaced the target.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void remove_leftover_staging_files(const Path& target) {
  auto name = target.file_name();
  if (!name) return;
  Path folder = target.parent().value_or(Path("."));
  if (folder.empty()) folder = Path(".");
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::string prefix = staging_prefix(*name);
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view entry_name = entry->d_name;
    // The prefix contains the target's name, so staging files of other targets in the same folder
    // are kept.
    if (entry_name.starts_with(prefix)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace nimbra
