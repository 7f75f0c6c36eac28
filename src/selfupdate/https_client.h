// The self-update's own HTTPS client: one blocking request at a time on the caller's thread,
// trusting the system's root certificates (unlike the patcher's agent, which trusts only its
// built-in list). Every request has a total time-out, from its start to the end of its body.
// Proxy variables are not read, as in the patcher. Only https addresses are followed, for the
// request and every redirect, unless the build allows plain http (test and demo builds).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/path.h"
#include "common/result.h"

namespace nimbra {

struct HttpsRequest {
  std::string url;
  std::chrono::milliseconds timeout{10'000};
  std::vector<std::pair<std::string, std::string>> headers;
  // Test builds only: a file of trusted root certificates in place of the system's store.
  std::optional<Path> ca_file;
};

// Failures of both calls, in this order of precedence: what stopped the transfer (a time-out, a
// refused connection or certificate, the redirect limit of 10, at any hop: "error sending request
// for url (<the request's url>): <curl's words>"), then a status outside 200-299 of the answer
// itself. A redirect's status is never the failure. An answer whose Content-Length is not one
// decimal number below 2^64, or whose Content-Length lines differ, fails before any of its body
// is taken.

// GET, body kept in memory. A status outside 200-299 ("Request failed with status: {}"), a body
// over `max_bytes` or any transfer failure is an error.
Result<std::string> https_get_text(const HttpsRequest& request, size_t max_bytes);

// Called once per received piece of the body with the response's Content-Length (nothing when
// the header is missing). An error stops the transfer and becomes its result.
using BodyPiece = std::function<Status(std::string_view piece, std::optional<uint64_t> length)>;

// GET, body handed over in pieces. A status outside 200-299 fails with "Download request failed
// with status: {}" before any piece is handed over.
Status https_download(const HttpsRequest& request, const BodyPiece& on_piece);

}  // namespace nimbra
