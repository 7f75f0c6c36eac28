// The page's files as compiled into the program: each one Brotli stream keyed by its absolute
// URL path, plus the script hashes that the Content-Security-Policy header names. The table
// itself is generated at build time from ui/dist by tools/pack-assets.
#pragma once

#include <span>
#include <string_view>

namespace nimbra {

struct AssetFile {
  std::string_view path;    // absolute URL path, "/index.html"
  std::string_view brotli;  // one Brotli stream (RFC 7932) of the file's bytes
};

struct PageHashes {
  std::string_view page;                     // an HTML file's path
  std::span<const std::string_view> hashes;  // "'sha256-…'" of its inline scripts
};

struct AssetTable {
  std::span<const AssetFile> files;
  // "'sha256-<standard Base64>'" of every script file, in the order of their paths.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

// The table generated from the built page (defined in the generated source).
const AssetTable& embedded_assets();

}  // namespace nimbra
