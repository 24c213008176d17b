#include "Md5.h"

#include <cstring>

#include "Commclass.h"

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Little-endian word i of a 64-byte block, whatever the host's byte order.
inline uint32_t Word(const uint8_t* block, int i) {
  const uint8_t* p = block + 4 * i;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The auxiliary functions; F in a form with one operation fewer than the textbook one, G
// written out in its step below.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y ^ z); }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Hides a value's making from the optimiser, so that it keeps the sums in the order they
// are written instead of reassociating them.
inline uint32_t Formed(uint32_t v) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(v));
#endif
  return v;
}

}  // namespace

// b is the last of the four words to be ready: a + W[k] + K (and in round 2 the half of G
// without b) is formed first, off the chain, so that only the function of b, the rotation
// and the addition of b follow b's arrival.
#define MD5_STEP(f, a, b, c, d, k, s, t) \
  a = b + Rotl(Formed(a + Word(block, k) + (t)) + f(b, c, d), s)
// Round 2: the two halves of G never share a bit, so they may be added one by one.
#define MD5_STEP_G(a, b, c, d, k, s, t) \
  a = b + Rotl(Formed(a + Word(block, k) + (t) + (~d & c)) + (d & b), s)

void TMd5::Reset() {
  FState[0] = 0x67452301;
  FState[1] = 0xefcdab89;
  FState[2] = 0x98badcfe;
  FState[3] = 0x10325476;
  FLength = 0;
}

void TMd5::Transform(const uint8_t* block) {
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];

  MD5_STEP(F, a, b, c, d, 0, 7, 0xd76aa478);
  MD5_STEP(F, d, a, b, c, 1, 12, 0xe8c7b756);
  MD5_STEP(F, c, d, a, b, 2, 17, 0x242070db);
  MD5_STEP(F, b, c, d, a, 3, 22, 0xc1bdceee);
  MD5_STEP(F, a, b, c, d, 4, 7, 0xf57c0faf);
  MD5_STEP(F, d, a, b, c, 5, 12, 0x4787c62a);
  MD5_STEP(F, c, d, a, b, 6, 17, 0xa8304613);
  MD5_STEP(F, b, c, d, a, 7, 22, 0xfd469501);
  MD5_STEP(F, a, b, c, d, 8, 7, 0x698098d8);
  MD5_STEP(F, d, a, b, c, 9, 12, 0x8b44f7af);
  MD5_STEP(F, c, d, a, b, 10, 17, 0xffff5bb1);
  MD5_STEP(F, b, c, d, a, 11, 22, 0x895cd7be);
  MD5_STEP(F, a, b, c, d, 12, 7, 0x6b901122);
  MD5_STEP(F, d, a, b, c, 13, 12, 0xfd987193);
  MD5_STEP(F, c, d, a, b, 14, 17, 0xa679438e);
  MD5_STEP(F, b, c, d, a, 15, 22, 0x49b40821);

  MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562);
  MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340);
  MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51);
  MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
  MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105d);
  MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453);
  MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681);
  MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
  MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6);
  MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6);
  MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87);
  MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14ed);
  MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905);
  MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8);
  MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9);
  MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a);

  MD5_STEP(H, a, b, c, d, 5, 4, 0xfffa3942);
  MD5_STEP(H, d, a, b, c, 8, 11, 0x8771f681);
  MD5_STEP(H, c, d, a, b, 11, 16, 0x6d9d6122);
  MD5_STEP(H, b, c, d, a, 14, 23, 0xfde5380c);
  MD5_STEP(H, a, b, c, d, 1, 4, 0xa4beea44);
  MD5_STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9);
  MD5_STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60);
  MD5_STEP(H, b, c, d, a, 10, 23, 0xbebfbc70);
  MD5_STEP(H, a, b, c, d, 13, 4, 0x289b7ec6);
  MD5_STEP(H, d, a, b, c, 0, 11, 0xeaa127fa);
  MD5_STEP(H, c, d, a, b, 3, 16, 0xd4ef3085);
  MD5_STEP(H, b, c, d, a, 6, 23, 0x04881d05);
  MD5_STEP(H, a, b, c, d, 9, 4, 0xd9d4d039);
  MD5_STEP(H, d, a, b, c, 12, 11, 0xe6db99e5);
  MD5_STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8);
  MD5_STEP(H, b, c, d, a, 2, 23, 0xc4ac5665);

  MD5_STEP(I, a, b, c, d, 0, 6, 0xf4292244);
  MD5_STEP(I, d, a, b, c, 7, 10, 0x432aff97);
  MD5_STEP(I, c, d, a, b, 14, 15, 0xab9423a7);
  MD5_STEP(I, b, c, d, a, 5, 21, 0xfc93a039);
  MD5_STEP(I, a, b, c, d, 12, 6, 0x655b59c3);
  MD5_STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92);
  MD5_STEP(I, c, d, a, b, 10, 15, 0xffeff47d);
  MD5_STEP(I, b, c, d, a, 1, 21, 0x85845dd1);
  MD5_STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f);
  MD5_STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0);
  MD5_STEP(I, c, d, a, b, 6, 15, 0xa3014314);
  MD5_STEP(I, b, c, d, a, 13, 21, 0x4e0811a1);
  MD5_STEP(I, a, b, c, d, 4, 6, 0xf7537e82);
  MD5_STEP(I, d, a, b, c, 11, 10, 0xbd3af235);
  MD5_STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb);
  MD5_STEP(I, b, c, d, a, 9, 21, 0xeb86d391);

  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
}

#undef MD5_STEP
#undef MD5_STEP_G

void TMd5::Update(const void* data, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t pending = static_cast<size_t>(FLength % 64);
  FLength += size;
  if (pending != 0) {
    size_t take = 64 - pending < size ? 64 - pending : size;
    std::memcpy(FPending + pending, in, take);
    in += take;
    size -= take;
    if (pending + take < 64) return;
    Transform(FPending);
  }
  for (; size >= 64; in += 64, size -= 64) Transform(in);
  if (size != 0) std::memcpy(FPending, in, size);
}

TMd5Digest TMd5::Final() {
  const uint64_t bits = FLength * 8;
  static const uint8_t kPadding[64] = {0x80};
  size_t pending = static_cast<size_t>(FLength % 64);
  Update(kPadding, pending < 56 ? 56 - pending : 120 - pending);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
  Update(tail, 8);

  TMd5Digest digest;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(FState[i] >> (8 * j));
  }
  Reset();
  return digest;
}

TMd5Digest Md5Of(const void* data, size_t size) {
  TMd5 md5;
  md5.Update(data, size);
  return md5.Final();
}

std::string Md5Hex(const TMd5Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

TMd5Digest Md5OfSource(const TMd5Source& source, uint64_t length) {
  TMd5 md5;
  TAutoMem block(kMd5BlockSize);
  if (!block.GetPtr()) return md5.Final();
  const bool toEnd = length == 0;
  while (toEnd || length > 0) {
    int32_t want = kMd5BlockSize;
    if (!toEnd && length < static_cast<uint64_t>(want)) want = static_cast<int32_t>(length);
    int32_t got = source(block.GetPtr(), want);
    if (got <= 0) break;
    if (got > want) got = want;  // never count more than was asked for
    md5.Update(block.GetPtr(), static_cast<size_t>(got));
    if (!toEnd) length -= static_cast<uint64_t>(got);
  }
  return md5.Final();
}
