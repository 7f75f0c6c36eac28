// A port on 127.0.0.1 that refuses connections while the holder lives: bound but never
// listening, so no other server (of a test running beside this one) can take it meanwhile.
#pragma once

#include <cstdint>

namespace nimbra::test {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace nimbra::test
