// Serving the embedded page's files to the web view: path lookup, Brotli decoding per request,
// content types and the Content-Security-Policy header of HTML answers. Pure: no GTK here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/asset_table.h"

namespace nimbra {

struct AssetAnswer {
  std::string path;          // the table key that answered
  std::string body;          // decoded bytes
  std::string content_type;  // "text/html", "text/javascript", "text/css", "font/ttf", "image/webp"
  std::string csp;           // Content-Security-Policy header value; empty unless HTML
};

// `request_path` is the URL's path as the web view asked for it (still percent-encoded);
// `policy` the configured content security policy. Fails with "asset not found: {path}".
Result<AssetAnswer> serve_asset(const AssetTable& table, std::string_view request_path,
                                std::string_view policy);

// The path of `uri` when it is an address of `origin` ("nimbra://app"): still percent-encoded,
// without query and fragment, possibly empty. Nothing for an address of any other origin. Takes
// the address apart by hand: a URI parser would refuse malformed escapes ("/%zz") that the
// serving rules answer with the page shell.
std::optional<std::string> app_request_path(std::string_view uri, std::string_view origin);

}  // namespace nimbra
