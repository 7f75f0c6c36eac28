// A scripted HTTP/1.1 server on 127.0.0.1 for tests: real sockets, an ephemeral port, one thread
// per connection, keep-alive, optional TLS. Each path is given a Reply (or a sequence of them, or
// a handler); unknown paths answer 404. Replies can misbehave on purpose: ignore Range, promise
// more or fewer bytes than they send, stall, drip, never end, drop the connection mid-body, send
// huge headers or raw garbage.
//
//   TestHttpServer server;
//   server.set("/dev/manifest-linux.json", Reply::ok(R"({"version":"1","files":[]})"));
//   server.set_sequence("/objects/ab", {Reply::status(503), Reply::ok(bytes)});
//   auto url = server.url("/objects/ab");        // "http://127.0.0.1:<port>/objects/ab"
//   ... server.request_count("/objects/ab"), server.ranges("/objects/ab") ...
//
// Thread-safe: scripting and the counters may be used while requests are being served. The
// destructor stops every stall and drip at once, closes all connections and joins the threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbra::test {

// A point in a reply where the server waits for the test instead of for a time: the test learns
// when a reply got there (`wait_reached`) and lets every reply held there go on (`release`). A
// server that stops releases its holds, so a test that ends early never hangs. One hold may be
// shared by several replies; each arrival counts.
class Hold {
 public:
  // Waits until replies have arrived here `count` times in all; false when `limit` passed first
  // (a broken test, reported by the caller, rather than a hang).
  bool wait_reached(size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30));
  size_t reached() const;
  void release();

  // The server's side: counts the arrival, then waits for `release`. False when the server stopped.
  bool arrive_and_wait(const std::function<bool()>& stopping);
  void wake();  // the server is stopping

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t reached_ = 0;     // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
  bool woken_ = false;     // guarded by mutex_
};

struct Reply {
  int status = 200;
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  // With status 200, a request "Range: bytes=N-" (or N-M) gets 206 and Content-Range.
  bool honour_range = true;
  enum class Framing { Length, Chunked, UntilClose } framing = Framing::Length;
  // Content-Length to announce instead of the true one (a short or an overlong body). The
  // connection is closed after the body when this is set.
  std::optional<uint64_t> announced_length;
  std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
  // After this many body bytes, send nothing for `stall_for`, then go on; with `hold` set, send
  // nothing until the test releases the hold instead.
  uint64_t stall_after = UINT64_MAX;
  std::chrono::milliseconds stall_for{0};
  std::shared_ptr<Hold> hold;
  // After this many body bytes, close the connection.
  uint64_t drop_after = UINT64_MAX;
  // Send the body one byte per interval.
  std::chrono::milliseconds drip{0};
  // Never end the body (UntilClose framing, zero bytes, until the client goes away).
  bool endless = false;
  // Adds one header "X-Padding" of this many bytes.
  size_t header_padding = 0;
  // When set, these bytes are sent as the whole answer (one byte per `drip` interval when that
  // is set), then the connection is closed, after `stall_for` when that is set.
  std::optional<std::string> raw;
  // Sends the status line and then header lines without end, until the client goes away.
  bool endless_head = false;

  static Reply ok(std::string body);
  static Reply ok(std::shared_ptr<const std::string> body);
  static Reply with_status(int status, std::string body = {});
  static Reply redirect(int status, std::string location);
};

struct Request {
  std::string method;
  std::string target;                          // as sent, query included
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string& lower_name) const;
};

// A throwaway certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, made with OpenSSL at test time.
struct TestPki {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};
TestPki make_test_pki(const std::string& ca_name = "NIMBRA Test Root");

class TestHttpServer {
 public:
  using Handler = std::function<Reply(const Request&)>;

  TestHttpServer();                             // plain HTTP
  explicit TestHttpServer(const TestPki& tls);  // HTTPS with the PKI's server certificate
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https in TLS mode), without a trailing '/'.
  std::string base_url() const;
  // base_url() + path; `path` starts with '/'.
  std::string url(std::string_view path) const;

  // Routes match the request path without its query.
  void set(const std::string& path, Reply reply);
  // The n-th request of the path gets the n-th reply; the last one repeats.
  void set_sequence(const std::string& path, std::vector<Reply> replies);
  void set_handler(const std::string& path, Handler handler);
  // TLS mode: each new connection waits this long before the server's side of the handshake.
  void set_handshake_delay(std::chrono::milliseconds delay);
  // TLS mode: the protocol versions the server offers (TLS1_2_VERSION, TLS1_3_VERSION...).
  void set_tls_versions(int min_version, int max_version);

  size_t request_count(const std::string& path) const;
  // The Range header of each request of the path in order ("" when there was none).
  std::vector<std::string> ranges(const std::string& path) const;
  std::vector<Request> requests(const std::string& path) const;
  // Connections accepted so far (keep-alive reuse shows as fewer connections than requests).
  size_t connection_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace nimbra::test
