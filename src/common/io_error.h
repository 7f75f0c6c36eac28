// A file-system error: either an operating-system error number or a message the program made
// itself. Its text is the system's description followed by " (os error N)", the one place where
// errno becomes text.
#pragma once

#include <cerrno>
#include <string>

namespace nimbra {

class IoError {
 public:
  IoError() = default;
  static IoError from_errno(int code) { return IoError(code, {}); }
  static IoError last_os_error() { return from_errno(errno); }
  // An error the program raises itself, without an error number; `kind_code` only classifies it
  // for the questions below and does not show in the text.
  static IoError custom(std::string message, int kind_code = 0) {
    IoError e(kind_code, std::move(message));
    e.custom_ = true;
    return e;
  }

  bool is_not_found() const { return code_ == ENOENT; }
  bool is_permission_denied() const { return code_ == EACCES || code_ == EPERM; }
  bool is_directory() const { return code_ == EISDIR; }

  std::string text() const;

 private:
  IoError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_ = 0;
  bool custom_ = false;
  std::string message_;
};

// The system's description of an error number, as strerror gives it.
std::string os_error_description(int code);

}  // namespace nimbra
