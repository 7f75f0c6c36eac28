#include "updater/manifest_fetch.h"

#include <algorithm>
#include <memory>

namespace nimbra {
namespace {

constexpr uint32_t kMaxAttempts = 5;

struct BodyFailure {
  UpdateError error;
  bool retryable;
};

// One attempt: the GET and the whole body, read through a limit of 64 MiB + 1 byte.
Result<std::string, BodyFailure> fetch_body(const Agent& agent, const std::string& url) {
  auto response = http_get(agent, url, 0);
  if (!response.ok()) {
    bool retryable = response.error().is(UpdateError::Kind::Download);
    return Err{BodyFailure{std::move(response).error(), retryable}};
  }
  constexpr size_t kPiece = 256 * 1024;
  constexpr size_t kLimit = kMaxManifestBytes + 1;
  std::string body;
  if (auto announced = response->body.content_length()) {
    body.reserve(std::min<uint64_t>(*announced, kLimit));
  }
  // Reads land in a buffer of their own and only what arrived is appended: growing the body by
  // a whole piece before each read zero-filled 256 KiB per read of a few KiB (measured on a
  // 12 MB list: about a quarter of the fetch's time).
  std::unique_ptr<char[]> piece(new char[kPiece]);
  for (;;) {
    auto n = response->body.read(piece.get(), std::min<size_t>(kPiece, kLimit - body.size()));
    if (!n.ok()) return Err{BodyFailure{UpdateError::download(std::move(n).error()), true}};
    if (*n == 0) return body;
    // Grow by doubling, but never past the limit: left to itself the string would double
    // from 64 MiB to 128 MiB for the one byte that proves a body too big.
    const size_t want = body.size() + *n;
    if (want > body.capacity()) body.reserve(std::min(std::max(want, 2 * body.capacity()), kLimit));
    body.append(piece.get(), *n);
    if (body.size() > kMaxManifestBytes) {
      return Err{BodyFailure{UpdateError::download(url + " is too big"), false}};
    }
  }
}

}  // namespace

std::string manifest_url(std::string_view base, std::string_view channel) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += '/';
  url += channel;
  url += "/manifest-linux.json";
  return url;
}

Result<Manifest, UpdateError> fetch_manifest(Env& env, std::string_view base,
                                             std::string_view channel, const Agent& agent,
                                             const std::atomic<bool>& cancel) {
  const std::string url = manifest_url(base, channel);
  std::string body;
  for (uint32_t n = 1;; ++n) {
    auto attempt = fetch_body(agent, url);
    if (attempt.ok()) {
      body = std::move(attempt).value();
      break;
    }
    BodyFailure failure = std::move(attempt).error();
    if (!failure.retryable || n >= kMaxAttempts) return Err{std::move(failure.error)};
    env.log("[updater] manifest attempt " + std::to_string(n) +
            " failed: " + failure.error.detail());
    auto waited = retry_backoff(env, n, [&] { return is_cancelled(cancel); });
    if (!waited.ok()) return Err{std::move(waited).error()};
  }

  return read_manifest(body);
}

}  // namespace nimbra
