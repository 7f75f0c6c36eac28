// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything inside it when
// the object goes away. Tests that touch the disk work only in such folders.
#pragma once

#include "common/path.h"

namespace nimbra {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const Path& path() const { return path_; }

 private:
  Path path_;
};

}  // namespace nimbra
