// A stand-in for the font lister: a shell script named "fc-list" in a private folder that becomes
// the whole PATH for the test's duration. Scripts may use only shell built-ins and absolute paths.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/folder_watch.h"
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
  // The folder of the script and its marker.
  const Path& folder() const { return bin_.path(); }

 private:
  TempDir bin_;
  ScopedEnv path_;
};

// The lister of a system with the Noto CJK fonts: no font warning.
inline constexpr const char* kListsKoreanFont =
    "echo '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc'";

// A lister whose first run stays inside the folder inspection until the test lets it go: it
// writes its marker, then reads one line from the FIFO "$0.release". Later runs (the marker is
// there) list a Korean font at once. This object keeps both ends of the FIFO open, so the
// script's open never waits and a release given before the script reads is kept for it.
class HeldFcList {
 public:
  HeldFcList()
      : lister_(std::string("if [ ! -e \"$0.marker\" ]; then echo held > \"$0.marker\"; "
                            "read line < \"$0.release\"; fi; ") +
                kListsKoreanFont) {
    const Path fifo = lister_.folder().join("fc-list.release");
    if (::mkfifo(fifo.c_str(), 0600) == 0) fifo_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  }
  // Closing the FIFO's last writing end lets a script still held read its end and go on.
  ~HeldFcList() {
    if (fifo_ >= 0) ::close(fifo_);
  }
  HeldFcList(const HeldFcList&) = delete;
  HeldFcList& operator=(const HeldFcList&) = delete;

  bool ok() const { return fifo_ >= 0; }
  // True once the first run has begun, and so holds its caller inside the inspection.
  bool wait_held() {
    return wait_in_folder(lister_.folder(),
                          [&] { return ::access(lister_.marker().c_str(), F_OK) == 0; });
  }
  // Lets the held run go, now or as soon as it reads.
  void release() {
    if (fifo_ >= 0) (void)!::write(fifo_, "go\n", 3);
  }

 private:
  FakeFcList lister_;
  int fifo_ = -1;
};

}  // namespace nimbra::test
