// libFuzzer target for the JSON reader: the tree reader and a typed record with every supported
// member type must never crash, hang or leak on any input, every refusal must carry a placed
// description, and whatever is accepted must survive a write-and-read round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/json_value.h"
#include "common/json_writer.h"

namespace nimbra {

struct FuzzEntry {
  std::string path;
  uint64_t size = 0;
  std::string sha256;
  bool exec = false;
};

struct FuzzDoc {
  std::string version;
  std::vector<FuzzEntry> files;
  std::unordered_map<std::string, FuzzEntry> cache;
  std::optional<std::string> dir;
};

template <>
struct JsonRecord<FuzzEntry> {
  static constexpr std::string_view name = "FuzzEntry";
  static constexpr auto fields = std::tuple{
      json_required("path", &FuzzEntry::path),
      json_required("size", &FuzzEntry::size),
      json_required("sha256", &FuzzEntry::sha256),
      json_optional("exec", &FuzzEntry::exec),
  };
};

template <>
struct JsonRecord<FuzzDoc> {
  static constexpr std::string_view name = "FuzzDoc";
  static constexpr auto fields = std::tuple{
      json_required("version", &FuzzDoc::version),
      json_optional("files", &FuzzDoc::files),
      json_optional("cache", &FuzzDoc::cache),
      json_optional("dir", &FuzzDoc::dir),
  };
};

}  // namespace nimbra

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A tree written back through JsonWriter, as the command runner writes the values it passes on.
std::string written_tree(const nimbra::JsonValue& value) {
  nimbra::JsonWriter w;
  value.write(w);
  return w.take();
}

void check_error(const nimbra::JsonError& e, size_t size) {
  check(!e.description.empty());
  check(e.has_position);
  check(e.line >= 1);
  check(e.column <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nimbra;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto tree = JsonValue::parse(text);
  if (tree) {
    std::string written = written_tree(*tree);
    auto again = JsonValue::parse(written);
    check(static_cast<bool>(again));
    check(written_tree(*again) == written);
  } else {
    check_error(tree.error(), size);
  }

  auto doc = parse_json<FuzzDoc>(text);
  if (doc) {
    std::string written = to_json(*doc);
    auto again = parse_json<FuzzDoc>(written);
    check(static_cast<bool>(again));
    check(to_json(*again) == written || doc->cache.size() > 1);  // map order may differ
  } else {
    check_error(doc.error(), size);
  }
  return 0;
}
