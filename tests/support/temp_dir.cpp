#include "support/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace nimbra {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/nimbra-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = Path(tmpl);
}

TempDir::~TempDir() {
  // Restore write permission first so read-only fixtures can be removed too.
  std::string cmd =
      "chmod -R u+rwx '" + path_.bytes() + "' 2>/dev/null; rm -rf '" + path_.bytes() + "'";
  [[maybe_unused]] int status = std::system(cmd.c_str());
}

}  // namespace nimbra
