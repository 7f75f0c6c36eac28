#include "selfupdate/https_client.h"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

namespace nimbra {
namespace {

// Shipped builds speak https alone, for the first request and every redirect: a plain http hop
// would let anyone on the way choose which signed release is offered. Test and demo builds whose
// patch server is a plain http address are built with NIMBRA_SELF_UPDATE_ALLOW_HTTP.
#if defined(NIMBRA_SELF_UPDATE_PLAIN_HTTP)
constexpr bool kPlainHttp = true;
constexpr const char* kProtocols = "http,https";
#else
constexpr bool kPlainHttp = false;
constexpr const char* kProtocols = "https";
#endif

bool has_https_scheme(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const BodyPiece* on_piece = nullptr;
  // Of the response whose head is being read, then of the answer.
  std::optional<uint64_t> content_length;
  std::optional<std::string> bad_length;  // why its Content-Length cannot be taken
  // The next header line is a status line: nothing of the transfer has been read yet, or the
  // blank line that ends an interim or a redirect's head has.
  bool head_starts = true;
  bool answer_head_done = false;  // later header lines are trailers
  // Set when the body of an answer outside 200-299 was refused: the status is the failure.
  bool refused_for_status = false;
  std::optional<std::string> failure;  // the piece handler's or the head's error
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Decimal digits alone, below 2^64.
std::optional<uint64_t> parse_length(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool header_name_is(std::string_view line, std::string_view lower_name) {
  if (line.size() <= lower_name.size() || line[lower_name.size()] != ':') return false;
  for (size_t i = 0; i < lower_name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_name[i]) return false;
  }
  return true;
}

// A Content-Length is taken only as one decimal number below 2^64; several header lines must
// agree. curl frames a body by what it makes of the header ("+5" as 5, a list by its first
// number, the last of several), so a header only curl can read would let the body's length go
// unchecked by the caller.
void take_length_header(Transfer& t, std::string_view value) {
  value = trimmed(value);
  std::optional<uint64_t> length = parse_length(value);
  if (!length) {
    t.bad_length = "the server's Content-Length cannot be read: \"" + std::string(value) + "\"";
  } else if (t.content_length && *t.content_length != *length) {
    t.bad_length =
        "the server announces two different Content-Lengths: " + std::to_string(*t.content_length) +
        " and " + std::to_string(*length);
  }
  if (!t.bad_length) t.content_length = length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (t->answer_head_done) return size * count;
  // Each response (an interim or a redirect's too) starts with its status line: forget the
  // previous one's headers. Only there: any later line of a head, whatever it starts with, is one
  // of its headers and must not wipe out what was found wrong with its length.
  if (t->head_starts) {
    t->head_starts = false;
    t->content_length.reset();
    t->bad_length.reset();
  } else if (header_name_is(line, "content-length")) {
    if (!t->bad_length) take_length_header(*t, line.substr(15));
  } else if (trimmed(line).empty()) {
    // The end of a head. Only an answer's body is taken; a redirect's or an error's length
    // does not matter.
    t->head_starts = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_success(status)) {
      t->answer_head_done = true;
      if (t->bad_length) {
        t->failure = std::move(*t->bad_length);
        return 0;  // stops the transfer before any of the body
      }
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Curl knows the final response's status once its headers are complete, before its body.
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) {
    t->refused_for_status = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (auto ok = (*t->on_piece)(std::string_view(data, size * count), t->content_length); !ok) {
    t->failure = std::move(ok.error());
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// `status_stem` leads the error of a status outside 200-299, followed by the status.
Status perform(const HttpsRequest& request, const BodyPiece& on_piece,
               std::string_view status_stem) {
  if (!kPlainHttp && !has_https_scheme(request.url)) {
    return err_text("error sending request for url (" + request.url +
                    "): only https addresses are allowed");
  }
  global_init();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return err_text("the HTTPS client could not start");
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.easy = easy;
  t.on_piece = &on_piece;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "NIMBRA-Launcher/" NIMBRA_VERSION);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a file of its own, curl uses the system's store (the distribution's bundle).
  if (request.ca_file) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  std::string detail = errbuf[0] != 0 ? errbuf : curl_easy_strerror(code);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  // What stopped the transfer comes first. The status is the failure only when the transfer
  // itself went through: after a failed hop it is merely that of the last redirect.
  if (t.failure) return err_text(std::move(*t.failure));
  if (t.refused_for_status) return err_text(std::string(status_stem) + std::to_string(status));
  if (code == CURLE_UNSUPPORTED_PROTOCOL && !kPlainHttp) {
    // A redirect to another scheme: curl names the scheme only.
    return err_text("error sending request for url (" + request.url +
                    "): only https addresses are allowed, and a redirect left https (" + detail +
                    ")");
  }
  if (code != CURLE_OK) {
    return err_text("error sending request for url (" + request.url + "): " + detail);
  }
  if (!is_success(status)) {
    return err_text(std::string(status_stem) + std::to_string(status));
  }
  return {};
}

}  // namespace

Result<std::string> https_get_text(const HttpsRequest& request, size_t max_bytes) {
  std::string body;
  BodyPiece keep = [&body, max_bytes](std::string_view piece, std::optional<uint64_t>) -> Status {
    if (body.size() + piece.size() > max_bytes) {
      return err_text("the answer is larger than " + std::to_string(max_bytes) + " bytes");
    }
    body.append(piece);
    return {};
  };
  if (auto ok = perform(request, keep, "Request failed with status: "); !ok) {
    return Err{std::move(ok.error())};
  }
  return body;
}

Status https_download(const HttpsRequest& request, const BodyPiece& on_piece) {
  return perform(request, on_piece, "Download request failed with status: ");
}

}  // namespace nimbra
