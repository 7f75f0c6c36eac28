// Thin wrappers over the POSIX file calls that the patcher and the launcher core share, each
// answering the operating system's error as an IoError. Folders are created with mode 0o777 and
// files with 0o666, both reduced by the umask.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "common/path.h"
#include "common/result.h"

namespace nimbra {

using IoResult = Result<void, IoError>;

// The bytes of the regular file at `path` (symbolic links followed), for a file the caller reads
// whole: a name someone else may have taken must neither hold the caller up nor flood its memory.
// Anything but a regular file is refused without a read: a folder with EISDIR, a FIFO or a device
// with "not a regular file" (EINVAL); a FIFO without a writer or a device does not block the
// opening (a socket cannot be opened at all: ENXIO). More than `max_bytes` bytes is EFBIG: the
// reading stops one byte past the bound, so a file that reports no size (under /proc) or grows
// while it is read is bounded too. Otherwise the system's error of the opening or a read (ENOENT
// for a missing file).
Result<std::string, IoError> read_whole_file(const Path& path, uint64_t max_bytes);

// Frees the name `path` for a new file of ours: the entry itself goes when it is a file, a
// symbolic link, a FIFO or the like, never what it names (the other names of a hard-linked file
// keep their file). No entry is fine. A folder is left alone and answers EISDIR.
IoResult remove_stale_name(const Path& path);

// A file opened for writing, filled by appends and closed by finish(): for a document written in
// pieces as it is produced. The first failure (opening, a write) is kept and later appends are
// ignored; finish() reports it, or else the closing's own failure.
class FileOut {
 public:
  // Created anew where a name may be someone else's: O_CREAT|O_EXCL|O_NOFOLLOW|O_NONBLOCK, so an
  // entry of that name, a link or a FIFO included, fails the opening (EEXIST) and is never
  // written through or waited on. The mode is 0o666 reduced by the umask, or exactly
  // `exact_mode` when given.
  struct CreateNew {
    std::optional<mode_t> exact_mode;
  };
  FileOut(const Path& path, CreateNew how);
  ~FileOut();  // closes a file that finish() did not
  FileOut(const FileOut&) = delete;
  FileOut& operator=(const FileOut&) = delete;

  void append(std::string_view bytes);
  IoResult finish();
  // finish() after flushing the data to storage (fdatasync): for a file that is then renamed
  // over another, so that a power loss leaves the old file or the whole new one.
  IoResult finish_synced();
  // Appends what the open file `from` holds from its offset to its end.
  void append_rest_of(int from);
  // True from a successful opening until finish(): the file at the name is then this one.
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::optional<IoError> failure_;
};

// Replaces the file `target` whole and durably through `temp`, a name on the same file system
// (a sibling in the same folder, or a name of the caller's scratch folder) that only the caller's
// kind of file uses: whatever holds that name (a file left by a crash, a planted link or FIFO) is
// removed first, itself; a new file is created there exclusively (FileOut::CreateNew, with
// `exact_mode` when given), filled by `write`, flushed to storage, renamed over `target`, and
// `target`'s folder is then flushed. Readers see the old or the new file, and
// after a crash or power loss `target` holds its old content or the whole new one, never a part.
// The first failure is answered (a folder at `temp`: EISDIR). Until the rename `target` is as it
// was; the temporary file may remain, and the next replacement removes it. A failed flush of the
// folder is answered too, with the new content already in place.
IoResult replace_file_durably(const Path& target, const Path& temp,
                              const std::function<void(FileOut&)>& write,
                              std::optional<mode_t> exact_mode = std::nullopt);
IoResult replace_file_durably(const Path& target, const Path& temp, std::string_view bytes);

// Creates the folder and every missing ancestor; an existing folder is fine.
IoResult create_dir_all(const Path& dir);
// Removes a file, a symbolic link, or a folder with everything inside it (links not followed).
IoResult remove_all(const Path& path);

// Status following symbolic links (stat) or of the entry itself (lstat); nothing on failure.
std::optional<struct stat> stat_path(const Path& path);
std::optional<struct stat> lstat_path(const Path& path);
Result<struct stat, IoError> stat_or_error(const Path& path);
Result<struct stat, IoError> lstat_or_error(const Path& path);

// Free bytes for unprivileged users on the file system that holds `path` (available blocks
// times fragment size; symbolic links are followed). Nothing when that cannot be read: a path
// that does not exist or holds a NUL byte, for example. Never fails otherwise.
std::optional<uint64_t> free_disk_bytes(const Path& path);

// Makes `path` (following symbolic links) runnable: when any of the three execute bits is
// missing, adds 0o755 to the mode and keeps every other bit, set-user-ID and sticky included.
// Only ever adds permission. The error is the system's, from the status read or the mode change.
Result<void, IoError> ensure_executable(const Path& path);

// Where a private copy is written before it is renamed over the file it stands for: a name on
// that file's file system, in a folder whose owner removes whatever an interrupted copy leaves
// there. A failure is answered by the operation that asked.
using PrivateCopyPlace = std::function<Result<Path, IoError>()>;

// The same for the entry at `path` itself, never what a symbolic link there names: a link
// answers the system's "too many levels of symbolic links" error and nothing is changed. The
// mode of a file that has other names too (a hard link from elsewhere) is never changed: `path`
// then gets a private copy with the new mode instead, the same bytes in a new file written at
// the name `copy_place` answers (asked then, once) and renamed over `path`
// (replace_file_durably), and the other names keep their file, its bytes and its mode. A copy
// that fails is removed; one that a kill interrupts stays at that name for its folder's owner.
// Such a file that this process cannot read cannot be copied and answers EACCES. A shared file
// that needs no change stays shared, and `copy_place` is not asked.
Result<void, IoError> ensure_executable_no_follow(const Path& path,
                                                  const PrivateCopyPlace& copy_place);

// 16 lower-case hexadecimal digits from the kernel's random source (from the clock and the
// process id when that fails): the part of a temporary name that no other name of its folder is
// expected to hold. Its length never depends on what the name stands for.
std::string random_name_part();

}  // namespace nimbra
