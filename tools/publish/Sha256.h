// SHA-256 of a byte string, in one piece or fed in parts. Portable; the listing's
// "FilesHash" values are its lowercase hexadecimal form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace publish {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // The 32-byte digest; the object is spent afterwards.
  void Final(uint8_t out[32]);
  // 64 lowercase hexadecimal digits.
  std::string FinalHex();

 private:
  void Block(const uint8_t* block);
  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes fed so far
};

std::string Sha256Hex(const void* data, size_t size);

}  // namespace publish
