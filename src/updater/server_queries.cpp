/*
 * Runs the two patch-server queries outside an update run, each on a fresh agent. The client size
 * is the sum of the fetched patch list's entry sizes. The notes are read through a size limit and
 * handed to read_patch_notes.
 */
#include "updater/server_queries.h"

#include <algorithm>
#include <atomic>

#include "updater/http_agent.h"
#include "updater/manifest_fetch.h"
#include "updater/update_error.h"

namespace nimbra {
namespace {

std::string notes_url(const std::string& base_url) {
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/" + std::string(kUpdateChannel) + "/notes/index.json";
}

}  // namespace

Result<uint64_t, std::string> compute_client_size(Env& env, const std::string& base_url,
                                                  const AgentOptions& options) {
  Agent agent = make_agent(env, options);
  // A cancel flag that nothing raises, so the size query runs until it finishes or fails.
  const std::atomic<bool> never_raised{false};
  auto manifest = fetch_manifest(env, base_url, kUpdateChannel, agent, never_raised);
  if (!manifest) return Err{manifest.error().text()};
  uint64_t total = 0;
  for (const auto& entry : manifest->files) total += entry.size;
  return total;
}

Result<std::vector<Note>, std::string> fetch_patch_notes(Env& env, const std::string& base_url,
                                                         const AgentOptions& options) {
  Agent agent = make_agent(env, options);
  const std::string url = notes_url(base_url);
  auto response = http_get(agent, url, 0);
  if (!response) {
    if (response.error().is(UpdateError::Kind::MissingOnServer)) return std::vector<Note>{};
    return Err{response.error().text()};
  }

  // Read through a limit one byte past the allowed size, so "exactly the limit"
  // and "too big" differ without reading an unbounded body.
  std::string body;
  char buffer[64 * 1024];
  for (;;) {
    // With the limit of 1,048,576 bytes, a body of exactly that size ends on a read of zero and is
    // kept; one byte more brings the room to zero, and the check below fails it.
    const size_t room = kNotesLimit + 1 - body.size();
    if (room == 0) break;
    auto got = response->body.read(buffer, std::min(room, sizeof buffer));
    if (!got) return Err{UpdateError::download(got.error()).text()};
    if (*got == 0) break;
    body.append(buffer, *got);
  }
  if (body.size() > kNotesLimit) return Err{UpdateError::download(url + " is too big").text()};

  return read_patch_notes(body);
}

}  // namespace nimbra
