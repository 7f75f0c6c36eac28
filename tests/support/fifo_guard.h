// For the tests whose fault is a hang on a FIFO: a writer that opens a FIFO waits until someone
// opens its reading end, which nobody does in the game folder.
#pragma once

#include <functional>

#include "common/path.h"

namespace nimbra::test {

// Runs `work` on a thread of its own. When it has not ended after a bounded wait (a writer held
// opening the FIFO at `fifo`), opens that FIFO's reading end so that it goes on, waits for its
// end and answers false; answers true when it ended by itself. The bound only turns a hang into a
// failure: no answer depends on how fast `work` is.
bool ends_without_a_fifo_reader(const Path& fifo, const std::function<void()>& work);

}  // namespace nimbra::test
