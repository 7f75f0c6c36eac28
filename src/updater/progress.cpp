/*
 * Turns an update progress message into the page's JSON text and sends it on a channel;
 * forward_progress wraps that send as a sink for the long operations.
 */
#include "updater/progress.h"

#include "common/json_writer.h"

namespace nimbra {

std::string_view stage_text(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::Checking:
      return "checking";
    case ProgressStage::Downloading:
      return "downloading";
    case ProgressStage::Installing:
      return "installing";
  }
  // Reached only for a value outside the three enumerators, which is then sent as "checking".
  return "checking";
}

std::string progress_json(const UpdateProgress& p) {
  JsonWriter w;
  w.begin_object()
      .key("stage")
      .string(stage_text(p.stage))
      .key("doneBytes")
      .number(p.done_bytes)
      .key("totalBytes")
      .number(p.total_bytes)
      .key("doneFiles")
      .number(p.done_files)
      .key("totalFiles")
      .number(p.total_files)
      .key("file")
      .string(p.file)
      .key("bytesPerSec")
      .number(p.bytes_per_sec)
      .end_object();
  return w.take();
}

// `progress` is taken by value, so each send works on its own copy of the message.
Status send_progress(ProgressChannel& channel, UpdateProgress progress) {
  return channel.send(progress_json(progress));
}

ProgressSink forward_progress(ProgressChannel& channel) {
  return [&channel](const UpdateProgress& p) { (void)send_progress(channel, p); };
}

}  // namespace nimbra
