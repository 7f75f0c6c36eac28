// A stand-in for the font lister: a shell script named "fc-list" in a private folder that becomes
// the whole PATH for the test's duration. Scripts may use only shell built-ins and absolute paths.
#pragma once

#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace nimbra::test {

class FakeFcList {
 public:
  // `body` runs under /bin/sh with the lister's arguments.
  explicit FakeFcList(const std::string& body) : path_("PATH", bin_.path().bytes()) {
    write_file(bin_ / "fc-list", "#!/bin/sh\n" + body + "\n");
    chmod((bin_ / "fc-list").c_str(), 0755);
  }
  // A PATH without any fc-list.
  FakeFcList() : path_("PATH", bin_.path().bytes()) {}

  // Where a script writes "$0.marker", to show that it ran and with what.
  Path marker() const { return bin_ / "fc-list.marker"; }

 private:
  TempDir bin_;
  ScopedEnv path_;
};

// The lister of a system with the Noto CJK fonts: no font warning.
inline constexpr const char* kListsKoreanFont =
    "echo '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc'";

}  // namespace nimbra::test
