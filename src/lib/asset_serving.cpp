/*
 * Turns a web view request into an answer from the embedded asset table. serve_asset cleans the
 * request path, looks it up, Brotli-decodes the stored bytes, picks a content type from the
 * extension and, for HTML files, builds a Content-Security-Policy header with script hashes added.
 * The per-page hashes come from the same table as the files. app_request_path is the step before
 * serve_asset: it turns the web view's address into the still-encoded path that serve_asset
 * expects.
 */
#include "lib/asset_serving.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/ascii.h"

namespace nimbra {
namespace {

// A '%' that is not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two more bytes after it: at i=0 in "%41" (size 3), 2 < 3 holds and 'A' comes
    // out, while a trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const AssetFile* find_file(const AssetTable& table, std::string_view key) {
  // Built by appending: `"/" + std::string(key)` inlines to a copy that GCC 12 at -O3 reports
  // as overlapping (-Wrestrict, a false positive), which -Werror turns into a failed build.
  std::string absolute;
  absolute.reserve(key.size() + 1);
  // Table paths start with '/', so "index.html" is looked up as "/index.html"; a key that already
  // starts with '/' is used as it is.
  if (!key.starts_with('/')) absolute.push_back('/');
  absolute.append(key);
  for (const AssetFile& file : table.files) {
    if (file.path == absolute) return &file;
  }
  return nullptr;
}

Result<std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return err_text("out of memory");
  std::string out;
  size_t available_in = stream.size();
  auto next_in = reinterpret_cast<const uint8_t*>(stream.data());
  char buffer[64 * 1024];
  for (;;) {
    size_t available_out = sizeof buffer;
    auto next_out = reinterpret_cast<uint8_t*>(buffer);
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    // The bytes from every call are kept before the result is checked, so output from the call
    // that finishes the stream is not lost.
    out.append(buffer, sizeof buffer - available_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return err_text("trailing bytes after the Brotli stream");
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole stream is handed over in one go, so a request for more input means the stream ends
    // early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return err_text("truncated Brotli stream");
    return err_text(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::string content_type_of(std::string_view path) {
  struct Kind {
    std::string_view extension, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".css", "text/css"},
      {".ttf", "font/ttf"},   {".webp", "image/webp"},       {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".json", "application/json"},
  };
  for (const Kind& kind : kinds) {
    // The first matching extension wins; an unknown one gives application/octet-stream.
    if (path.ends_with(kind.extension)) return std::string(kind.type);
  }
  return "application/octet-stream";
}

// The configured policy with `hashes` appended to its script-src directive. A policy without
// that directive is left as it is: its default-src already governs scripts, and adding a
// script-src of hashes alone would shut out the page's own files.
std::string policy_with_hashes(std::string_view policy,
                               const std::vector<std::string_view>& hashes) {
  std::string out;
  size_t start = 0;
  // Using <= lets a trailing ';' produce one last empty directive, so the separator is kept. For
  // example, "default-src 'self'; script-src 'self'" gets the hashes after its second 'self'.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    out.append(directive);
    std::string_view trimmed =
        directive.substr(std::min(directive.find_first_not_of(' '), directive.size()));
    if (trimmed == "script-src" || trimmed.starts_with("script-src ")) {
      for (std::string_view hash : hashes) {
        out.push_back(' ');
        out.append(hash);
      }
    }
    if (end == policy.size()) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<AssetAnswer> serve_asset(const AssetTable& table, std::string_view request_path,
                                std::string_view policy) {
  std::string_view raw = request_path;
  // Only one trailing slash is removed, so "/" becomes empty and then "index.html".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const AssetFile* file = nullptr;
  // Candidates are tried in order. "/about" tries "about", "about.html", "about/index.html" and
  // then "index.html", so an unknown path gets the page shell whenever the table has one.
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if ((file = find_file(table, candidate)) != nullptr) break;
  }
  if (file == nullptr) return err_text("asset not found: " + path);

  Result<std::string> body = brotli_decode(file->brotli);
  if (!body) return err_text("asset " + std::string(file->path) + " is damaged: " + body.error());

  AssetAnswer answer{std::string(file->path), std::move(body.value()), content_type_of(file->path),
                     ""};
  if (file->path.ends_with(".html")) {
    // The table-wide hashes come first, then the hashes of every page entry whose page equals this
    // file's path.
    std::vector<std::string_view> hashes(table.script_hashes.begin(), table.script_hashes.end());
    for (const PageHashes& page : table.page_hashes) {
      if (page.page == file->path)
        hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    }
    answer.csp = policy_with_hashes(policy, hashes);
  }
  return answer;
}

std::optional<std::string> app_request_path(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  // "nimbra://application/..." shares the prefix but is another origin.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

}  // namespace nimbra
