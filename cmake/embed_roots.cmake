# cmake -DROOTS_DIR=<folder of .crt PEM files> -DOUT=<file.cpp> -P embed_roots.cmake
# Writes a C++ source holding every certificate of the folder (sorted by file name) as one PEM
# text, and their count.
file(GLOB files ${ROOTS_DIR}/*.crt)
list(SORT files)
set(pem "")
set(count 0)
foreach(f ${files})
  file(READ ${f} text)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" blocks "${text}")
  foreach(b ${blocks})
    string(APPEND pem "${b}\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates found in ${ROOTS_DIR}")
endif()
file(WRITE ${OUT}.tmp
"// Generated at build time from ${ROOTS_DIR}; do not edit.
#include \"updater/root_certificates.h\"

namespace nimbra {

const std::string_view kBuiltinRootsPem = R\"nimbra_roots(${pem})nimbra_roots\";
const size_t kBuiltinRootCount = ${count};

}  // namespace nimbra
")
file(RENAME ${OUT}.tmp ${OUT})
