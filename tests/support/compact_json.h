// A parsed JSON value written back as compact text, so that a test compares what it read with
// the text it expects in one assertion.
#pragma once

#include <string>

#include "common/json_value.h"
#include "common/json_writer.h"

namespace nimbra::test {

inline std::string compact_json(const JsonValue& value) {
  JsonWriter w;
  value.write(w);
  return w.take();
}

}  // namespace nimbra::test
