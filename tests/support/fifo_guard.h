// For the tests whose fault is a hang on a FIFO: a writer that opens a FIFO waits until someone
// opens its reading end, which nobody does in the game folder, and a reader until someone opens
// its writing end, which nobody does in the launcher's data folder.
#pragma once

#include <functional>

#include "common/path.h"

namespace nimbra::test {

// Runs `work` on a thread of its own. When it has not ended after a bounded wait (a writer held
// opening the FIFO at `fifo`), opens that FIFO's reading end so that it goes on, waits for its
// end and answers false; answers true when it ended by itself. The bound only turns a hang into a
// failure, and holds only while a FIFO stands at `fifo` (a link followed) when the call begins:
// otherwise `work` simply runs, so no answer depends on how fast `work` is.
bool ends_without_a_fifo_reader(const Path& fifo, const std::function<void()>& work);

// The same for a reader held opening the FIFO at `fifo`: when `work` has not ended after the
// bounded wait, opens that FIFO's writing end and closes it again, so that the reader goes on and
// finds the pipe's end at once, waits for the end of `work` and answers false.
bool ends_without_a_fifo_writer(const Path& fifo, const std::function<void()>& work);

}  // namespace nimbra::test
