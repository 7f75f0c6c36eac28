#include "lib/page_boundary.h"

namespace nimbra {

bool is_own_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  // What follows the host decides: "nimbra://app.evil/", "nimbra://app:8080/" and
  // "nimbra://app@evil/" share the prefix but name another host or carry a port.
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

PageAccess page_access(std::string_view uri) {
  return is_own_origin(uri) ? PageAccess::Allow : PageAccess::Refuse;
}

void MainFrameRecord::load_started() {
  loading_ = true;
}

void MainFrameRecord::load_committed(std::string uri) {
  shown_ = std::move(uri);
  loading_ = false;
}

void MainFrameRecord::load_finished() {
  loading_ = false;
}

const std::string* MainFrameRecord::calling_document() const {
  return !loading_ && shown_ ? &*shown_ : nullptr;
}

std::string page_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " refused: only the launcher's own page may call it";
}

}  // namespace nimbra
