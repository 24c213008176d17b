// MD5 message digest (RFC 1321): the digest of the resource package and of anything else
// that needs one. Portable: no Win32, so the native build tests and fuzzes it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The 16 digest bytes in their standard order.
using TMd5Digest = std::array<uint8_t, 16>;

class TMd5 {
 public:
  TMd5() { Reset(); }

  void Reset();
  void Update(const void* data, size_t size);
  // Digest of everything given since the last Reset; starts over afterwards.
  TMd5Digest Final();

 private:
  void Transform(const uint8_t* block);

  uint32_t FState[4];
  uint64_t FLength;  // bytes given so far
  uint8_t FPending[64];
};

TMd5Digest Md5Of(const void* data, size_t size);

// Lower-case hexadecimal text of a digest, as md5sum prints it.
std::string Md5Hex(const TMd5Digest& digest);

// Stream digests read in blocks of this size.
constexpr int32_t kMd5BlockSize = 8192;

// Copies up to size bytes into buffer and returns how many it gave; 0 (or less) when the
// source has nothing more.
using TMd5Source = std::function<int32_t(void* buffer, int32_t size)>;

// MD5 of the next length bytes of source (0: everything up to its end), read in
// kMd5BlockSize blocks through a scoped buffer. A source that runs dry ends the digest
// early; without a scratch buffer nothing is read (the digest of no bytes).
TMd5Digest Md5OfSource(const TMd5Source& source, uint64_t length);
