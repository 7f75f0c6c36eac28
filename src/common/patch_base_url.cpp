#include "common/patch_base_url.h"

#include <mutex>
#include <optional>

namespace nimbra {
namespace {

std::mutex g_mutex;
std::optional<std::string> g_override;  // guarded by g_mutex

}  // namespace

std::string patch_base_url() {
  std::lock_guard lock(g_mutex);
  return g_override ? *g_override : std::string(NIMBRA_PATCH_BASE_URL);
}

void override_patch_base_url_for_testing(std::string url) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(url);
}

}  // namespace nimbra
