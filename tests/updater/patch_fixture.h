// A patch server for update tests: a list of files (path, content, exec) published on a real
// HTTP server on 127.0.0.1 as "dev/manifest-linux.json" plus content-addressed objects.
#pragma once

#include <string>
#include <vector>

#include "common/json_writer.h"
#include "support/digest.h"
#include "support/recording_channel.h"
#include "support/test_http_server.h"
#include "updater/progress.h"

namespace nimbra::test {

struct PatchFile {
  std::string path;
  std::string content;
  bool exec = false;
};

inline std::string object_path(const std::string& digest) {
  return "/objects/" + digest.substr(0, 2) + "/" + digest;
}

// Publishes `files` under `version` on `server`: the list and every object. Answers the list's
// text.
inline std::string publish(TestHttpServer& server, const std::string& version,
                           const std::vector<PatchFile>& files) {
  JsonWriter w;
  w.begin_object().key("version").string(version).key("files").begin_array();
  for (const auto& f : files) {
    const std::string digest = sha256_hex(f.content);
    w.begin_object().key("path").string(f.path).key("size").number(uint64_t{f.content.size()});
    w.key("sha256").string(digest);
    if (f.exec) w.key("exec").boolean(true);
    w.end_object();
    server.set(object_path(digest), Reply::ok(f.content));
  }
  w.end_array().end_object();
  std::string list = w.take();
  server.set("/dev/manifest-linux.json", Reply::ok(list));
  return list;
}

// How many of the channel's messages contain `needle` (a stage is "\"stage\":\"downloading\"").
inline size_t count_messages(const RecordingChannel& channel, std::string_view needle) {
  size_t n = 0;
  for (const auto& m : channel.messages()) n += m.find(needle) != std::string::npos;
  return n;
}

inline constexpr std::string_view kChecking = "\"stage\":\"checking\"";
inline constexpr std::string_view kDownloading = "\"stage\":\"downloading\"";
inline constexpr std::string_view kInstalling = "\"stage\":\"installing\"";

}  // namespace nimbra::test
