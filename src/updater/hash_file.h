// SHA-256 of a file, read in pieces of at most 256 KiB with a cancel test before every read.
// Shared by the file check (many files on many threads) and the download's verification.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/io_error.h"
#include "common/path.h"
#include "common/result.h"
#include "updater/cancel.h"

namespace nimbra {

inline constexpr size_t kReadChunk = 256 * 1024;

// The digest as 64 lower-case hexadecimal digits. Adds each read's length to `counter` as it
// goes. A cancel test answering true ends it with an interrupted-kind error "cancelled"; a read
// interrupted by a signal is an error, not repeated. Thread-safe for distinct calls.
Result<std::string, IoError> hash_file(const Path& path, std::atomic<uint64_t>& counter,
                                       const CancelTest& is_cancelled);

// The digest of the first `length` bytes of an open file (fewer when it is shorter), read from
// offset 0 with positioned reads into `buffer`, without moving the file's offset: the download
// verifies the part file it still holds open, without opening it again. Same counter and cancel
// test as hash_file.
Result<std::string, IoError> hash_open_file(int fd, uint64_t length, std::atomic<uint64_t>& counter,
                                            const CancelTest& is_cancelled, char* buffer,
                                            size_t buffer_size);

// Lower-case hexadecimal text of `n` bytes.
std::string to_hex(const unsigned char* bytes, size_t n);

}  // namespace nimbra
