// The patcher's blocking HTTP/1.1 client (the "agent") and its one request, a GET with an
// optional resume offset.
//
// An Agent is a cheap, copyable handle; copies share one pool of transfers, each of which keeps
// its kept-alive connection between requests, so up to 32 download workers can use one agent at
// once. Settings: User-Agent "NIMBRA-Launcher/<version>", connect time-out 15 s (name lookup,
// connection and TLS handshake), then 30 s without a byte arriving fails the read ("timed out
// reading response"), no overall deadline, at most 5 redirects,
// no proxy (the proxy variables of the environment are not read), TLS 1.2/1.3 verified only
// against the built-in root list, no decompression (no Accept-Encoding is sent).
//
// Bodies are streamed: the transfer runs on the thread that reads the body, and at most a few
// hundred KiB of a body are held in memory however large it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/result.h"
#include "updater/update_error.h"

namespace nimbra {

namespace http_detail {
struct AgentCore;
struct Transfer;
}  // namespace http_detail

// What a read waits at most for the next bytes, what name lookup, connection and TLS handshake
// may take together, and the test-only knob of an agent. The defaults are the launcher's.
struct AgentOptions {
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds connect_timeout{15'000};
  // Test only: a PEM root that the agent trusts in addition to the built-in list.
  std::string test_extra_root_pem;
};

class Agent {
 public:
  // Thread-safe: any number of threads may call http_get on copies of one agent at once.
  Agent(const Agent&) = default;
  Agent& operator=(const Agent&) = default;

 private:
  explicit Agent(std::shared_ptr<http_detail::AgentCore> core) : core_(std::move(core)) {}
  std::shared_ptr<http_detail::AgentCore> core_;

  friend Agent make_agent(Env& env, AgentOptions options);
  friend void close_idle_connections(const Agent& agent);
  friend class HttpGet;
};

// A new agent; with default options, the launcher's. Its read time-out counts on `env`'s clock;
// `env` outlives the agent and every reader it hands out.
Agent make_agent(Env& env, AgentOptions options = {});
// Ends the agent's kept-alive connections that no request is using, and frees their transfers
// (each holds a 256 KiB receive buffer). The next request connects again.
void close_idle_connections(const Agent& agent);

// The body of one answer, read on the calling thread. Not thread-safe; movable. Dropping a reader
// before the end closes its connection; reading to the end keeps the connection for reuse.
class BodyReader {
 public:
  BodyReader(BodyReader&&) noexcept;
  BodyReader& operator=(BodyReader&&) = delete;
  ~BodyReader();

  // Reads at most `capacity` bytes into `buffer`; 0 means the body has ended. Waits at most the
  // agent's read time-out for bytes to arrive. Errors: "timed out reading response",
  // "response body closed before all bytes were read" (the connection closed before the
  // announced Content-Length), or the client's text for a malformed body. After an error every
  // further read answers the same error.
  Result<size_t, std::string> read(char* buffer, size_t capacity);

  // The answer's status and, when the server announced one, its Content-Length.
  long status() const;
  std::optional<uint64_t> content_length() const;

 private:
  friend class HttpGet;
  BodyReader(std::shared_ptr<http_detail::AgentCore> core,
             std::unique_ptr<http_detail::Transfer> t);
  std::shared_ptr<http_detail::AgentCore> core_;  // declared first: the transfer goes back to it
  std::unique_ptr<http_detail::Transfer> t_;
};

struct HttpResponse {
  BodyReader body;
  // True when the body starts at the requested offset: offset 0, or a 206 answer. A server that
  // ignored the Range header (200) sends the object from byte 0.
  bool starts_at_offset;
};

// GET `url`; a non-zero `offset` asks for "Range: bytes=<offset>-". Errors: MissingOnServer(url)
// for 404; Download("HTTP <status> for <url>") for any other status of 400 or more; Download with
// "<url at which it failed>: <kind>: <message>" for a transport failure, the kind one of "Bad
// URL", "Unknown Scheme", "Dns Failed", "Connection Failed", "Too Many Redirects", "Bad Status",
// "Bad Header", "Network Error". Any other status (3xx not followed included) is a success.
Result<HttpResponse, UpdateError> http_get(const Agent& agent, std::string_view url,
                                           uint64_t offset);

}  // namespace nimbra
