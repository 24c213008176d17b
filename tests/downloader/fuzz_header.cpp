// Any byte stream from a server, arriving in any pieces: the header reader stays inside
// its 1024 bytes and reads what one byte per receive would, and the status rules and the
// Content-Length reader stay inside the block they are given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "HttpAnswer.h"
#include "HttpText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte shapes the arrival pieces; a receive fails where 0xFF 0xFE stand.
  const unsigned shape = data[0];
  ++data;
  --size;
  size_t failAt = size;
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xFE) {
      failAt = i;
      break;
    }
  }
  // Exactly kHeaderBytes, so ASan sees any write past the block.
  std::unique_ptr<uint8_t[]> block(new uint8_t[brannix::kHeaderBytes]);
  std::memset(block.get(), 0, brannix::kHeaderBytes);
  size_t next = 0, arrived = 0, piece = 0;
  auto peek = [&](uint8_t* b, size_t n) {
    if (next == failAt && failAt < size) return -1;
    if (next == arrived) arrived = std::min(size, arrived + 1 + (shape * ++piece) % 61);
    size_t count = std::min(n, std::min(arrived, failAt) - next);
    std::memcpy(b, data + next, count);
    return static_cast<int>(count);
  };
  auto take = [&](uint8_t* b, int n) {
    std::memcpy(b, data + next, n);
    next += n;
    return n;
  };
  size_t length = 0;
  brannix::HeaderRead result = brannix::ReadHeaderBlock(block.get(), peek, take, &length);
  if (length > brannix::kHeaderBytes || next != length) __builtin_trap();
  // One byte per receive: the block ends at the first CR LF CR LF past index 3.
  size_t end = 0;
  for (size_t i = 5; i <= std::min(size, brannix::kHeaderBytes); ++i) {
    if (std::memcmp(data + i - 4, "\r\n\r\n", 4) == 0) {
      end = i;
      break;
    }
  }
  size_t limit = std::min(failAt, brannix::kHeaderBytes);
  if (end != 0 && end <= failAt) {
    if (result != brannix::HeaderRead::kComplete || length != end) __builtin_trap();
  } else if (result == brannix::HeaderRead::kComplete || length != limit) {
    __builtin_trap();
  }
  if (std::memcmp(block.get(), data, length) != 0) __builtin_trap();
  for (size_t i = length; i < brannix::kHeaderBytes; ++i) {
    if (block[i] != 0) __builtin_trap();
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
  brannix::StatusCode(text, length);
  std::string name;
  brannix::ReadBodyCoding(text, length, &name);
  brannix::Validator kept = brannix::ReadValidator(text, length);
  if (kept.text.size() > brannix::kValidatorChars) __builtin_trap();
  brannix::JudgeRangedAnswer(text, length, 100, 1000, kept);
  brannix::ValidatorHash(kept);

  // The bytes after the block as a chunked body, arriving in the same pieces: the data it
  // gives are never more than it was fed, and whole or in pieces it reads the same.
  const char* body = reinterpret_cast<const char*>(data) + length;
  const size_t bodySize = size - length;
  std::string whole, pieces;
  auto into = [](std::string* out) {
    return [out](const char* p, size_t n) {
      out->append(p, n);
      return true;
    };
  };
  brannix::ChunkedReader one, many;
  brannix::ChunkedReader::Result first = one.Feed(body, bodySize, into(&whole));
  brannix::ChunkedReader::Result last = brannix::ChunkedReader::kMore;
  for (size_t at = 0, k = 1; at < bodySize && last == brannix::ChunkedReader::kMore; ++k) {
    size_t n = std::min(bodySize - at, 1 + (shape * k) % 17);
    last = many.Feed(body + at, n, into(&pieces));
    at += n;
  }
  if (first != last || whole != pieces || whole.size() > bodySize) __builtin_trap();
  return 0;
}
