// What an attacker or a crash may leave at a name the program is about to create: each entry
// plants it at `at`; `outside` is a folder beyond the program's own, whose file "secret" the
// links name. Whatever was planted must be removed itself, never written through, and a FIFO
// never waited on.
#pragma once

#include <span>

#include "common/path.h"

namespace nimbra::test {

struct PlantedName {
  const char* name;
  void (*plant)(const Path& at, const Path& outside);
};

// Makes `outside` holding the file "secret" (mode 0640) that the planted links name.
void make_outside_folder(const Path& outside);

// A symbolic link to the outside file, one to a missing outside file, a hard link to it.
std::span<const PlantedName> planted_links();
// Nothing, a file left by a crash, the links, and a FIFO.
std::span<const PlantedName> planted_names();

}  // namespace nimbra::test
