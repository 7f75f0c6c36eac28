/*
 * Walks a folder with lstat, never following links, and records each entry below it in a map keyed
 * by relative path ("a/b"), so two snapshots compare with ==. Entries that vanish or cannot be
 * read still get a line or are skipped. Tests build expected file lines with file_entry.
 */
#include "support/tree_snapshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "support/temp_dir.h"

namespace nimbra::test {
namespace {

void walk(const Path& root, const std::string& rel, std::map<std::string, std::string>& out) {
  const Path at = rel.empty() ? root : root.join(rel);
  struct stat st;
  // An entry that cannot be lstat'd, such as one removed mid-walk, is left out.
  if (::lstat(at.c_str(), &st) != 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    // readlink does not end the text with NUL, so n gives the length; on failure the entry is just
    // "link ".
    out[rel] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISREG(st.st_mode)) {
    out[rel] = file_entry(read_file(at).value_or("<unreadable>"), mode);
  } else if (S_ISDIR(st.st_mode)) {
    // The root itself has no entry, so an empty folder snapshots as an empty map.
    if (!rel.empty()) out[rel] = "dir";
    DIR* d = ::opendir(at.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    // The names are gathered and the DIR closed before recursing, so only one directory handle is
    // open at a time.
    for (const auto& name : names) walk(root, rel.empty() ? name : rel + "/" + name, out);
  } else {
    out[rel] = "other";
  }
}

}  // namespace

std::map<std::string, std::string> tree_snapshot(const Path& root) {
  std::map<std::string, std::string> out;
  walk(root, "", out);
  return out;
}

std::string file_entry(const std::string& content, const char* mode) {
  return std::string("file ") + mode + " " + content;
}

}  // namespace nimbra::test
