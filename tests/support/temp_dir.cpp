/*
 * Makes a per-test folder under $TMPDIR and removes it with everything in it. It also supplies
 * small file helpers and an environment override that puts back the old value, or the unset state,
 * when its scope ends.
 */
#include "support/temp_dir.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace nimbra::test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/nimbra-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = Path(tmpl);
}

TempDir::~TempDir() {
  // Tests take permissions away; give them back so that everything can be removed.
  nftw(
      path_.c_str(),
      [](const char* p, const struct stat* st, int type, struct FTW*) {
        // The first walk reaches a folder before its contents, so each folder becomes readable,
        // writable and searchable before the walk reads into it; FTW_PHYS keeps it from following
        // links out of the folder.
        if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
        return 0;
      },
      16, FTW_PHYS);
  // FTW_DEPTH visits the contents before their folder, so each folder is already empty when
  // remove() reaches it.
  nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const Path& path, std::string_view content) {
  std::ofstream out(path.bytes(), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path.display();
}

std::optional<std::string> read_file(const Path& path) {
  std::ifstream in(path.bytes(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void make_dirs(const Path& path) {
  // Parents come first through recursion; e.g. "a/b/c" makes "a", then "a/b", then "a/b/c". An
  // existing folder is not an error.
  if (auto parent = path.parent(); parent && !parent->empty()) make_dirs(*parent);
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "cannot create " << path.display();
  }
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Records whether the variable existed, so the destructor unsets it rather than setting it to an
  // empty string.
  if (const char* old = getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace nimbra::test
