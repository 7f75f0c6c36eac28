// Progress messages of long operations (update run, launcher self-update) and their sender.
// A message goes to the page as one compact JSON object with seven keys in a fixed order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nimbra {

enum class ProgressStage : uint8_t { Checking, Downloading, Installing };

std::string_view stage_text(ProgressStage stage);

// A command's progress channel, made by the shell from the page's `onProgress` argument.
// Thread-safe: send() may be called from any thread; the messages of one channel reach the page
// in the order of the send() calls.
class ProgressChannel {
 public:
  virtual ~ProgressChannel() = default;
  // Hands one JSON text to the page. Fails when the page side no longer takes messages.
  virtual Status send(std::string json_text) = 0;
};

struct UpdateProgress {
  ProgressStage stage = ProgressStage::Checking;
  uint64_t done_bytes = 0;
  uint64_t total_bytes = 0;
  uint64_t done_files = 0;
  uint64_t total_files = 0;
  std::string file;            // empty when no file is being worked on
  double bytes_per_sec = 0.0;  // sent as null when not finite
};

// {"stage":..,"doneBytes":..,"totalBytes":..,"doneFiles":..,"totalFiles":..,"file":..,
// "bytesPerSec":..} without any white space.
std::string progress_json(const UpdateProgress& progress);

// Sends the message's JSON text on the channel; the channel's error is returned.
Status send_progress(ProgressChannel& channel, UpdateProgress progress);

// A sender bound to one channel that sends a copy of each message and ignores send errors: a
// page that stopped listening never stops the work. The channel must outlive the sender.
using ProgressSink = std::function<void(const UpdateProgress&)>;
ProgressSink forward_progress(ProgressChannel& channel);

}  // namespace nimbra
