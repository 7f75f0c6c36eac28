// What a folder holds, for tests that prove a folder unchanged: every entry below it, links not
// followed, as relative path -> "dir", "link <target>", "file <mode> <content>" or "other".
#pragma once

#include <map>
#include <string>

#include "common/path.h"

namespace nimbra::test {

std::map<std::string, std::string> tree_snapshot(const Path& root);

// The snapshot's text for a regular file.
std::string file_entry(const std::string& content, const char* mode = "0644");

}  // namespace nimbra::test
