// The self-update's HTTPS client against real TLS servers on 127.0.0.1 whose certificates chain
// to a throwaway root that only these requests trust.
#include "selfupdate/https_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/refusing_port.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// A TLS server and the file of the root its certificate chains to.
struct TrustedServer {
  test::TempDir dir;
  test::TestPki pki = test::make_test_pki();
  test::TestHttpServer server{pki};
  Path ca_file = dir / "root.pem";

  TrustedServer() { test::write_file(ca_file, pki.ca_cert_pem); }

  HttpsRequest request(const std::string& path, std::chrono::milliseconds timeout = 10s) const {
    return HttpsRequest{server.url(path), timeout, {}, ca_file};
  }
};

// What one request through each of the client's two calls ended with; an empty error is a
// success.
struct Outcomes {
  std::string text;  // the answer of https_get_text
  std::string text_error;
  std::string download_error;
  size_t pieces = 0;               // handed to the download's piece handler
  std::optional<uint64_t> length;  // as the piece handler was told
};

Outcomes fetch_both_ways(const HttpsRequest& request) {
  Outcomes out;
  auto text = https_get_text(request, 1024 * 1024);
  if (text.ok()) {
    out.text = *text;
  } else {
    out.text_error = text.error();
    EXPECT_FALSE(out.text_error.empty()) << "a failure says what failed";
  }
  Status download = https_download(request, [&](std::string_view, std::optional<uint64_t> length) {
    ++out.pieces;
    out.length = length;
    return Status{};
  });
  if (!download.ok()) {
    out.download_error = download.error();
    EXPECT_FALSE(out.download_error.empty()) << "a failure says what failed";
  }
  return out;
}

// A redirect is a status of its own only when nothing goes wrong after it: a transfer that fails
// at a later hop fails with what went wrong there, for the description and the package alike.
TEST(HttpsClient, AFailureAfterARedirectNamesTheTransportsFailureNotTheRedirect) {
  TrustedServer trusted;
  test::TestHttpServer& server = trusted.server;
  test::TestHttpServer stranger(test::make_test_pki("NIMBRA Stranger Root"));
  stranger.set("/x", Reply::ok("from a server nobody trusts"));
  test::RefusingPort refusing;

  server.set("/loop", Reply::redirect(302, "/loop"));
  // /hop0 -> /hop1 -> ... -> /hop10 -> /end: eleven redirects from /hop0, ten from /hop1.
  for (int i = 0; i <= 10; ++i) {
    server.set("/hop" + std::to_string(i),
               Reply::redirect(302, i == 10 ? "/end" : "/hop" + std::to_string(i + 1)));
  }
  server.set("/end", Reply::ok("end"));
  server.set("/to-nowhere",
             Reply::redirect(302, "https://127.0.0.1:" + std::to_string(refusing.port()) + "/x"));
  Reply stalled;  // no answer at all: the status stays the redirect's
  stalled.raw = "";
  stalled.stall_for = 10s;  // ended early when the server goes
  server.set("/stalled", stalled);
  server.set("/to-stalled", Reply::redirect(307, "/stalled"));
  server.set("/to-stranger", Reply::redirect(301, stranger.url("/x")));

  struct Case {
    const char* path;
    std::chrono::milliseconds timeout;
    const char* failure;  // part of curl's own words for the failure
  } cases[] = {
      {"/loop", 10s, "Maximum (10) redirects followed"},
      {"/hop0", 10s, "Maximum (10) redirects followed"},
      {"/to-nowhere", 10s, "Failed to connect to 127.0.0.1 port"},
      {"/to-stalled", 500ms, "Operation timed out after"},
      {"/to-stranger", 10s, "SSL certificate problem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcomes got = fetch_both_ways(trusted.request(c.path, c.timeout));
    const std::string stem = "error sending request for url (" + server.url(c.path) + "): ";
    for (const std::string& error : {got.text_error, got.download_error}) {
      EXPECT_TRUE(error.starts_with(stem)) << error;
      EXPECT_NE(error.find(c.failure), std::string::npos) << error;
    }
    EXPECT_EQ(got.pieces, 0u);
  }
  EXPECT_EQ(stranger.request_count("/x"), 0u);

  // Ten redirects are still followed; a status that is the answer is still named as such.
  Outcomes ten = fetch_both_ways(trusted.request("/hop1"));
  EXPECT_EQ(ten.text_error, "");
  EXPECT_EQ(ten.text, "end");
  EXPECT_EQ(ten.download_error, "");
  server.set("/to-gone", Reply::redirect(302, "/gone"));
  server.set("/gone", Reply::with_status(404, "not here"));
  Outcomes gone = fetch_both_ways(trusted.request("/to-gone"));
  EXPECT_EQ(gone.text_error, "Request failed with status: 404");
  EXPECT_EQ(gone.download_error, "Download request failed with status: 404");
  EXPECT_EQ(gone.pieces, 0u);
}

// An answer whose body is "hello": both calls fail with `error` before any of the body is handed
// over or, when `error` is "", take the whole body, the piece handler told `length`.
void expect_hello_or_nothing(const Outcomes& got, const std::string& error,
                             std::optional<uint64_t> length) {
  EXPECT_EQ(got.text_error, error);
  EXPECT_EQ(got.download_error, error);
  if (error.empty()) {
    EXPECT_EQ(got.text, "hello");
    EXPECT_GT(got.pieces, 0u);
    EXPECT_EQ(got.length, length);
  } else {
    EXPECT_EQ(got.pieces, 0u);
  }
}

// The client frames nothing by a Content-Length it cannot read: such an answer fails before any
// of its body is handed over, whatever curl would have made of the header.
TEST(HttpsClient, AContentLengthThatCannotBeReadFailsBeforeAnyOfTheBody) {
  TrustedServer trusted;
  struct Case {
    const char* what;
    std::vector<std::string> lengths;  // one Content-Length header each
    std::string error;                 // "" for a success
  } cases[] = {
      {"2^64",
       {"18446744073709551616"},
       "the server's Content-Length cannot be read: \"18446744073709551616\""},
      {"a plus sign", {"+5"}, "the server's Content-Length cannot be read: \"+5\""},
      {"a list", {"5, 5"}, "the server's Content-Length cannot be read: \"5, 5\""},
      {"two that differ",
       {"4", "5"},
       "the server announces two different Content-Lengths: 4 and 5"},
      {"one number", {"5"}, ""},
      {"the same number twice", {"5", "5"}, ""},
  };
  // A header line that merely starts like a status line is one more header of the same head.
  for (const std::string after : {"", "HTTP/1.1: x\r\n"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (after.empty() ? "" : ", then \"HTTP/1.1: x\""));
      std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
      for (const std::string& length : c.lengths) head += "Content-Length: " + length + "\r\n";
      Reply reply;
      reply.raw = head + after + "\r\nhello";
      trusted.server.set("/len", reply);
      expect_hello_or_nothing(fetch_both_ways(trusted.request("/len")), c.error, 5);
    }
  }
}

// Each head that comes before the answer's (an interim 100, a redirect) is a head of its own:
// what it says of its length, readable or not, is no part of the answer's.
TEST(HttpsClient, OnlyTheAnswersOwnHeadFramesItsBody) {
  TrustedServer trusted;
  trusted.server.set("/plain", [] {
    Reply r = Reply::ok("hello");
    r.framing = Reply::Framing::UntilClose;  // no Content-Length
    return r;
  }());
  trusted.server.set("/five", Reply::ok("hello"));
  const std::string interim = "HTTP/1.1 100 Continue\r\nContent-Length: +5\r\n\r\n";
  auto redirect = [](std::string length, std::string to) {
    return "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: " + to +
           "\r\nContent-Length: " + length + "\r\n\r\nhello";
  };
  struct Case {
    const char* what;
    std::string raw;
    std::string error;               // "" for a success
    std::optional<uint64_t> length;  // as the answer's pieces are told
  } cases[] = {
      {"an interim head with an unreadable length",
       interim + "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", "", 5},
      {"an interim head, then an unreadable length and \"HTTP/1.1: x\"",
       interim +
           "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: +5\r\nHTTP/1.1: x\r\n\r\nhello",
       "the server's Content-Length cannot be read: \"+5\"", std::nullopt},
      {"a redirect with an unreadable length", redirect("+5", "/five"), "", 5},
      {"a redirect with a length, to an answer without", redirect("5", "/plain"), "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply;
    reply.raw = c.raw;
    trusted.server.set("/first", reply);
    expect_hello_or_nothing(fetch_both_ways(trusted.request("/first")), c.error, c.length);
  }
}

}  // namespace
}  // namespace nimbra
