/*
 * Holds a table of named planters, each putting one kind of entry at a path: nothing, a 10000-byte
 * file, symbolic and hard links into the outside folder, or a FIFO. The links name its "secret",
 * so make_outside_folder must run first.
 */
#include "support/planted_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace nimbra::test {
namespace {

constexpr PlantedName kNames[] = {
    {"nothing", [](const Path&, const Path&) {}},
    {"a file left by a crash",
     [](const Path& at, const Path&) { write_file(at, std::string(10000, 'x')); }},
    {"a symbolic link to an outside file",
     [](const Path& at, const Path& outside) {
       // ASSERT_EQ returns from the lambda when it fails, which is why each planter returns void.
       ASSERT_EQ(symlink(outside.join("secret").c_str(), at.c_str()), 0);
     }},
    {"a symbolic link to a missing outside file",
     [](const Path& at, const Path& outside) {
       ASSERT_EQ(symlink(outside.join("absent").c_str(), at.c_str()), 0);
     }},
    {"a hard link to an outside file",
     [](const Path& at, const Path& outside) {
       // link needs the target to exist on the same file system, so `outside` must share one with
       // `at`.
       ASSERT_EQ(link(outside.join("secret").c_str(), at.c_str()), 0);
     }},
    {"a FIFO", [](const Path& at, const Path&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
};

}  // namespace

void make_outside_folder(const Path& outside) {
  make_dirs(outside);
  write_file(outside.join("secret"), "not the program's");
  ASSERT_EQ(chmod(outside.join("secret").c_str(), 0640), 0);
}

std::span<const PlantedName> planted_links() {
  // Entries 2, 3 and 4 of kNames are the three links; reordering the table changes this view.
  return std::span(kNames).subspan(2, 3);
}

std::span<const PlantedName> planted_names() {
  return kNames;
}

}  // namespace nimbra::test
