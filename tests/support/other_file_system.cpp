/*
 * Provides a folder on another file system than the temporary folder's: a 1 MiB tmpfs mounted at
 * the mount point when mount succeeds, else a new folder in /dev/shm when that lies on another
 * device. why_not_ gathers the reasons for each failed try, and the destructor detaches the mount
 * or removes the folder.
 */
#include "support/other_file_system.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>

#include "common/file_system.h"
#include "common/io_error.h"
#include "support/temp_dir.h"

namespace nimbra::test {

OtherFileSystem::OtherFileSystem(const Path& mount_point) {
  make_dirs(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0) {
    path_ = mount_point;
    mounted_ = true;
    return;
  }
  why_not_ = "mount tmpfs: " + IoError::last_os_error().text();
  struct stat here, shm;
  // An equal st_dev means the mount point and /dev/shm share one file system, so /dev/shm offers
  // no crossing.
  if (::stat(mount_point.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    why_not_ += "; /dev/shm is not another file system";
    return;
  }
  std::string tmpl = "/dev/shm/nimbra-other-fs-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; when it fails, path_ stays empty.
  if (::mkdtemp(tmpl.data())) path_ = Path(tmpl);
}

OtherFileSystem::~OtherFileSystem() {
  // MNT_DETACH detaches the tmpfs at once even while something still uses it.
  if (mounted_) {
    ::umount2(path_->c_str(), MNT_DETACH);
  } else if (path_) {
    (void)remove_all(*path_);
  }
}

}  // namespace nimbra::test
