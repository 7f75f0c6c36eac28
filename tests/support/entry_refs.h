// The download list of a whole patch list, as the file check would answer it when every file is
// missing: one pointer per entry, in list order. Header-only, so that the helper programs and the
// benchmarks that run the download and install phases by hand share it with the tests.
#pragma once

#include <vector>

#include "updater/manifest_format.h"

namespace nimbra::test {

// `files` must outlive the answer.
inline EntryRefs entry_refs(const std::vector<FileEntry>& files) {
  EntryRefs refs;
  refs.reserve(files.size());
  for (const FileEntry& entry : files) refs.push_back(&entry);
  return refs;
}

}  // namespace nimbra::test
