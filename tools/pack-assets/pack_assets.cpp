// pack-assets DIST OUT.cpp
//
// Turns the built page (the files under DIST) into the C++ source of `embedded_assets()`: every
// file as one Brotli stream keyed by its absolute URL path, the CSP hash of every script file
// ("'sha256-<standard Base64>'" of its bytes, in path order) and, per HTML file, the hashes of its
// inline scripts.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string url_path;
  std::string contents;
  std::string brotli;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

BrotliEncoderMode mode_for(const std::string& path) {
  if (path.ends_with(".ttf") || path.ends_with(".woff2")) return BROTLI_MODE_FONT;
  if (path.ends_with(".html") || path.ends_with(".js") || path.ends_with(".css")) {
    return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

bool brotli_encode(const std::string& data, BrotliEncoderMode mode, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  out.resize(size);
  bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, mode, data.size(),
                                  reinterpret_cast<const uint8_t*>(data.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return ok;
}

std::string csp_hash(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

// The bodies of the <script> elements without a src attribute. The page's build emits none,
// but a hand-edited page with one must still pass its own content security policy.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    size_t tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) break;
    size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string tag = lower.substr(at, tag_end - at);
    bool has_src = tag.find(" src=") != std::string::npos || tag.find(" src ") != std::string::npos;
    if (!has_src) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

// A C++ string literal of arbitrary bytes, in lines of adjacent literals. Octal escapes are
// always three digits long, so a following digit never joins them; '?' is escaped so that no
// trigraph can form.
void write_literal(std::ostream& out, const std::string& bytes) {
  static const char* digits = "01234567";
  size_t column = 0;
  out << "    \"";
  for (unsigned char c : bytes) {
    if (column >= 96) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      out << '\\' << digits[c >> 6] << digits[(c >> 3) & 7] << digits[c & 7];
      column += 4;
    }
  }
  out << "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pack-assets DIST OUT.cpp\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_path = argv[2];

  std::vector<Packed> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Packed file;
    // Appended rather than `"/" + ...`: GCC 12 at -O3 reports that concatenation as an
    // overlapping copy (-Wrestrict, a false positive).
    file.url_path = "/";
    file.url_path += fs::relative(it->path(), dist).generic_string();
    // Paths go into the generated source as plain literals and are matched against decoded
    // request paths; the page's build emits only names of this safe kind.
    if (!std::all_of(file.url_path.begin(), file.url_path.end(), [](unsigned char c) {
          return std::isalnum(c) || std::strchr("/-._~+@", c) != nullptr;
        })) {
      std::cerr << "pack-assets: unsupported file name " << it->path() << "\n";
      return 1;
    }
    if (!read_file(it->path(), file.contents)) {
      std::cerr << "pack-assets: cannot read " << it->path() << "\n";
      return 1;
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    std::cerr << "pack-assets: cannot list " << dist << ": " << ec.message() << "\n";
    return 1;
  }
  if (std::none_of(files.begin(), files.end(),
                   [](const Packed& f) { return f.url_path == "/index.html"; })) {
    std::cerr << "pack-assets: " << dist << " holds no index.html\n";
    return 1;
  }
  std::sort(files.begin(), files.end(),
            [](const Packed& a, const Packed& b) { return a.url_path < b.url_path; });
  for (Packed& file : files) {
    if (!brotli_encode(file.contents, mode_for(file.url_path), file.brotli)) {
      std::cerr << "pack-assets: Brotli failed for " << file.url_path << "\n";
      return 1;
    }
  }

  std::ostringstream src;
  src << "// Generated by tools/pack-assets from the built page; do not edit.\n"
         "#include \"config/asset_table.h\"\n\n"
         "namespace nimbra {\nnamespace {\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    src << "// " << files[i].url_path << ": " << files[i].contents.size() << " bytes, "
        << files[i].brotli.size() << " as Brotli\n"
        << "constexpr char kStream" << i << "[] =\n";
    write_literal(src, files[i].brotli);
    src << ";\n\n";
  }
  src << "constexpr AssetFile kFiles[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    src << "    {\"" << files[i].url_path << "\", {kStream" << i << ", sizeof kStream" << i
        << " - 1}},\n";
  }
  src << "};\n\n";

  src << "constexpr std::string_view kScriptHashes[] = {\n";
  size_t scripts = 0;
  for (const Packed& file : files) {
    if (!file.url_path.ends_with(".js")) continue;
    src << "    \"" << csp_hash(file.contents) << "\",  // " << file.url_path << "\n";
    ++scripts;
  }
  if (scripts == 0) src << "    \"\",\n";
  src << "};\n\n";

  std::ostringstream pages;
  size_t page_count = 0;
  for (const Packed& file : files) {
    if (!file.url_path.ends_with(".html")) continue;
    std::vector<std::string> inline_code = inline_scripts(file.contents);
    if (inline_code.empty()) {
      pages << "    {\"" << file.url_path << "\", {}},\n";
    } else {
      src << "constexpr std::string_view kInline" << page_count << "[] = {\n";
      for (const std::string& code : inline_code) src << "    \"" << csp_hash(code) << "\",\n";
      src << "};\n";
      pages << "    {\"" << file.url_path << "\", kInline" << page_count << "},\n";
    }
    ++page_count;
  }
  src << "constexpr PageHashes kPages[] = {\n" << pages.str() << "};\n\n";
  src << "}  // namespace\n\n"
         "const AssetTable& embedded_assets() {\n"
         "  static constexpr AssetTable table{kFiles, std::span(kScriptHashes, "
      << scripts
      << "), kPages};\n"
         "  return table;\n"
         "}\n\n"
         "}  // namespace nimbra\n";

  std::string text = src.str();
  fs::create_directories(out_path.parent_path(), ec);
  fs::path tmp = out_path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "pack-assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out_path, ec);
  if (ec) {
    std::cerr << "pack-assets: cannot write " << out_path << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
