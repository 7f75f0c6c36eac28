// Serving the embedded page: the app scheme of the launcher's own origin ("nimbra://app"), whose
// requests the asset server answers.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "common/result.h"
#include "lib/asset_serving.h"

namespace nimbra {

// Answers one request; `path` is the URL path as requested (still percent-encoded).
using AssetServer = std::function<Result<AssetAnswer>(std::string_view path)>;

// Registers the app scheme on `context`. `serve` must outlive the context; an empty one answers
// every request with "asset not found".
void register_app_scheme(WebKitWebContext* context, const AssetServer* serve);

}  // namespace nimbra
