/*
 * Inspects and tidies the staging folder. prepare_staging makes it a real folder, using lstat so
 * that no link is followed. scan_staging reads it through a descriptor opened with O_NOFOLLOW,
 * keeps the complete and part files whose digests are wanted, and removes every other name.
 * remove_if_nothing_staged deletes the folder when only empty part files remain. A file counts as
 * usable only when is_own_staging_file holds.
 */
#include "updater/staging_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbra {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_own_staging_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

Result<bool, IoError> prepare_staging(const Path& staging) {
  std::optional<struct stat> st = lstat_path(staging);
  // lstat reports a link as a link, never as a folder, so a link to a folder is unlinked below
  // like any other entry that is not a folder.
  if (st && S_ISDIR(st->st_mode)) return false;
  if (st && ::unlink(staging.c_str()) != 0) return Err{IoError::last_os_error()};
  if (IoResult made = create_dir_all(staging); !made) return Err{made.error()};
  return true;
}

Result<Path, IoError> private_copy_place(const Path& staging) {
  if (auto prepared = prepare_staging(staging); !prepared) return Err{prepared.error()};
  std::string name = random_name_part();
  name += ".copy";
  return staging.join(name);
}

Result<StagingScan, IoError> scan_staging(const Path& staging,
                                          const std::vector<const FileEntry*>& wanted) {
  std::unordered_map<std::string_view, size_t> by_digest;
  by_digest.reserve(wanted.size());
  // The keys view the entries' own digest strings; for a repeated digest, emplace keeps the first
  // index.
  for (size_t i = 0; i < wanted.size(); ++i) by_digest.emplace(wanted[i]->sha256, i);

  // Never through a link: what a link names lies outside the game folder.
  int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{IoError::last_os_error()};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    IoError e = IoError::last_os_error();
    ::close(fd);
    return Err{e};
  }
  std::vector<std::string> names;
  // All names are gathered before any removal, so no entry is removed while the folder is still
  // being read.
  for (;;) {
    // errno is cleared so that a null from readdir can be told apart: the end of the folder leaves
    // it at 0, while a read error sets it.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int code = errno;
  if (code != 0) {
    ::closedir(d);
    return Err{IoError::from_errno(code)};
  }

  StagingScan scan;
  scan.kept.resize(wanted.size());
  for (const std::string& name : names) {
    std::string text = utf8_lossy(name);
    bool partial = ends_with(text, ".part");
    std::string stem = partial ? text.substr(0, text.size() - 5) : text;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      IoError e = IoError::last_os_error();
      ::closedir(d);
      return Err{e};
    }
    auto it = by_digest.find(stem);
    if (it != by_digest.end() && is_own_staging_file(st)) {
      const uint64_t size = wanted[it->second]->size;
      uint64_t len = static_cast<uint64_t>(st.st_size);
      // For an object of 1,000 bytes, a "<digest>" of 1,000 bytes or a ".part" of 400 bytes is
      // kept. A ".part" of exactly 1,000 bytes still counts as partial, and a "<digest>" of 999
      // bytes is removed.
      if (len == size || (partial && len < size)) {
        KeptFiles& k = scan.kept[it->second];
        if (partial) {
          k.partial = true;
          k.part_length = len;
        } else {
          k.complete = true;
        }
        // When both names are kept for one object, both of their lengths are added.
        scan.kept_bytes += len;
        continue;
      }
    }
    // The name goes, never what it names: unlinking a hard link leaves the other name's file.
    std::optional<IoError> failed;
    if (S_ISDIR(st.st_mode)) {
      if (IoResult r = remove_all(staging.join(name)); !r.ok()) failed = r.error();
    } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
      failed = IoError::last_os_error();
    }
    if (failed) {
      ::closedir(d);
      return Err{*failed};
    }
  }
  ::closedir(d);
  return scan;
}

bool remove_if_nothing_staged(const Path& staging) {
  int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> empty_parts;
  bool only_empty_parts = true;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    if (!ends_with(name, ".part") || ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_own_staging_file(st) || st.st_size != 0) {
      only_empty_parts = false;
      break;
    }
    empty_parts.emplace_back(name);
  }
  if (only_empty_parts) {
    // Unlink results are not checked here: any entry that stays makes the rmdir below fail, and
    // the answer is then false.
    for (const std::string& name : empty_parts) ::unlinkat(fd, name.c_str(), 0);
  }
  ::closedir(d);
  return only_empty_parts && ::rmdir(staging.c_str()) == 0;
}

}  // namespace nimbra
