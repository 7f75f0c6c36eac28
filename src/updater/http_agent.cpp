#include "updater/http_agent.h"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "updater/root_certificates.h"

#ifndef NIMBRA_VERSION
#error "NIMBRA_VERSION must name the launcher's version"
#endif

namespace nimbra {

namespace http_detail {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 5;
// libcurl's receive buffer: one write callback delivers at most this much.
constexpr long kReceiveBuffer = 256 * 1024;
// Bytes delivered beyond what the reader asked for are kept up to this much; past it the
// transfer is paused until the reader catches up, so memory per transfer stays bounded.
constexpr size_t kPendingLimit = 256 * 1024;
// Idle transfers (each keeping at most one connection) kept by one agent.
constexpr size_t kMaxIdleTransfers = 64;

// After this long without a callback, the sockets are asked whether bytes arrived (a head
// line still incomplete). Bounds how late a read time-out can start counting.
constexpr auto kQuietBeforeSocketLook = std::chrono::milliseconds(100);

constexpr char kTimedOut[] = "timed out reading response";
constexpr char kClosedEarly[] = "response body closed before all bytes were read";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// DNS answers and TLS sessions are shared by all transfers of an agent; connections are not
// (libcurl does not support sharing a connection cache between concurrent threads), so each
// transfer keeps its own kept-alive connection and the pool of transfers is the connection pool.
struct Share {
  CURLSH* sh = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() {
    sh = curl_share_init();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(sh); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks[data].unlock();
  }
};

struct AgentCore {
  Env* env = nullptr;  // the clock of the read time-out
  std::string user_agent;
  std::chrono::milliseconds read_timeout;
  std::chrono::milliseconds connect_timeout;
  // The roots that every connection trusts: the process-wide store of the built-in list, or a
  // test agent's own store with its extra root. Held with a reference of the agent's own.
  X509_STORE* roots = nullptr;
  Share share;

  AgentCore() = default;
  ~AgentCore() { X509_STORE_free(roots); }
  AgentCore(const AgentCore&) = delete;
  AgentCore& operator=(const AgentCore&) = delete;

  std::mutex pool_mutex;
  std::vector<std::unique_ptr<Transfer>> idle;  // guarded by pool_mutex

  std::unique_ptr<Transfer> take();
  void give_back(std::unique_ptr<Transfer> t);
};

// One request at a time: an easy handle driven by its own multi handle on the reading thread.
struct Transfer {
  AgentCore* core;  // outlives the transfer: the reader or the pool holds the agent
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Per request.
  std::string url;
  Clock::time_point last_activity;
  bool headers_done = false;
  bool head_has_location = false;  // of the head being read
  // The next header line is a head's status line: true at the start and after the blank line
  // that ends an interim or redirect head. A later line that begins with "HTTP/" is a header.
  bool head_starts = true;
  // Set once the connection stands and the request goes out, cleared when a new connection is
  // opened: before that, name lookup, connect and TLS handshake are bounded by the connect
  // time-out, not the read time-out.
  bool connected = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool timed_out = false;
  bool paused = false;
  char* target = nullptr;  // the reader's buffer while it waits
  size_t target_capacity = 0;
  size_t target_filled = 0;
  std::string pending;  // delivered but not yet read
  size_t pending_pos = 0;

  // The sockets libcurl has open for this transfer, and the bytes they had received when last
  // looked at. libcurl reports a head only line by line, so a head that arrives slowly would
  // otherwise look silent although bytes keep coming.
  std::vector<curl_socket_t> sockets;
  uint64_t socket_bytes = 0;

  explicit Transfer(AgentCore* c) : core(c) {
    multi = curl_multi_init();
    // One idle connection per transfer; the pool bounds the total.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    make_easy();
  }
  ~Transfer() {
    drop_easy();
    curl_multi_cleanup(multi);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void make_easy() {
    easy = curl_easy_init();
    CURL* e = easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, core->share.sh);
    curl_easy_setopt(e, CURLOPT_USERAGENT, core->user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(core->connect_timeout.count()));
    // An empty proxy disables proxies and the reading of the proxy variables.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // No file or folder of roots: libcurl's compiled-in defaults are cleared, and each new TLS
    // context gets the agent's parsed store instead (on_ssl_context).
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_context);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, core);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_request);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket_open);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::on_socket_close);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  }

  // Every new TLS connection: trust exactly the agent's roots. The store is shared by reference,
  // so the roots are parsed once, not once per connection.
  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* core_ptr) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx),
                            static_cast<AgentCore*>(core_ptr)->roots);
    return CURLE_OK;
  }

  // Called once a connection is ready for a request (new or reused, each redirect too).
  static int on_request(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->connected = true;
    self->last_activity = self->core->env->now();
    return CURL_PREREQFUNC_OK;
  }

  static int on_socket_open(void* self_ptr, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
      auto* self = static_cast<Transfer*>(self_ptr);
      self->sockets.push_back(fd);
      // A new connection, also one that a redirect to another host opens after earlier hops
      // stood: until its request goes out it is bound by the connect time-out alone.
      self->connected = false;
    }
    return CURL_SOCKOPT_OK;
  }

  static int on_socket_close(void* self_ptr, curl_socket_t fd) {
    auto& open = static_cast<Transfer*>(self_ptr)->sockets;
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
    return ::close(fd);
  }

  // True when the open sockets have received bytes since the last look. A socket whose count
  // the kernel cannot give counts as 0, which only loses this refinement.
  bool sockets_received() {
    uint64_t total = 0;
    for (curl_socket_t fd : sockets) {
      tcp_info info{};
      socklen_t len = sizeof info;
      if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
          len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        total += info.tcpi_bytes_received;
      }
    }
    bool changed = total != socket_bytes;
    socket_bytes = total;
    return changed;
  }

  void drop_easy() {
    if (!easy) return;
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    easy = nullptr;
  }

  bool start(std::string_view u, uint64_t offset) {
    if (!easy) make_easy();
    url.assign(u);
    last_activity = core->env->now();
    headers_done = head_has_location = connected = done = timed_out = paused = false;
    head_starts = true;
    result = CURLE_OK;
    target = nullptr;
    target_capacity = target_filled = 0;
    pending.clear();
    pending_pos = 0;
    errbuf[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    std::string range;
    if (offset != 0) range = std::to_string(offset) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, offset != 0 ? range.c_str() : nullptr);
    return curl_multi_add_handle(multi, easy) == CURLM_OK;
  }

  // Ends the request. A transfer that did not complete cleanly loses its easy handle (and with
  // it the connection, whose state is unknown).
  void finish() {
    if (!easy) return;
    if (done && result == CURLE_OK && !paused) {
      curl_multi_remove_handle(multi, easy);
    } else {
      drop_easy();
    }
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t len = size * n;
    self->last_activity = self->core->env->now();
    if (self->headers_done) return len;  // trailers
    std::string_view line(data, len);
    const bool is_status_line = std::exchange(self->head_starts, false);
    if (is_status_line) {
      self->head_has_location = false;
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0 &&
               line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos) {
      self->head_has_location = true;
    } else if (line == "\r\n" || line == "\n") {
      self->head_starts = true;
      long status = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
      // 1xx heads and the heads of redirects, which libcurl follows, are not the answer.
      if (status >= 200 && !(status / 100 == 3 && self->head_has_location)) {
        self->headers_done = true;
      }
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t len = size * n;
    self->last_activity = self->core->env->now();
    self->headers_done = true;
    size_t room = self->target_capacity - self->target_filled;
    // Refuse the whole piece (libcurl keeps it) rather than split it, or it would come again.
    if (room == 0 && self->pending.size() - self->pending_pos >= kPendingLimit) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    size_t to_target = std::min(room, len);
    if (to_target) {
      std::memcpy(self->target + self->target_filled, data, to_target);
      self->target_filled += to_target;
    }
    if (to_target < len) {
      if (self->pending_pos == self->pending.size()) {
        self->pending.clear();
        self->pending_pos = 0;
      }
      self->pending.append(data + to_target, len - to_target);
    }
    return len;
  }

  // Drives the transfer until `ready()` or the end of the transfer. False when no bytes arrived
  // for the read time-out.
  template <class Ready>
  bool pump(Ready ready) {
    last_activity = core->env->now();
    for (;;) {
      if (ready() || done) return true;
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) return true;
      auto now = core->env->now();
      if (now - last_activity >= kQuietBeforeSocketLook && sockets_received()) {
        last_activity = now;
      }
      auto idle = now - last_activity;
      if (connected && idle >= core->read_timeout) {
        timed_out = true;
        return false;
      }
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(core->read_timeout - idle);
      // libcurl shortens the wait itself when its own timers (the connect time-out) are due.
      int wait_ms =
          connected ? static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 1, 1000)) : 1000;
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }

  std::string effective_url() const {
    char* u = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &u);
    return u && *u ? std::string(u) : url;
  }

  std::string curl_message(CURLcode code) const {
    if (errbuf[0]) return errbuf;
    if (code == CURLE_OUT_OF_MEMORY && !headers_done) return "response header too large";
    return curl_easy_strerror(code);
  }

  // The text of a failure while the body is read.
  std::string read_error() const {
    if (timed_out) return kTimedOut;
    if (result == CURLE_PARTIAL_FILE) return kClosedEarly;
    return curl_message(result);
  }
};

std::unique_ptr<Transfer> AgentCore::take() {
  {
    std::lock_guard lock(pool_mutex);
    if (!idle.empty()) {
      auto t = std::move(idle.back());
      idle.pop_back();
      return t;
    }
  }
  return nullptr;
}

void AgentCore::give_back(std::unique_ptr<Transfer> t) {
  t->finish();
  std::lock_guard lock(pool_mutex);
  if (idle.size() < kMaxIdleTransfers) idle.push_back(std::move(t));
}

// The kind of a transport failure, in the words the patcher's texts use.
const char* failure_kind(CURLcode code, std::string_view message) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return "Bad URL";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // libcurl also reports a status line it cannot read (no version, HTTP/0.9, an unknown
      // version) under this code; only a URL's scheme is "Unknown Scheme".
      return message.find("HTTP") != std::string_view::npos ? "Bad Status" : "Unknown Scheme";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Dns Failed";
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // only the connect time-out is set
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return "Connection Failed";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Too Many Redirects";
    case CURLE_WEIRD_SERVER_REPLY:
      // The status line's faults name its version or code; everything else is a header line
      // ("Header without colon", "Invalid Content-Length: value").
      return message.find("HTTP version") != std::string_view::npos ||
                     message.find("response code") != std::string_view::npos ||
                     message.find("HTTP/") != std::string_view::npos
                 ? "Bad Status"
                 : "Bad Header";
    case CURLE_OUT_OF_MEMORY:
      // What libcurl answers for a header line beyond its limit; nothing here allocates more.
      return "Bad Header";
    case CURLE_RECV_ERROR:
      // libcurl's limit on the whole head ("Too large response headers") comes as a receive
      // error; it is the head that is wrong, not the network.
      return message.find("response headers") != std::string_view::npos ? "Bad Header"
                                                                        : "Network Error";
    default:
      return "Network Error";
  }
}

// A certificate store holding every certificate of a PEM text.
X509_STORE* roots_store(std::string_view pem) {
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  // The end of the text reads as a failed read; nothing of it must linger for later callers.
  ERR_clear_error();
  return store;
}

// The TLS trust of every agent, built on first use and kept for the life of the process.
X509_STORE* builtin_roots() {
  static X509_STORE* const store = roots_store(kBuiltinRootsPem);
  return store;
}

std::shared_ptr<AgentCore> new_core(Env& env, AgentOptions options) {
  global_init();
  auto core = std::make_shared<AgentCore>();
  core->env = &env;
  core->user_agent = std::string("NIMBRA-Launcher/") + NIMBRA_VERSION;
  core->read_timeout = options.read_timeout;
  core->connect_timeout = options.connect_timeout;
  if (options.test_extra_root_pem.empty()) {
    core->roots = builtin_roots();
    X509_STORE_up_ref(core->roots);
  } else {
    core->roots = roots_store(std::string(kBuiltinRootsPem) + "\n" + options.test_extra_root_pem);
  }
  return core;
}

}  // namespace http_detail

using http_detail::Transfer;

Agent make_agent(Env& env, AgentOptions options) {
  return Agent(http_detail::new_core(env, std::move(options)));
}

void close_idle_connections(const Agent& agent) {
  std::vector<std::unique_ptr<http_detail::Transfer>> idle;
  {
    std::lock_guard lock(agent.core_->pool_mutex);
    idle.swap(agent.core_->idle);
  }
  // Destroyed here, outside the lock.
}

BodyReader::BodyReader(std::shared_ptr<http_detail::AgentCore> core, std::unique_ptr<Transfer> t)
    : core_(std::move(core)), t_(std::move(t)) {}
BodyReader::BodyReader(BodyReader&&) noexcept = default;

BodyReader::~BodyReader() {
  if (t_) core_->give_back(std::move(t_));
}

Result<size_t, std::string> BodyReader::read(char* buffer, size_t capacity) {
  Transfer& t = *t_;
  if (capacity == 0) return size_t{0};
  if (t.pending_pos < t.pending.size()) {
    size_t n = std::min(capacity, t.pending.size() - t.pending_pos);
    std::memcpy(buffer, t.pending.data() + t.pending_pos, n);
    t.pending_pos += n;
    return n;
  }
  if (t.timed_out || (t.done && t.result != CURLE_OK)) return Err{t.read_error()};
  if (t.done) return size_t{0};

  t.target = buffer;
  t.target_capacity = capacity;
  t.target_filled = 0;
  if (t.paused) {
    t.paused = false;
    // May deliver the held-back piece at once, into the reader's buffer.
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }
  bool ok = t.pump([&] { return t.target_filled > 0; });
  size_t got = t.target_filled;
  t.target = nullptr;
  t.target_capacity = t.target_filled = 0;
  if (got > 0) return got;
  if (!ok || t.result != CURLE_OK) return Err{t.read_error()};
  return size_t{0};
}

long BodyReader::status() const {
  long status = 0;
  curl_easy_getinfo(t_->easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<uint64_t> BodyReader::content_length() const {
  curl_off_t length = -1;
  curl_easy_getinfo(t_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return std::nullopt;
  return static_cast<uint64_t>(length);
}

class HttpGet {
 public:
  static Result<HttpResponse, UpdateError> run(const Agent& agent, std::string_view url,
                                               uint64_t offset) {
    auto t = agent.core_->take();
    if (!t) t = std::make_unique<Transfer>(agent.core_.get());
    if (!t->start(url, offset)) {
      agent.core_->give_back(std::move(t));
      return Err{UpdateError::download(std::string(url) + ": Network Error")};
    }
    BodyReader reader(agent.core_, std::move(t));
    Transfer& tr = *reader.t_;
    bool ok = tr.pump([&] { return tr.headers_done; });
    if (!ok) {
      return Err{
          UpdateError::download(tr.effective_url() + ": Network Error: " + http_detail::kTimedOut)};
    }
    if (tr.done && tr.result != CURLE_OK && !tr.headers_done) {
      std::string message = tr.curl_message(tr.result);
      return Err{UpdateError::download(tr.effective_url() + ": " +
                                       http_detail::failure_kind(tr.result, message) + ": " +
                                       message)};
    }
    long status = reader.status();
    if (status == 404) return Err{UpdateError::missing_on_server(std::string(url))};
    if (status >= 400) {
      return Err{
          UpdateError::download("HTTP " + std::to_string(status) + " for " + std::string(url))};
    }
    bool starts_at_offset = offset == 0 || status == 206;
    return HttpResponse{std::move(reader), starts_at_offset};
  }
};

Result<HttpResponse, UpdateError> http_get(const Agent& agent, std::string_view url,
                                           uint64_t offset) {
  return HttpGet::run(agent, url, offset);
}

}  // namespace nimbra
