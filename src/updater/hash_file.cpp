#include "updater/hash_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace nimbra {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string to_hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

Result<std::string, IoError> hash_file(const Path& path, std::atomic<uint64_t>& counter,
                                       const CancelTest& is_cancelled) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{IoError::last_os_error()};
  FdCloser closer{fd};
  // Tells the kernel to read ahead aggressively; the whole file is read once, front to back.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // OpenSSL's SHA-256 uses the CPU's SHA extensions where present; the check phase is bound by
  // this loop, so no other digest implementation is used.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Err{IoError::custom("SHA-256 is unavailable")};
  }
  // One buffer per thread, zero-filled once: a check of many small files would otherwise spend
  // more time clearing fresh 256 KiB buffers than hashing.
  thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[kReadChunk]());
  for (;;) {
    if (is_cancelled()) return Err{IoError::custom("cancelled", EINTR)};
    ssize_t got = ::read(fd, buf.get(), kReadChunk);
    if (got < 0) return Err{IoError::last_os_error()};
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(got));
    counter.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return to_hex(md, len);
}

Result<std::string, IoError> hash_open_file(int fd, uint64_t length, std::atomic<uint64_t>& counter,
                                            const CancelTest& is_cancelled, char* buffer,
                                            size_t buffer_size) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Err{IoError::custom("SHA-256 is unavailable")};
  }
  // The length is known, so a small file costs one read: no second read to find its end.
  uint64_t offset = 0;
  while (offset < length) {
    if (is_cancelled()) return Err{IoError::custom("cancelled", EINTR)};
    size_t want = static_cast<size_t>(std::min<uint64_t>(length - offset, buffer_size));
    ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    if (got < 0) return Err{IoError::last_os_error()};
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(got));
    counter.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    offset += static_cast<uint64_t>(got);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return to_hex(md, len);
}

}  // namespace nimbra
