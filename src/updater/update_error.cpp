/*
 * Builds UpdateError values through static factories and turns them into the player's text. Each
 * factory starts from the private kind-only constructor and fills only the fields its kind uses:
 * text_ for a path, URL, folder or detail, a_ and b_ for two counts, io_ or json_ for a wrapped
 * error. text() switches on the kind and reads back just those fields, so a factory and its case
 * in text() must agree on which field holds what.
 */
#include "updater/update_error.h"

#include <cmath>
#include <cstdio>

namespace nimbra {

// Expands to a factory for a kind whose only payload is one string, moved into text_; it is
// undefined again after the eight factories below.
#define NIMBRA_TEXT_CTOR(fn, kind)                \
  UpdateError UpdateError::fn(std::string text) { \
    UpdateError e(Kind::kind);                    \
    e.text_ = std::move(text);                    \
    return e;                                     \
  }
NIMBRA_TEXT_CTOR(unsafe_path, UnsafePath)
NIMBRA_TEXT_CTOR(duplicate_path, DuplicatePath)
NIMBRA_TEXT_CTOR(checksum_mismatch, ChecksumMismatch)
NIMBRA_TEXT_CTOR(download, Download)
NIMBRA_TEXT_CTOR(missing_on_server, MissingOnServer)
NIMBRA_TEXT_CTOR(in_use, InUse)
NIMBRA_TEXT_CTOR(git_checkout, GitCheckout)
NIMBRA_TEXT_CTOR(not_absolute, NotAbsolute)
#undef NIMBRA_TEXT_CTOR

UpdateError UpdateError::size_mismatch(std::string path, uint64_t received, uint64_t expected) {
  UpdateError e(Kind::SizeMismatch);
  e.text_ = std::move(path);
  // a_ holds the bytes received and b_ those expected, and text() prints them in that order.
  e.a_ = received;
  e.b_ = expected;
  return e;
}

UpdateError UpdateError::no_space(uint64_t needed, uint64_t free) {
  UpdateError e(Kind::NoSpace);
  // Both are byte counts that text() shows through format_gib, e.g. 1610612736 needed prints
  // "1.5".
  e.a_ = needed;
  e.b_ = free;
  return e;
}

UpdateError UpdateError::cancelled() {
  return UpdateError(Kind::Cancelled);
}

UpdateError UpdateError::io(IoError error) {
  UpdateError e(Kind::Io);
  e.io_ = std::move(error);
  return e;
}

UpdateError UpdateError::io_at(std::string path, IoError error) {
  UpdateError e(Kind::IoAt);
  e.text_ = std::move(path);
  e.io_ = std::move(error);
  return e;
}

UpdateError UpdateError::bad_manifest(JsonError error) {
  UpdateError e(Kind::BadManifest);
  e.json_ = std::move(error);
  return e;
}

std::string format_gib(uint64_t bytes) {
  // Scaling by a power of two is exact, and printf rounds the exact binary value to nearest,
  // ties to even, which is the rounding the text promises.
  double gib = std::ldexp(static_cast<double>(bytes), -30);
  char buf[64];
  // The buffer is wide enough for any uint64_t: 2^64 bytes is 2^34 GiB, eleven digits before ".d".
  std::snprintf(buf, sizeof buf, "%.1f", gib);
  return buf;
}

std::string UpdateError::text() const {
  switch (kind_) {
    case Kind::UnsafePath:
      return "The patch list has an unsafe path: " + text_;
    case Kind::DuplicatePath:
      return "The patch list has " + text_ + " twice.";
    case Kind::ChecksumMismatch:
      return text_ + " did not download correctly (checksum mismatch).";
    case Kind::SizeMismatch:
      return text_ + " did not download correctly (" + std::to_string(a_) + " bytes, expected " +
             std::to_string(b_) + ").";
    case Kind::Download:
      return "Couldn't download a file: " + text_;
    case Kind::MissingOnServer:
      return "A file is missing on the patch server: " + text_;
    case Kind::InUse:
      return text_ + " is in use. Close the game, then retry.";
    case Kind::NoSpace:
      return "Not enough disk space: " + format_gib(a_) + " GB needed, " + format_gib(b_) +
             " GB free.";
    case Kind::GitCheckout:
      return "The game folder is a git checkout (a development folder). Choose another one in "
             "Settings: " +
             text_;
    case Kind::NotAbsolute:
      return "The game folder must be a full path: " + text_;
    case Kind::Cancelled:
      return "Cancelled.";
    case Kind::Io:
      return "File error: " + io_.text();
    case Kind::IoAt:
      return "File error on " + text_ + ": " + io_.text();
    case Kind::BadManifest:
      return "The patch list is broken: " + json_.text();
  }
  // Every enumerator returns above, so this gives an empty text only for a kind_ value outside the
  // enum.
  return {};
}

}  // namespace nimbra
