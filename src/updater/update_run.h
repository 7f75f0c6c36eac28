// The update job: brings one game folder in line with the patch list. Ends stale clients, checks
// the folder, fetches the list, runs the file check (file_check.h), then downloads, installs,
// restores execute bits and removes the staging folder. Runs on one blocking-pool thread; the
// caller holds the run lock throughout.
#pragma once

#include <memory>
#include <string>

#include "common/env.h"
#include "common/path.h"
#include "common/result.h"
#include "updater/cancel.h"
#include "updater/http_agent.h"
#include "updater/progress.h"
#include "updater/update_error.h"

namespace nimbra {

struct UpdateJob {
  Path dir;
  Path cache_path;
  CancelFlag cancel_request;
  std::shared_ptr<ProgressChannel> on_progress;
  bool repair = false;
  std::string base_url;  // the patch server
  AgentOptions agent;    // how the run's HTTP agent waits for it
};

struct UpdateOutcome {
  std::string version;
  size_t files_written = 0;
};

// The patch list's version and the number of entries written, or the first
// error. A pool's abnormal end (an exception out of a worker) propagates as an
// exception to the caller. Every wait, time measure and log line of the run
// goes through `env`.
Result<UpdateOutcome, UpdateError> run_update(Env& env, const UpdateJob& job);

}  // namespace nimbra
