#include "updater/http_agent.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "support/fake_env.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "updater/root_certificates.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestHttpServer;

// Reads a whole body in reads of `piece` bytes.
Result<std::string, std::string> read_all(BodyReader& body, size_t piece = 4096) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    auto n = body.read(buf.data(), buf.size());
    if (!n.ok()) return Err{n.error()};
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(HttpAgent, GetStreamsTheBodyAndSendsOnlyTheAgentsHeaders) {
  TestHttpServer server;
  std::string body = pattern(3 * 1024 * 1024 + 17);
  server.set("/obj", Reply::ok(body));
  auto r = http_get(make_agent(Env::system()), server.url("/obj"), 0);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->starts_at_offset);
  EXPECT_EQ(r->body.status(), 200);
  EXPECT_EQ(r->body.content_length(), body.size());
  auto got = read_all(r->body, 1000);  // reads smaller than libcurl's pieces
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(*got == body);

  auto reqs = server.requests("/obj");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("user-agent"), "NIMBRA-Launcher/0.1.11");
  EXPECT_EQ(reqs[0].header("accept-encoding"), "");  // bodies are taken as sent
  EXPECT_EQ(reqs[0].header("range"), "");
}

TEST(HttpAgent, RangeRule) {
  std::string body = pattern(1000);
  struct Case {
    bool honour;
    uint64_t offset;
    bool starts_at_offset;
    std::string expect_body;
    const char* range_sent;
  } cases[] = {
      {true, 0, true, body, ""},
      {true, 600, true, body.substr(600), "bytes=600-"},
      {false, 600, false, body, "bytes=600-"},  // server ignores Range: caller starts over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range_sent);
    TestHttpServer server;
    Reply reply = Reply::ok(body);
    reply.honour_range = c.honour;
    server.set("/o", reply);
    auto r = http_get(make_agent(Env::system()), server.url("/o"), c.offset);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->starts_at_offset, c.starts_at_offset);
    auto got = read_all(r->body);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.expect_body);
    EXPECT_EQ(server.ranges("/o"), std::vector<std::string>{c.range_sent});
  }
}

TEST(HttpAgent, StatusesAndRedirects) {
  TestHttpServer server;
  server.set("/missing-here", Reply::with_status(404, "nope"));
  server.set("/busy", Reply::with_status(503, "later"));
  server.set("/forbidden", Reply::with_status(403));
  server.set("/not-modified", Reply::with_status(304));
  server.set("/target", Reply::ok("arrived"));
  server.set("/moved", Reply::redirect(302, server.url("/target")));
  server.set("/moved-relative", Reply::redirect(301, "/target"));
  server.set("/gone-after-redirect", Reply::redirect(307, "/missing-here"));
  Agent agent = make_agent(Env::system());

  auto missing = http_get(agent, server.url("/missing-here"), 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "A file is missing on the patch server: " + server.url("/missing-here"));

  for (const char* path : {"/busy", "/forbidden"}) {
    auto r = http_get(agent, server.url(path), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(UpdateError::Kind::Download));
    std::string status = std::string(path) == "/busy" ? "503" : "403";
    EXPECT_EQ(r.error().detail(), "HTTP " + status + " for " + server.url(path));
  }

  // The missing URL named is the one asked for, not the redirect's target.
  auto via = http_get(agent, server.url("/gone-after-redirect"), 0);
  ASSERT_FALSE(via.ok());
  EXPECT_EQ(via.error().text(),
            "A file is missing on the patch server: " + server.url("/gone-after-redirect"));

  auto not_modified = http_get(agent, server.url("/not-modified"), 0);
  ASSERT_TRUE(not_modified.ok());
  EXPECT_EQ(not_modified->body.status(), 304);
  EXPECT_EQ(read_all(not_modified->body).value(), "");

  for (const char* path : {"/moved", "/moved-relative"}) {
    auto r = http_get(agent, server.url(path), 0);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(read_all(r->body).value(), "arrived");
  }
  EXPECT_EQ(server.request_count("/target"), 2u);
}

// A request that fails at a later hop fails with what went wrong there, named by that hop's URL;
// a hop that does answer is taken whatever the earlier hops' time-outs were.
TEST(HttpAgent, RedirectsAndWhatFailsAfterThem) {
  test::TestPki pki = test::make_test_pki();
  TestHttpServer server;
  TestHttpServer stranger(test::make_test_pki("NIMBRA Stranger Root"));
  stranger.set("/x", Reply::ok("from a server nobody trusts"));
  TestHttpServer slow_handshake(pki);
  slow_handshake.set("/x", Reply::ok("worth the wait"));
  slow_handshake.set_handshake_delay(900ms);
  test::RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x";

  server.set("/loop", Reply::redirect(302, "/loop"));
  // /hop0 -> /hop1 -> ... -> /hop5 -> /end: six redirects from /hop0, five from /hop1.
  for (int i = 0; i <= 5; ++i) {
    server.set("/hop" + std::to_string(i),
               Reply::redirect(302, i == 5 ? "/end" : "/hop" + std::to_string(i + 1)));
  }
  server.set("/end", Reply::ok("end"));
  server.set("/to-nowhere", Reply::redirect(302, refused));
  Reply stalled;  // no answer at all
  stalled.raw = "";
  stalled.stall_for = 10s;  // ended early when the server goes
  server.set("/stalled", stalled);
  server.set("/to-stalled", Reply::redirect(307, "/stalled"));
  server.set("/to-stranger", Reply::redirect(301, stranger.url("/x")));
  server.set("/to-slow-handshake", Reply::redirect(302, slow_handshake.url("/x")));
  // A short read time-out only for the rows about it: elsewhere a loaded machine's pause would
  // read as a time-out.
  Agent quick =
      make_agent(Env::system(), {.read_timeout = 400ms, .test_extra_root_pem = pki.ca_cert_pem});
  Agent patient = make_agent(Env::system(), {.test_extra_root_pem = pki.ca_cert_pem});

  struct Case {
    const char* path;
    std::string prefix;  // of the failure's detail; "" for a success
    std::string body;
    Agent* agent;
  } cases[] = {
      {"/loop", server.url("/loop") + ": Too Many Redirects: ", "", &patient},
      {"/hop0", server.url("/hop5") + ": Too Many Redirects: ", "", &patient},
      {"/hop1", "", "end", &patient},
      {"/to-nowhere", refused + ": Connection Failed: ", "", &patient},
      {"/to-stalled", server.url("/stalled") + ": Network Error: timed out reading response", "",
       &quick},
      {"/to-stranger", stranger.url("/x") + ": Connection Failed: ", "", &patient},
      // The new connection's handshake is bound by the connect time-out, as a first hop's is.
      {"/to-slow-handshake", "", "worth the wait", &quick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = http_get(*c.agent, server.url(c.path), 0);
    if (c.prefix.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(read_all(r->body).value(), c.body);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().is(UpdateError::Kind::Download));
      EXPECT_EQ(r.error().detail().rfind(c.prefix, 0), 0u) << r.error().detail();
    }
  }
  EXPECT_EQ(stranger.request_count("/x"), 0u);
}

// A header line that merely begins like a status line is no new head: the redirect it stands in
// is still followed, and what answers at its end decides the outcome. The final answer waits
// until the request has reached it, so that an agent which took the redirect's head for the
// answer has answered by then.
TEST(HttpAgent, AHeaderLineLikeAStatusLineDoesNotEndARedirectsHead) {
  TestHttpServer server;
  std::map<std::string, std::shared_ptr<test::Hold>> holds;
  auto serve_held = [&](const std::string& target, Reply reply) {
    auto hold = holds[target] = std::make_shared<test::Hold>();
    server.set_handler(target, [hold, reply](const test::Request&) {
      hold->arrive_and_wait([] { return false; });
      return reply;
    });
    Reply redirect = Reply::redirect(302, target);
    redirect.headers.emplace_back("HTTP/1.1", "x");
    server.set("/to" + target, redirect);
  };
  serve_held("/missing", Reply::with_status(404));
  serve_held("/object", Reply::ok("0123456789"));
  Agent agent = make_agent(Env::system());
  auto get_after_release = [&](const std::string& target, uint64_t offset) {
    auto answer = std::async(std::launch::async,
                             [&] { return http_get(agent, server.url("/to" + target), offset); });
    EXPECT_TRUE(holds[target]->wait_reached()) << target << " was never asked for";
    holds[target]->release();
    return answer.get();
  };

  auto missing = get_after_release("/missing", 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(UpdateError::Kind::MissingOnServer)) << missing.error().text();

  // A resumed transfer learns from the final answer (206) that its body starts at the offset.
  auto resumed = get_after_release("/object", 4);
  ASSERT_TRUE(resumed.ok()) << resumed.error().text();
  EXPECT_TRUE(resumed->starts_at_offset);
  EXPECT_EQ(read_all(resumed->body).value(), "456789");
}

TEST(HttpAgent, TransportFailuresNameTheUrlAndKind) {
  test::RefusingPort refusing;
  std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x";
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {refused, refused + ": Connection Failed: "},
      {"ftp://127.0.0.1/x", "ftp://127.0.0.1/x: Unknown Scheme: "},
      {"http://127.0.0.1:99999/x", "http://127.0.0.1:99999/x: Bad URL: "},
  };
  for (const Case& c : cases) {
    auto r = http_get(make_agent(Env::system()), c.url, 0);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_TRUE(r.error().is(UpdateError::Kind::Download));
    EXPECT_EQ(r.error().detail().rfind(c.prefix, 0), 0u) << r.error().detail();
    EXPECT_GT(r.error().detail().size(), c.prefix.size()) << "a message follows the kind";
  }
}

TEST(HttpAgent, BrokenAnswers) {
  TestHttpServer server;
  struct Case {
    const char* path;
    std::optional<std::string> raw;  // else a padded header
    const char* kind;
  } cases[] = {
      {"/garbage", "this is not http\r\n\r\n", "Bad Status"},
      {"/bad-version", "HTTP/7.5 200 OK\r\nContent-Length: 0\r\n\r\n", "Bad Status"},
      {"/bad-code", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", "Bad Status"},
      {"/bad-length", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", "Bad Header"},
      {"/no-colon", "HTTP/1.1 200 OK\r\nNot a header line\r\n\r\n", "Bad Header"},
      {"/huge-headers", std::nullopt, "Bad Header"},
      {"/nothing", "", "Network Error"},
  };
  for (const Case& c : cases) {
    Reply reply = Reply::ok("x");
    reply.raw = c.raw;
    if (!c.raw) reply.header_padding = 4 * 1024 * 1024;
    server.set(c.path, reply);
    auto r = http_get(make_agent(Env::system()), server.url(c.path), 0);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(r.error().is(UpdateError::Kind::Download));
    EXPECT_EQ(r.error().detail().rfind(server.url(c.path) + ": " + c.kind + ": ", 0), 0u)
        << r.error().detail();
  }
}

TEST(HttpAgent, HostileHeadsFailWithoutHangingOrGrowing) {
  TestHttpServer server;
  Reply endless_head;
  endless_head.endless_head = true;  // header lines without end
  server.set("/endless-head", endless_head);
  Reply many_headers = Reply::ok("x");
  for (int i = 0; i < 40'000; ++i)
    many_headers.headers.emplace_back("X-H" + std::to_string(i), "v");
  server.set("/many-headers", many_headers);
  Reply stalled_head;
  stalled_head.raw = "HTTP/1.1 200 OK\r\nContent-Le";  // then silence, the connection open
  stalled_head.stall_for = 10s;
  server.set("/stalled-head", stalled_head);
  // The heads that fail by their size get the launcher's own read time-out, so that a loaded
  // machine's pause between two of their lines is no time-out; only the stalled head needs a short
  // one.
  Agent patient = make_agent(Env::system());
  Agent agent = make_agent(Env::system(), {.read_timeout = 500ms, .test_extra_root_pem = {}});
  for (const char* path : {"/endless-head", "/many-headers"}) {
    auto r = http_get(patient, server.url(path), 0);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_TRUE(r.error().is(UpdateError::Kind::Download));
    EXPECT_EQ(r.error().detail().rfind(server.url(path) + ": Bad Header: ", 0), 0u)
        << r.error().detail();
  }
  auto stalled = http_get(agent, server.url("/stalled-head"), 0);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().detail(),
            server.url("/stalled-head") + ": Network Error: timed out reading response");
}

TEST(HttpAgent, ASlowlyDrippedHeadIsNotATimeOut) {
  // Every byte of the head comes well within the read time-out, but one header line takes
  // longer than the time-out to complete.
  TestHttpServer server;
  Reply drip;
  drip.raw =
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(40, 'l') + "\r\nContent-Length: 2\r\n\r\nok";
  drip.drip = 20ms;
  server.set("/drip-head", drip);
  Agent agent = make_agent(Env::system(), {.read_timeout = 400ms, .test_extra_root_pem = {}});
  auto r = http_get(agent, server.url("/drip-head"), 0);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(read_all(r->body).value(), "ok");
}

TEST(HttpAgent, AConnectionThatNeverCompletesEndsAtTheConnectTimeOut) {
  // A listener whose accept queue is full drops further SYNs: the connection never stands.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  // The listener turns readable once a connection waits in its accept queue, which holds one:
  // from then on the queue is full.
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1);

  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  Agent agent = make_agent(
      Env::system(), {.read_timeout = 30s, .connect_timeout = 700ms, .test_extra_root_pem = {}});
  auto r = http_get(agent, url, 0);
  for (int f : fillers) ::close(f);
  ::close(listener);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail().rfind(url + ": Connection Failed: ", 0), 0u) << r.error().detail();
  // libcurl words the same time-out in several ways, depending on which of its timers fires
  // first ("Timeout was reached", "Connection timeout after 700 ms", "Connection timed out
  // after ..."). Any of them is right; a refusal ("Couldn't connect to server") is not.
  std::string detail = r.error().detail();
  std::string lower = detail;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(lower.find("timeout") != std::string::npos ||
              lower.find("timed out") != std::string::npos)
      << "not refused but timed out: " << detail;
}

TEST(HttpAgent, UnknownHostIsADnsFailure) {
  const std::string url = "http://nimbra.invalid/dev/manifest-linux.json";
  auto r = http_get(make_agent(Env::system()), url, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(UpdateError::Kind::Download));
  EXPECT_EQ(r.error().detail().rfind(url + ": Dns Failed: ", 0), 0u) << r.error().detail();
}

TEST(HttpAgent, EncodedBodiesAreTakenAsSent) {
  TestHttpServer server;
  const std::string not_really_gzip = "\x1f\x8b this is not a gzip stream";
  Reply gz = Reply::ok(not_really_gzip);
  gz.headers.emplace_back("Content-Encoding", "gzip");
  server.set("/gz", gz);
  auto r = http_get(make_agent(Env::system()), server.url("/gz"), 0);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto got = read_all(r->body);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, not_really_gzip);
}

TEST(HttpAgent, BodyFramingAndEarlyClose) {
  TestHttpServer server;
  std::string body = pattern(300 * 1024);
  Reply chunked = Reply::ok(body);
  chunked.framing = Reply::Framing::Chunked;
  Reply until_close = Reply::ok(body);
  until_close.framing = Reply::Framing::UntilClose;
  Reply longer = Reply::ok(body);  // sends more than it promised
  longer.announced_length = 1000;
  Reply shorter = Reply::ok(body);
  shorter.announced_length = body.size() + 10;
  Reply dropped = Reply::ok(body);
  dropped.drop_after = 100 * 1024;
  Reply dropped_chunked = chunked;
  dropped_chunked.drop_after = 100 * 1024;
  server.set("/chunked", chunked);
  server.set("/until-close", until_close);
  server.set("/longer", longer);
  server.set("/shorter", shorter);
  server.set("/dropped", dropped);
  server.set("/dropped-chunked", dropped_chunked);

  struct Case {
    const char* path;
    std::optional<std::string> body;  // nothing: the read fails
    std::string error;
  } cases[] = {
      {"/chunked", body, ""},
      {"/until-close", body, ""},
      {"/longer", body.substr(0, 1000), ""},
      {"/shorter", std::nullopt, "response body closed before all bytes were read"},
      {"/dropped", std::nullopt, "response body closed before all bytes were read"},
      {"/dropped-chunked", std::nullopt, ""},
  };
  Agent agent = make_agent(Env::system());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = http_get(agent, server.url(c.path), 0);
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto got = read_all(r->body);
    if (c.body) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_TRUE(*got == *c.body);
    } else {
      ASSERT_FALSE(got.ok());
      if (!c.error.empty()) {
        EXPECT_EQ(got.error(), c.error);
      }
      // A failed body stays failed.
      char b[16];
      auto again = r->body.read(b, sizeof b);
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error(), got.error());
    }
  }
}

TEST(HttpAgent, ReadTimeOutCountsOnTheAgentsClock) {
  // Stalls that never end: only the read time-out ends these reads, and it counts on the agent's
  // clock, which moves only when the test moves it, a second at a time.
  TestHttpServer server;
  Reply stall_mid = Reply::ok(pattern(1000));
  stall_mid.stall_after = 200;
  stall_mid.stall_for = 1h;
  server.set("/stall-mid-body", stall_mid);
  Reply no_head;
  no_head.raw = "";
  no_head.stall_for = 1h;
  server.set("/stall-before-head", no_head);
  test::FakeEnv env;
  Agent agent = make_agent(env);  // the launcher's 30 s

  // Runs `read` on a thread of its own while the clock moves; answers how far the clock had
  // moved when the read ended. A read still waiting after 600 s of its clock fails the test.
  auto clock_time_of = [&](const std::function<void()>& read) {
    const Env::Duration start = env.elapsed();
    std::promise<Env::Duration> ended;
    std::future<Env::Duration> end = ended.get_future();
    std::jthread reader([&] {
      read();
      ended.set_value(env.elapsed());
    });
    // Must poll: the agent reads its clock only when its wait on the socket, up to a second of
    // real time, has run out, and no move of the clock cuts that short.
    for (int s = 0; s < 600 && end.wait_for(10ms) != std::future_status::ready; ++s) {
      env.advance(1s);
    }
    EXPECT_EQ(end.wait_for(0s), std::future_status::ready)
        << "the read did not end on the agent's clock";
    reader.join();
    return end.get() - start;
  };

  auto mid = http_get(agent, server.url("/stall-mid-body"), 0);
  ASSERT_TRUE(mid.ok()) << mid.error().text();
  std::optional<Result<std::string, std::string>> got;
  EXPECT_GE(clock_time_of([&] { got = read_all(mid->body); }), 30s);
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error(), "timed out reading response");

  std::optional<Result<HttpResponse, UpdateError>> head;
  EXPECT_GE(
      clock_time_of([&] { head.emplace(http_get(agent, server.url("/stall-before-head"), 0)); }),
      30s);
  ASSERT_FALSE(head->ok());
  EXPECT_EQ(head->error().detail(),
            server.url("/stall-before-head") + ": Network Error: timed out reading response");
}

TEST(HttpAgent, ASlowButNeverSilentBodyIsNoTimeOut) {
  TestHttpServer server;
  Reply drip = Reply::ok(pattern(20));
  drip.drip = 50ms;  // slow but never silent for a whole time-out
  server.set("/drip", drip);
  Agent agent = make_agent(Env::system(), {.read_timeout = 400ms, .test_extra_root_pem = {}});
  auto slow = http_get(agent, server.url("/drip"), 0);
  ASSERT_TRUE(slow.ok());
  auto dripped = read_all(slow->body);
  ASSERT_TRUE(dripped.ok()) << dripped.error();
  EXPECT_EQ(*dripped, pattern(20));
}

TEST(HttpAgent, ConnectionsAreKeptAliveAndShared) {
  TestHttpServer server;
  std::string body = pattern(64 * 1024);
  server.set("/a", Reply::ok(body));
  Agent agent = make_agent(Env::system());
  for (int i = 0; i < 10; ++i) {
    auto r = http_get(agent, server.url("/a"), 0);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(read_all(r->body).value() == body);
  }
  EXPECT_EQ(server.connection_count(), 1u);

  // 32 threads on copies of one agent.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, copy = agent] {
      for (int i = 0; i < 8; ++i) {
        auto r = http_get(copy, server.url("/a"), 0);
        if (r.ok() && read_all(r->body, 65536).value() == body) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 32 * 8);
  EXPECT_LE(server.connection_count(), 1u + 32u);
}

TEST(HttpAgent, DroppedReaderClosesItsConnectionAndTheAgentGoesOn) {
  TestHttpServer server;
  Reply endless;
  endless.endless = true;
  server.set("/endless", endless);
  server.set("/small", Reply::ok("small"));
  Agent agent = make_agent(Env::system());
  {
    auto r = http_get(agent, server.url("/endless"), 0);
    ASSERT_TRUE(r.ok());
    std::string buf(256 * 1024, '\0');
    uint64_t total = 0;
    while (total < 32u * 1024 * 1024) {
      auto n = r->body.read(buf.data(), buf.size());
      ASSERT_TRUE(n.ok());
      ASSERT_GT(*n, 0u);
      total += *n;
    }
  }
  auto r = http_get(agent, server.url("/small"), 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read_all(r->body).value(), "small");
}

TEST(HttpAgent, ProxyVariablesAreIgnored) {
  TestHttpServer server, proxy;
  server.set("/direct", Reply::ok("direct"));
  proxy.set_handler("/", [](const test::Request&) { return Reply::ok("via proxy"); });
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.push_back(std::make_unique<test::ScopedEnv>(name, proxy.base_url()));
  }
  env.push_back(std::make_unique<test::ScopedEnv>("no_proxy", std::nullopt));
  env.push_back(std::make_unique<test::ScopedEnv>("NO_PROXY", std::nullopt));
  auto r = http_get(make_agent(Env::system()), server.url("/direct"), 0);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(read_all(r->body).value(), "direct");
  EXPECT_EQ(proxy.connection_count(), 0u);
}

TEST(HttpAgent, BuiltinRootsAreWholeCertificates) {
  BIO* bio = BIO_new_mem_buf(kBuiltinRootsPem.data(), static_cast<int>(kBuiltinRootsPem.size()));
  size_t parsed = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    EXPECT_TRUE(X509_check_ca(cert)) << "not a certificate authority";
    X509_free(cert);
    ++parsed;
  }
  BIO_free(bio);
  EXPECT_GT(kBuiltinRootCount, 100u);
  EXPECT_EQ(parsed, kBuiltinRootCount);
}

TEST(HttpAgent, TlsTrustsOnlyItsRoots) {
  test::TestPki pki = test::make_test_pki();
  test::TestPki stranger = test::make_test_pki("NIMBRA Stranger Root");
  TestHttpServer server(pki);
  server.set("/secure", Reply::ok("secret"));
  std::string url = server.url("/secure");
  ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u);

  // A test agent's root stands after the whole built-in list: trusting it proves that the list
  // is read to its end, not up to a certificate that stops the reading.
  auto trusted = http_get(
      make_agent(Env::system(), {.read_timeout = 30s, .test_extra_root_pem = pki.ca_cert_pem}), url,
      0);
  ASSERT_TRUE(trusted.ok()) << trusted.error().text();
  EXPECT_EQ(read_all(trusted->body).value(), "secret");

  for (Agent agent : {make_agent(Env::system()),
                      make_agent(Env::system(), {.read_timeout = 30s,
                                                .test_extra_root_pem = stranger.ca_cert_pem})}) {
    auto refused = http_get(agent, url, 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().detail().rfind(url + ": Connection Failed: ", 0), 0u)
        << refused.error().detail();
  }
  EXPECT_EQ(server.request_count("/secure"), 1u);
}

TEST(HttpAgent, TlsVersionsOneTwoAndOneThree) {
  test::TestPki pki = test::make_test_pki();
  Agent agent = make_agent(
      Env::system(),
      {.read_timeout = 30s, .connect_timeout = 15s, .test_extra_root_pem = pki.ca_cert_pem});
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    TestHttpServer server(pki);
    server.set_tls_versions(version, version);
    server.set("/secure", Reply::ok("secret"));
    auto r = http_get(agent, server.url("/secure"), 0);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(read_all(r->body).value(), "secret");
  }
}

TEST(HttpAgent, ASlowHandshakeIsBoundByTheConnectTimeOutNotTheReadTimeOut) {
  test::TestPki pki = test::make_test_pki();
  TestHttpServer server(pki);
  server.set("/secure", Reply::ok("secret"));
  server.set_handshake_delay(900ms);
  Agent agent =
      make_agent(Env::system(), {.read_timeout = 300ms, .test_extra_root_pem = pki.ca_cert_pem});
  auto r = http_get(agent, server.url("/secure"), 0);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(read_all(r->body).value(), "secret");
}

TEST(HttpAgent, TlsIgnoresTheSystemsCertificateStore) {
  // OpenSSL's default store is what these variables point at; the agent never loads it.
  test::TestPki pki = test::make_test_pki();
  test::TempDir dir;
  Path ca_file = dir.path().join("ca.pem");
  test::write_file(ca_file, pki.ca_cert_pem);
  test::ScopedEnv file("SSL_CERT_FILE", ca_file.bytes());
  test::ScopedEnv folder("SSL_CERT_DIR", dir.path().bytes());
  TestHttpServer server(pki);
  server.set("/secure", Reply::ok("secret"));
  auto refused = http_get(make_agent(Env::system()), server.url("/secure"), 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail().rfind(server.url("/secure") + ": Connection Failed: ", 0), 0u)
      << refused.error().detail();
  EXPECT_EQ(server.request_count("/secure"), 0u);
}

}  // namespace
}  // namespace nimbra
