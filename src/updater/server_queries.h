// The two patch-server queries that do not touch the game folder: the size of
// the full game client (shown while the player picks a folder) and the latest
// patch notes. Each call makes its own agent, fetches and forgets; nothing is
// shared with an update run. Both block: they run on the task runtime's pool
// for blocking work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/result.h"
#include "updater/http_agent.h"
#include "updater/patch_notes.h"

namespace nimbra {

inline constexpr uint64_t kNotesLimit = 1024 * 1024;

// The sum of all entry sizes of the patch list at `base_url` (an object listed
// under two paths counts twice; the sum wraps modulo 2^64), after the full
// fetch with its retries (waits and log lines through `env`). The error is the
// player's text. Both queries make their agent with `agent`.
Result<uint64_t, std::string> compute_client_size(Env& env, const std::string& base_url,
                                                  const AgentOptions& agent);

// The first three notes of the index at `base_url`, each without its sections
// that have no items. One attempt; a missing index (404) is no notes. The error
// is the player's text.
Result<std::vector<Note>, std::string> fetch_patch_notes(Env& env, const std::string& base_url,
                                                         const AgentOptions& agent);

}  // namespace nimbra
