// The public root certificate authorities that the patcher's HTTP agent trusts, built into the
// program at build time (see cmake/root_certificates.cmake). The machine's certificate store is
// never consulted.
#pragma once

#include <cstddef>
#include <string_view>

namespace nimbra {

// Concatenated PEM certificates.
extern const std::string_view kBuiltinRootsPem;
extern const size_t kBuiltinRootCount;

}  // namespace nimbra
