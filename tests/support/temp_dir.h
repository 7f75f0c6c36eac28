// Test helpers: a temporary folder removed with its contents at the end of a test, and a scoped
// change of one environment variable.
#pragma once

#include <optional>
#include <string>

#include "common/path.h"

namespace nimbra::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const Path& path() const { return path_; }
  Path operator/(std::string_view name) const { return path_.join(name); }

 private:
  Path path_;
};

// Writes `content` to `path`, creating or truncating it; fails the test on error.
void write_file(const Path& path, std::string_view content);
// The whole content of `path`, or nothing when it cannot be read.
std::optional<std::string> read_file(const Path& path);
// Creates `path` and its missing parents.
void make_dirs(const Path& path);

// Sets (or, with nullopt, unsets) one environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace nimbra::test
