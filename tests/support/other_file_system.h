// A folder on another file system than the test's temporary folder, for the tests of installs
// that would cross file systems: a tmpfs mounted for the test (root), else a folder in /dev/shm
// when that is another file system. Unmounted or removed at the end of its scope.
#pragma once

#include <optional>
#include <string>

#include "common/path.h"

namespace nimbra::test {

class OtherFileSystem {
 public:
  // Mounts at `mount_point` (made when missing) when it can.
  explicit OtherFileSystem(const Path& mount_point);
  ~OtherFileSystem();
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;

  // The folder, or nothing when no second file system could be had (see why_not()).
  const std::optional<Path>& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::optional<Path> path_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace nimbra::test
