// Keys and signatures made by Debian's `minisign` tool at test time, so that the verification is
// checked against the reference implementation rather than against itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace nimbra::test {

struct MinisignKeyPair {
  Path public_file;
  Path secret_file;
  std::string public_text;    // the public-key file's text
  std::string public_base64;  // the configuration's form
};

inline std::string base64_of(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

inline void run_or_fail(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
}

// A passwordless key pair in `dir` named `name`.pub / `name`.key.
inline MinisignKeyPair make_minisign_keys(const TempDir& dir, const std::string& name) {
  MinisignKeyPair keys;
  keys.public_file = dir / (name + ".pub");
  keys.secret_file = dir / (name + ".key");
  run_or_fail("minisign -G -W -p '" + keys.public_file.bytes() + "' -s '" +
              keys.secret_file.bytes() + "'");
  keys.public_text = read_file(keys.public_file).value_or("");
  keys.public_base64 = base64_of(keys.public_text);
  return keys;
}

// Not an aggregate: GCC 12 at -O3 reports the string of an aggregate nested in a table row as
// maybe used uninitialized.
struct SignOptions {
  SignOptions() = default;
  SignOptions(bool legacy_algorithm, std::string comment)
      : legacy(legacy_algorithm), trusted_comment(std::move(comment)) {}
  bool legacy = false;          // "Ed" instead of the prehashed "ED"
  std::string trusted_comment;  // empty: minisign's own (time stamp and file name)
};

// The trusted comment that names a release, as tools/make-release writes it.
inline std::string release_comment(const std::string& version, uint64_t size,
                                   const std::string& platform = "linux-x86_64") {
  return "NIMBRA Launcher " + version + " " + platform + " size=" + std::to_string(size);
}

// The text of the .minisig file for `file`.
inline std::string minisign_sign(const MinisignKeyPair& keys, const Path& file,
                                 const SignOptions& options = {}) {
  Path sig(file.bytes() + ".minisig");
  std::string command = "minisign -S -s '" + keys.secret_file.bytes() + "' -m '" + file.bytes() +
                        "' -x '" + sig.bytes() + "'";
  if (options.legacy) command += " -l";
  if (!options.trusted_comment.empty()) command += " -t '" + options.trusted_comment + "'";
  run_or_fail(command);
  return read_file(sig).value_or("");
}

}  // namespace nimbra::test
