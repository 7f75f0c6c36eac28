// Fetching the patch list from the patch server, with retries that a cancel flag can end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/result.h"
#include "updater/http_agent.h"
#include "updater/manifest_format.h"
#include "updater/retry.h"
#include "updater/update_error.h"

namespace nimbra {

// The patch server's channel the launcher follows: its patch list and patch notes live under
// "<base>/dev/".
inline constexpr std::string_view kUpdateChannel = "dev";

// Bodies longer than this are refused ("<url> is too big").
inline constexpr uint64_t kMaxManifestBytes = 64ull * 1024 * 1024;

// "<base without trailing '/'>/<channel>/manifest-linux.json".
std::string manifest_url(std::string_view base, std::string_view channel);

// Fetches, reads and validates the patch list. Up to 5 attempts, tried again only after a
// Download failure other than "too big"; before each retry it logs "[updater] manifest attempt
// <n> failed: <detail>" in `env`'s log and waits retry_backoff(n), which the raised `cancel`
// flag ends with Cancelled. An attempt in progress is never interrupted. Digests come back
// lower-cased.
Result<Manifest, UpdateError> fetch_manifest(Env& env, std::string_view base,
                                             std::string_view channel, const Agent& agent,
                                             const std::atomic<bool>& cancel);

}  // namespace nimbra
