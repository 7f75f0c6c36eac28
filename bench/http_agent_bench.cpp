// Download throughput of the patcher's HTTP agent against nginx on 127.0.0.1, next to a plain
// libcurl transfer that discards the body in libcurl's own callback (the ceiling for any design
// on libcurl). Each thread fetches one 64 MiB object and reads it in 256 KiB pieces, as the
// download does. Also reports the process's peak resident memory, which shows that bodies are
// streamed rather than buffered.
//
// Run: build/bench/http_agent_bench  (needs nginx; starts its own instance on a free port)
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "updater/http_agent.h"

namespace nimbra {
namespace {

constexpr size_t kObjectBytes = 64u << 20;
constexpr size_t kPiece = 256 * 1024;

uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// An nginx serving one object from a temporary folder, for the life of the process.
struct Nginx {
  std::string dir;
  pid_t pid = -1;
  uint16_t port = 0;

  Nginx() {
    char tmpl[] = "/tmp/nimbra-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    {
      // Written in pieces so that the peak memory reported is the transfers' alone.
      std::ofstream out(dir + "/object", std::ios::binary);
      std::string piece(kPiece, '\0');
      for (size_t at = 0; at < kObjectBytes; at += kPiece) {
        for (size_t i = 0; i < kPiece; ++i)
          piece[i] = static_cast<char>((at + i) * 2654435761u >> 24);
        out.write(piece.data(), piece.size());
      }
    }
    port = free_port();
    std::ofstream(dir + "/nginx.conf")
        << "daemon off; worker_processes 4; pid " << dir << "/nginx.pid; error_log " << dir
        << "/error.log;\n"
        << "events { worker_connections 1024; }\n"
        << "http { access_log off; sendfile on; keepalive_requests 100000;\n"
        << "  client_body_temp_path " << dir << "; proxy_temp_path " << dir
        << "; fastcgi_temp_path " << dir << "; uwsgi_temp_path " << dir << "; scgi_temp_path "
        << dir << ";\n"
        << "  server { listen 127.0.0.1:" << port << "; root " << dir << "; } }\n";
    // Built before the fork: the copy of a threaded process may only exec.
    const std::string conf = dir + "/nginx.conf";
    pid = fork();
    if (pid == 0) {
      execlp("nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Nginx() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/object"; }
};

Nginx& nginx() {
  static Nginx n;
  return n;
}

void report_peak_rss(benchmark::State& state) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_AgentStreams(benchmark::State& state) {
  static Agent agent = make_agent(Env::system());
  const std::string url = nginx().url();
  std::string buf(kPiece, '\0');
  for (auto _ : state) {
    auto r = http_get(agent, url, 0);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    size_t total = 0;
    for (;;) {
      auto n = r->body.read(buf.data(), buf.size());
      if (!n.ok() || *n == 0) break;
      total += *n;
    }
    if (total != kObjectBytes) state.SkipWithError("short body");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectBytes));
  if (state.thread_index() == 0) report_peak_rss(state);
}

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

void BM_CurlEasyBaseline(benchmark::State& state) {
  const std::string url = nginx().url();
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  for (auto _ : state) {
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectBytes));
}

BENCHMARK(BM_AgentStreams)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_CurlEasyBaseline)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

}  // namespace
}  // namespace nimbra
