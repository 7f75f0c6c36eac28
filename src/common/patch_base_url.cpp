/*
 * Hands out the base URL fixed at build time as a string.
 */
#include "common/patch_base_url.h"

namespace nimbra {

std::string patch_base_url() {
  return NIMBRA_PATCH_BASE_URL;
}

}  // namespace nimbra
