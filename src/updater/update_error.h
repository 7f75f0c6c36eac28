// UpdateError: the game patcher's one error type. Fourteen kinds, each with a fixed payload and a
// fixed text for the player; the text is the only form in which an error leaves the patcher.
#pragma once

#include <cstdint>
#include <string>

#include "common/io_error.h"
#include "common/json_error.h"

namespace nimbra {

class UpdateError {
 public:
  enum class Kind : uint8_t {
    UnsafePath,
    DuplicatePath,
    ChecksumMismatch,
    SizeMismatch,
    Download,
    MissingOnServer,
    InUse,
    NoSpace,
    GitCheckout,
    NotAbsolute,
    Cancelled,
    Io,
    IoAt,
    BadManifest,
  };

  static UpdateError unsafe_path(std::string path);
  static UpdateError duplicate_path(std::string path);
  static UpdateError checksum_mismatch(std::string path);
  static UpdateError size_mismatch(std::string path, uint64_t received, uint64_t expected);
  static UpdateError download(std::string detail);
  static UpdateError missing_on_server(std::string url);
  static UpdateError in_use(std::string path);
  static UpdateError no_space(uint64_t needed, uint64_t free);
  static UpdateError git_checkout(std::string folder);
  static UpdateError not_absolute(std::string folder);
  static UpdateError cancelled();
  static UpdateError io(IoError error);
  static UpdateError io_at(std::string path, IoError error);
  static UpdateError bad_manifest(JsonError error);

  bool is(Kind k) const { return kind_ == k; }
  // The payload's main text: the path, URL, folder or download detail (empty for other kinds).
  const std::string& detail() const { return text_; }
  const IoError& io_error() const { return io_; }

  // The player's text: the kind's template with the payload put in.
  std::string text() const;

 private:
  explicit UpdateError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  uint64_t a_ = 0, b_ = 0;
  IoError io_;
  JsonError json_;
};

// Bytes shown in units of 2^30 with one decimal, ties to even ("0.2" for 256 MiB).
std::string format_gib(uint64_t bytes);

}  // namespace nimbra
