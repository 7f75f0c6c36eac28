// The launcher's managed states. Each lives from its registration to the end of the process.
// Lock rules: every mutex here is held only to copy or replace what it guards; no code holds two
// of them at once, except set_game_folder, which takes GameFolderState::mutex briefly while it
// holds UpdateState::run_lock. The threads these states are shared between: doc/threading.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>

#include "common/path.h"
#include "updater/cancel.h"

namespace nimbra {

// A mutex with one permit that any thread may release (an update run takes it on a task thread
// and may release it on another). Guards nothing by itself: holding it means "a run is going on".
class RunLock {
 public:
  bool try_lock() { return permit_.try_acquire(); }
  void lock() { permit_.acquire(); }
  void unlock() { permit_.release(); }

 private:
  std::binary_semaphore permit_{1};
};

// How a cancel reaches every start_update that began before it, whatever step it is in:
// - a request that has put its own flag into `cancel_flag` is reached through that field: its flag
//   is still there, or a newer request raised it when it put its own in its place;
// - a request whose task has not begun, or that is still checking its folder, has no flag in place
//   yet. Its call takes note of `cancels` when it arrives (the dispatcher takes a deferred call's
//   inputs then, on the calling thread), and the request compares when it would put its flag in
//   place, under `cancel_mutex`. A difference means that a cancel came in between: the request
//   answers "Cancelled." and leaves flag and run lock alone. Whatever it would have stopped was
//   already reached by that cancel; a request that began after the cancel is not stopped by one
//   that the cancel has ended.
// A request that ends on its folder (a problem, the write test) leaves everything here alone.
struct UpdateState {
  std::mutex cancel_mutex;
  CancelFlag cancel_flag = make_cancel_flag();  // guarded by cancel_mutex
  std::uint64_t cancels = 0;                    // guarded by cancel_mutex: cancel_update calls

  RunLock run_lock;
};

// The launcher update that check_launcher_update found, as the self-update facility describes it.
// Defined with the self-update commands; the core only keeps and hands it on.
class LauncherUpdate;

struct PendingLauncher {
  std::mutex mutex;
  std::shared_ptr<LauncherUpdate> update;  // guarded by mutex; empty when none is kept
};

struct GameFolderState {
  explicit GameFolderState(Path p) : dir(std::move(p)) {}
  std::mutex mutex;
  Path dir;  // guarded by mutex
};

}  // namespace nimbra
