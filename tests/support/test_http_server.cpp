#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>

namespace nimbra::test {

// ---- replies -----------------------------------------------------------------------------------

Reply Reply::ok(std::string body) {
  // Moves the body into a shared_ptr, so the copies of a Reply that a sequence hands out share one
  // body.
  return ok(std::make_shared<const std::string>(std::move(body)));
}

Reply Reply::ok(std::shared_ptr<const std::string> body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

Reply Reply::with_status(int status, std::string body) {
  Reply r = ok(std::move(body));
  r.status = status;
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::string Request::header(const std::string& lower_name) const {
  // Keys are lowercased by parse_head, so the name asked for must be lowercase too; a missing
  // header reads as empty.
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// ---- test certificates ---------------------------------------------------------------------

namespace {

[[noreturn]] void openssl_fail(const char* what) {
  char buf[256];
  // Takes OpenSSL's earliest queued error for the message.
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(std::string(what) + ": " + buf);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The issuer is passed so extensions such as the authority key identifier can be taken from it;
  // the self-signed CA passes itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) openssl_fail("X509 extension");
  // The certificate keeps its own copy, so this one is freed.
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& cn, long serial) {
  X509* cert = X509_new();
  // The value 2 means an X.509 v3 certificate, which the extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour before now, so a clock slightly behind still accepts it, until thirty days
  // on.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The data points into the BIO's buffer, so it is copied into a string before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

TestPki make_test_pki(const std::string& ca_name) {
  // Serials start at the current second times 1000, and each certificate takes the next one, so no
  // two made in this process share a serial; the atomic keeps that true across threads.
  static std::atomic<long> serial{static_cast<long>(time(nullptr)) * 1000};
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  if (!ca_key || !leaf_key) openssl_fail("EVP_EC_gen");

  X509* ca = new_cert(ca_key, ca_name, ++serial);
  // The CA's issuer is its own subject; it is self-signed with ca_key below.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // This identifier is what the leaf's authority key identifier, added with keyid:always, points
  // to.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  if (!X509_sign(ca, ca_key, EVP_sha256())) openssl_fail("sign CA");

  X509* leaf = new_cert(leaf_key, "127.0.0.1", ++serial);
  X509_set_issuer_name(leaf, X509_get_subject_name(ca));
  add_ext(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(leaf, ca, NID_ext_key_usage, "serverAuth");
  add_ext(leaf, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_ext(leaf, ca, NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, so a client trusting the CA's PEM accepts this certificate.
  if (!X509_sign(leaf, ca_key, EVP_sha256())) openssl_fail("sign server certificate");

  // Everything a test needs is turned into PEM text before the OpenSSL objects are freed.
  TestPki pki{cert_pem(ca), cert_pem(leaf), key_pem(leaf_key)};
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(ca_key);
  return pki;
}

// ---- the server ---------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Any other status gets this generic reason phrase; clients go by the number.
      return "Status";
  }
}

// Parses "bytes=N-" or "bytes=N-M" into [start, end) within `size`.
bool parse_range(const std::string& value, uint64_t size, uint64_t& start, uint64_t& end) {
  unsigned long long a = 0, b = 0;
  int consumed = 0;
  // %n records how far parsing got, just past the dash; e.g. "bytes=100-199" gives a=100 and
  // consumed=10.
  if (std::sscanf(value.c_str(), "bytes=%llu-%n", &a, &consumed) != 1 || consumed == 0) {
    return false;
  }
  start = a;
  end = size;
  if (value.size() > static_cast<size_t>(consumed) &&
      std::sscanf(value.c_str() + consumed, "%llu", &b) == 1) {
    // The header's end is inclusive and the result's end is not, hence b + 1, cut to the body's
    // size; e.g. "bytes=100-199" on a 150-byte body gives [100, 150). A start past the end is left
    // for send_reply, which answers 416.
    end = std::min<uint64_t>(size, b + 1);
  }
  return true;
}

struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;

  // Answers -1 for both end of stream and error, so callers treat either one as the connection's
  // end.
  long read_some(char* buf, size_t cap) {
    if (ssl) {
      int n = SSL_read(ssl, buf, static_cast<int>(cap));
      return n > 0 ? n : -1;
    }
    ssize_t n = ::recv(fd, buf, cap, 0);
    return n > 0 ? n : -1;
  }
  bool write_all(const char* data, size_t len) {
    while (len > 0) {
      if (ssl) {
        // SSL_write takes an int length, so the data goes out in pieces of at most 1 MiB.
        int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(len, 1 << 20)));
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
      } else {
        // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; the send fails instead.
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
      }
    }
    return true;
  }
  bool write_all(std::string_view s) { return write_all(s.data(), s.size()); }
};

}  // namespace

struct TestHttpServer::Impl {
  // A route answers from its replies in order, repeating the last one once all are used, unless a
  // handler is set, which then answers every request.
  struct Route {
    std::vector<Reply> replies;
    Handler handler;
    // How many requests have been answered from `replies`; it picks the next one.
    size_t served = 0;
  };

  int listen_fd = -1;
  SSL_CTX* ctx = nullptr;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::map<std::string, Route> routes;              // guarded by mutex
  std::map<std::string, std::vector<Request>> log;  // guarded by mutex
  size_t connections = 0;                           // guarded by mutex
  // Lets the destructor shut down every live connection, so workers blocked in a read or a write
  // return.
  std::set<int> open_fds;                           // guarded by mutex
  std::vector<std::thread> workers;                 // guarded by mutex
  bool stopping = false;                            // guarded by mutex
  std::chrono::milliseconds handshake_delay{0};     // guarded by mutex
  std::condition_variable stop_cv;                  // wakes stalls and drips when stopping

  // Each hold a stall has waited at, kept so that the destructor can wake it.
  std::vector<std::shared_ptr<Hold>> holds;  // guarded by mutex; woken when stopping

  // Waits at the reply's hold when it has one, else sleeps for its `stall_for`; false when the
  // server is stopping.
  bool stall(const Reply& reply) {
    if (!reply.hold) return pause_for(reply.stall_for);
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      // The hold is registered under the lock that also guards stopping, so either the destructor
      // finds it and wakes it, or this stall sees stopping and never waits.
      holds.push_back(reply.hold);
    }
    // Whether a release or a wake ended the wait, the answer is false once the server is stopping.
    return reply.hold->arrive_and_wait([this] { return is_stopping(); });
  }

  // Sleeps for `d`; false when the server is stopping.
  bool pause_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // A predicate wait returns true when stopping turned true, so the pause answers false then,
    // and true after the full sleep.
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }
  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  Reply reply_for(const Request& req) {
    // The query string is dropped, so "/file?x=1" is routed and logged as "/file".
    std::string path = req.target.substr(0, req.target.find('?'));
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Every request is logged, including one that meets no route.
      log[path].push_back(req);
      auto it = routes.find(path);
      if (it == routes.end()) return Reply::with_status(404, "not found");
      Route& route = it->second;
      if (!route.handler) {
        // Past the end of the sequence the last reply repeats; e.g. with replies A and B, requests
        // get A, B, B, B. The list is never empty, since set_sequence refuses that.
        size_t i = std::min(route.served, route.replies.size() - 1);
        ++route.served;
        return route.replies[i];
      }
      handler = route.handler;
    }
    // The handler runs outside the lock, so it may take time, or call the server, without holding
    // up other connections.
    return handler(req);
  }

  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) {
        // Those errors leave the listening socket usable; any other, such as after the
        // destructor's shutdown, ends the loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex);
      // Checked under the lock that guards workers, so no worker is added once the destructor has
      // set stopping.
      if (stopping) {
        ::close(fd);
        return;
      }
      // Counts every accepted connection and never goes down, so a test can tell whether a client
      // reused one.
      ++connections;
      open_fds.insert(fd);
      workers.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  void serve_connection(int fd) {
    Connection conn{fd, nullptr};
    if (ctx) {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex);
        delay = handshake_delay;
      }
      // The delay comes before the TLS handshake, with the client already connected; a stop during
      // it closes the connection.
      if (delay.count() > 0 && !pause_for(delay)) return close_connection(conn);
      conn.ssl = SSL_new(ctx);
      SSL_set_fd(conn.ssl, fd);
      // A failed handshake, such as a client refusing the certificate or the versions, closes the
      // connection without serving it.
      if (SSL_accept(conn.ssl) != 1) {
        close_connection(conn);
        return;
      }
    }
    std::string buffer;
    char chunk[16384];
    for (;;) {
      size_t head_end;
      // The head ends at the first blank line; anything after it stays in `buffer` and is read as
      // the start of the next request's head.
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // A head that grows past 1 MiB without its end closes the connection.
        if (buffer.size() > (1 << 20)) return close_connection(conn);
        long n = conn.read_some(chunk, sizeof chunk);
        if (n <= 0) return close_connection(conn);
        buffer.append(chunk, static_cast<size_t>(n));
      }
      // Only the head is handed on; the four bytes of its blank line are dropped just after.
      Request req = parse_head(buffer.substr(0, head_end));
      buffer.erase(0, head_end + 4);
      bool client_close = strcasecmp(req.header("connection").c_str(), "close") == 0;
      Reply reply = reply_for(req);
      // The connection stays open for another request only when the reply allowed keep-alive and
      // the client did not ask to close.
      if (!send_reply(conn, req, reply) || client_close) return close_connection(conn);
    }
  }

  void close_connection(Connection& conn) {
    if (conn.ssl) {
      SSL_shutdown(conn.ssl);
      SSL_free(conn.ssl);
    }
    std::lock_guard lock(mutex);
    // The descriptor leaves open_fds under the lock before it is closed, so the destructor never
    // shuts down a number that has been closed and reused.
    open_fds.erase(conn.fd);
    ::close(conn.fd);
  }

  static Request parse_head(const std::string& head) {
    Request req;
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    // The target is the text between the first two spaces; e.g. "GET /a?b HTTP/1.1" gives method
    // "GET" and target "/a?b".
    if (sp1 != std::string::npos) req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Names are lowercased, and a repeated header keeps its last value.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Leading spaces and tabs of the value are skipped; trailing ones stay.
        size_t v = line.find_first_not_of(" \t", colon + 1);
        req.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = end + 2;
    }
    return req;
  }

  // Answers one request; false when the connection must close afterwards.
  bool send_reply(Connection& conn, const Request& req, const Reply& reply) {
    // A raw reply is written exactly as given, with no head of the server's own, and the
    // connection always closes after its stall_for pause.
    if (reply.raw) {
      if (reply.drip.count() == 0) {
        if (!conn.write_all(*reply.raw)) return false;
      } else {
        for (char c : *reply.raw) {
          // Dripping sends one byte, then pauses, so a stop during any pause ends the reply.
          if (!conn.write_all(&c, 1) || !pause_for(reply.drip)) return false;
        }
      }
      pause_for(reply.stall_for);
      return false;
    }
    if (reply.endless_head) {
      // Sends 110-byte header lines without ever the blank line, until the server stops or a write
      // fails, so the head never completes.
      std::string line = "X-More: " + std::string(100, 'm') + "\r\n";
      if (!conn.write_all(std::string("HTTP/1.1 200 OK\r\n"))) return false;
      while (!is_stopping()) {
        if (!conn.write_all(line)) return false;
      }
      return false;
    }
    const std::string& body = *reply.body;
    int status = reply.status;
    uint64_t start = 0, end = body.size();
    std::string content_range;
    std::string range = req.header("range");
    // Ranges apply only to a 200 reply with honour_range set; a header that does not parse is
    // ignored and the whole body sent.
    if (status == 200 && reply.honour_range && !range.empty() &&
        parse_range(range, body.size(), start, end)) {
      if (start >= body.size()) {
        status = 416;
        start = end = 0;
        content_range = "bytes */" + std::to_string(body.size());
      } else {
        // e.g. "bytes=10-" on a 100-byte body answers 206 with "bytes 10-99/100".
        status = 206;
        content_range = "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
                        std::to_string(body.size());
      }
    }
    // For HEAD the head still announces the length that a GET would get; only the body is left
    // out.
    bool no_body = status == 204 || status == 304 || status / 100 == 1 || req.method == "HEAD";
    // Only a reply framed by its true length and sent whole leaves the connection open; a false
    // announced length, a drop, an endless body, chunked or until-close framing all close it
    // afterwards.
    bool keep_alive = reply.framing == Reply::Framing::Length && !reply.announced_length &&
                      reply.drop_after == UINT64_MAX && !reply.endless;

    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (!content_range.empty()) head += "Content-Range: " + content_range + "\r\n";
    switch (reply.framing) {
      case Reply::Framing::Length:
        // An endless body has no length to announce.
        if (!reply.endless) {
          // announced_length lets a reply claim a length other than what it sends; e.g. announcing
          // 1000 while 100 bytes follow.
          head +=
              "Content-Length: " + std::to_string(reply.announced_length.value_or(end - start)) +
              "\r\n";
        }
        break;
      case Reply::Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      // The body ends when the connection closes, so no length is given.
      case Reply::Framing::UntilClose:
        break;
    }
    if (!keep_alive) head += "Connection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // header_padding adds one header of that many bytes, so a test can make the head as long as it
    // needs.
    if (reply.header_padding)
      head += "X-Padding: " + std::string(reply.header_padding, 'p') + "\r\n";
    head += "\r\n";
    if (!conn.write_all(head)) return false;
    if (no_body) return keep_alive;

    bool chunked = reply.framing == Reply::Framing::Chunked;
    auto send_piece = [&](const char* data, size_t len) {
      if (!chunked) return conn.write_all(data, len);
      char size_line[32];
      // Each chunk is its size in hexadecimal, CRLF, the data, CRLF; e.g. a 256 KiB piece starts
      // with "40000\r\n".
      int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", len);
      return conn.write_all(size_line, static_cast<size_t>(n)) && conn.write_all(data, len) &&
             conn.write_all("\r\n", 2);
    };

    if (reply.endless) {
      // Sends 64 KiB of zero bytes at a time, or one byte per drip, until the server stops or a
      // write fails.
      std::string zeros(64 * 1024, '\0');
      while (!is_stopping()) {
        if (reply.drip.count() > 0) {
          if (!send_piece(zeros.data(), 1) || !pause_for(reply.drip)) return false;
        } else if (!send_piece(zeros.data(), zeros.size())) {
          return false;
        }
      }
      return false;
    }

    uint64_t sent = 0, total = end - start;
    bool stalled = false;
    while (sent < total) {
      // drop_after and stall_after are byte offsets within the range being sent, and UINT64_MAX
      // means never.
      if (sent >= reply.drop_after) return false;
      if (!stalled && sent >= reply.stall_after) {
        stalled = true;
        if (!stall(reply)) return false;
      }
      // Pieces are 256 KiB, or one byte when dripping, cut short so none crosses the drop or stall
      // offset; e.g. stall_after 1000 sends bytes 0 to 999, stalls, then goes on from byte 1000.
      uint64_t piece = reply.drip.count() > 0 ? 1 : 256 * 1024;
      piece = std::min(piece, total - sent);
      if (reply.drop_after > sent) piece = std::min(piece, reply.drop_after - sent);
      if (!stalled && reply.stall_after > sent) piece = std::min(piece, reply.stall_after - sent);
      if (!send_piece(body.data() + start + sent, piece)) return false;
      sent += piece;
      // No pause follows the last byte.
      if (reply.drip.count() > 0 && sent < total && !pause_for(reply.drip)) return false;
    }
    // An offset equal to the length sent is never met inside the loop, so it is met here, before
    // the chunked end mark; e.g. drop_after 100 on a 100-byte body sends it all, then closes.
    if (sent >= reply.drop_after && reply.drop_after != UINT64_MAX) return false;
    if (!stalled && sent >= reply.stall_after && reply.stall_after != UINT64_MAX) {
      if (!stall(reply)) return false;
    }
    // The zero-size chunk ends a chunked body.
    if (chunked && !conn.write_all("0\r\n\r\n", 5)) return false;
    return keep_alive;
  }
};

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
  // A client that goes away mid-body must not kill the test process.
  signal(SIGPIPE, SIG_IGN);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, read back by getsockname below.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  impl_->listen_fd = fd;
  // The acceptor captures `this`, so the server must stay where it was built while it runs.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

TestHttpServer::TestHttpServer(const TestPki& tls) : TestHttpServer() {
  tls_ = true;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // A length of -1 reads the PEM text up to its terminating NUL.
  BIO* cert_bio = BIO_new_mem_buf(tls.server_cert_pem.data(), -1);
  BIO* key_bio = BIO_new_mem_buf(tls.server_key_pem.data(), -1);
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    openssl_fail("test server certificate");
  }
  // The context took its own references to the certificate and key, so these are freed here.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  std::lock_guard lock(impl_->mutex);  // no connection is served before the context is set
  impl_->ctx = ctx;
}

void TestHttpServer::set_handshake_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->handshake_delay = delay;
}

void TestHttpServer::set_tls_versions(int min_version, int max_version) {
  std::lock_guard lock(impl_->mutex);
  // Changes the shared context, so it affects handshakes that begin after the call; it is meant
  // for a TLS server, whose ctx is set.
  SSL_CTX_set_min_proto_version(impl_->ctx, min_version);
  SSL_CTX_set_max_proto_version(impl_->ctx, max_version);
}

bool Hold::wait_reached(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Answers whether `count` arrivals have come within `limit`; e.g. wait_reached(2) returns true
  // once two replies stall here.
  return changed_.wait_for(lock, limit, [&] { return reached_ >= count; });
}

size_t Hold::reached() const {
  std::lock_guard lock(mutex_);
  return reached_;
}

void Hold::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool Hold::arrive_and_wait(const std::function<bool()>& stopping) {
  std::unique_lock lock(mutex_);
  // The arrival is counted and announced before waiting, so a test sees the stall begin.
  ++reached_;
  changed_.notify_all();
  // released_ and woken_ stay set, so later arrivals pass straight through.
  changed_.wait(lock, [&] { return released_ || woken_; });
  lock.unlock();
  // Asked after unlocking the hold, since the callback takes the server's mutex.
  return !stopping();
}

// Ends every wait like release(), for the destructor; the arrivals then answer false because the
// server is stopping.
void Hold::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

TestHttpServer::~TestHttpServer() {
  std::vector<std::shared_ptr<Hold>> holds;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the lock, so a stall either registered its hold before the swap below and is
    // woken, or sees stopping and never waits.
    impl_->stopping = true;
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
    // Shutdown rather than close: the workers still own these descriptors and close them, leaving
    // open_fds themselves.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    holds.swap(impl_->holds);
  }
  impl_->stop_cv.notify_all();
  for (const auto& hold : holds) hold->wake();
  // The acceptor is joined before the workers are taken, so no worker is added after the swap.
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.join();
  ::close(impl_->listen_fd);
  // The listening socket and the TLS context go only after every thread that used them has been
  // joined.
  if (impl_->ctx) SSL_CTX_free(impl_->ctx);
}

std::string TestHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestHttpServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

void TestHttpServer::set(const std::string& path, Reply reply) {
  set_sequence(path, {std::move(reply)});
}

void TestHttpServer::set_sequence(const std::string& path, std::vector<Reply> replies) {
  // An empty sequence would leave reply_for with no reply to pick.
  if (replies.empty()) throw std::invalid_argument("set_sequence needs at least one reply");
  std::lock_guard lock(impl_->mutex);
  // Replacing a route starts its sequence again from the first reply; the request log stays.
  impl_->routes[path] = Impl::Route{std::move(replies), nullptr, 0};
}

void TestHttpServer::set_handler(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = Impl::Route{{}, std::move(handler), 0};
}

size_t TestHttpServer::request_count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->log.find(path);
  return it == impl_->log.end() ? 0 : it->second.size();
}

std::vector<std::string> TestHttpServer::ranges(const std::string& path) const {
  std::vector<std::string> out;
  // One entry per request, empty for a request without a Range header.
  for (const Request& r : requests(path)) out.push_back(r.header("range"));
  return out;
}

std::vector<Request> TestHttpServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->log.find(path);
  return it == impl_->log.end() ? std::vector<Request>{} : it->second;
}

size_t TestHttpServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace nimbra::test
