// Any byte stream from a server: the header reader stays inside its 1024 bytes, and the
// status rules and the Content-Length reader stay inside the block they are given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "HttpText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly kHeaderBytes, so ASan sees any write past the block.
  std::unique_ptr<uint8_t[]> block(new uint8_t[brannix::kHeaderBytes]);
  std::memset(block.get(), 0, brannix::kHeaderBytes);
  size_t next = 0;
  size_t length = 0;
  auto recvOne = [&](uint8_t* b) {
    if (next >= size) return 0;
    if (data[next] == 0xFF && next + 1 < size && data[next + 1] == 0xFE) return -1;
    *b = data[next++];
    return 1;
  };
  brannix::HeaderRead result = brannix::ReadHeaderBlock(block.get(), recvOne, &length);
  if (length > brannix::kHeaderBytes) __builtin_trap();
  if (result == brannix::HeaderRead::kComplete && !brannix::IsHeaderEnd(block.get(), length - 1)) {
    __builtin_trap();
  }
  const char* text = reinterpret_cast<const char*>(block.get());
  brannix::ProbeStatusAccepted(text, length);
  brannix::FetchStatusAccepted(text, length);
  brannix::RangedAnswerAccepted(text, length, 100, 1000);
  std::string_view field;
  if (brannix::FindHeaderValue(text, length, "Content-Range", &field) &&
      (field.data() < text || field.data() + field.size() > text + length)) {
    __builtin_trap();
  }
  int64_t value = 0;
  brannix::ReadContentLength(text, length, &value);
  return 0;
}
