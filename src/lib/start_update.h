// The start_update command: decides whether an update run may start, makes sure
// only the newest request runs, and hands the update job to the blocking pool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "common/task_runtime.h"
#include "lib/app.h"
#include "lib/command_settings.h"
#include "lib/states.h"

namespace nimbra {

// The body of start_update against the patch server of `settings`. Answers the
// patch list's version text, or the error text for the page. Runs on a task
// thread: it may block on the run lock and while the job runs on `runtime`'s
// blocking pool, never on the main thread.
//
// A newer request raises the flag of the one before it and then waits for the
// run lock, so every waiting request but the newest answers "Cancelled." and
// only the newest runs. A cancel_update after the request arrived and before it has put its flag
// in place (its task not yet begun, or still checking the folder) ends it too: `cancels_at_call`
// is cancels_so_far(state) when the call arrived (lib/cancel_update.h), and the request answers
// "Cancelled." once the check is done, unless the folder has failed it, cancelling nothing
// itself. Across processes the game folder's lock (updater/folder_lock.h) is
// held from before the write test to the answer: a request while another process updates the
// folder answers "Another update of this folder is running." at once and writes nothing.
//
// Every error answer is logged in `env`'s log as "[updater] update failed: " and its text; a
// success as "[updater] <version> up to date (<n> files written)". The run itself waits, measures
// and logs through `env` too.
Result<std::string, std::string> start_update_command(Env& env, AppHandle& app,
                                                      TaskRuntime& runtime, UpdateState& state,
                                                      std::uint64_t cancels_at_call,
                                                      GameFolderState& folder, bool repair,
                                                      std::shared_ptr<ProgressChannel> on_progress,
                                                      const CommandSettings& settings);

}  // namespace nimbra
