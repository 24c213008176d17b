// MD5 throughput: our Md5 against OpenSSL's MD5 over the same 64 MiB buffer. The three ways
// run in turn, five rounds, and each keeps its best round, so that a busy machine slows
// them alike. Also the resource package's way of reading: 8192-byte blocks through a scoped
// buffer. Every digest is compared.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Md5.h"

namespace {

template <typename F>
double Seconds(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* label = argc > 1 ? argv[1] : "this build";
  const size_t size = size_t(64) << 20;
  const int rounds = 5;
  std::vector<uint8_t> buffer(size);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < size; i += 8) {  // xorshift64: fills and touches every page
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&buffer[i], &x, 8);
  }

  double tOurs = 1e9, tBlocks = 1e9, tOpenSsl = 1e9;
  TMd5Digest ours{}, blocks{};
  unsigned char theirs[EVP_MAX_MD_SIZE];
  unsigned int theirsLength = 0;
  for (int round = 0; round < rounds; ++round) {
    tOurs = std::min(tOurs, Seconds([&] { ours = Md5Of(buffer.data(), size); }));
    size_t pos = 0;
    tBlocks = std::min(tBlocks, Seconds([&] {
      blocks = Md5OfSource(
          [&](void* out, int32_t want) {
            size_t take = std::min(static_cast<size_t>(want), size - pos);
            std::memcpy(out, buffer.data() + pos, take);
            pos += take;
            return static_cast<int32_t>(take);
          },
          0);
    }));
    tOpenSsl = std::min(tOpenSsl, Seconds([&] {
      EVP_Digest(buffer.data(), size, theirs, &theirsLength, EVP_md5(), nullptr);
    }));
    if (theirsLength != 16 || std::memcmp(ours.data(), theirs, 16) != 0 || blocks != ours) {
      std::fprintf(stderr, "digests differ: ours %s\n", Md5Hex(ours).c_str());
      return 1;
    }
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("MD5 of one 64 MiB buffer, %s, best of %d interleaved rounds (digest %s)\n", label,
              rounds, Md5Hex(ours).c_str());
  std::printf("  Md5 (ours), one call        %8.1f MiB/s  %.3f s\n", mib / tOurs, tOurs);
  std::printf("  Md5 (ours), 8 KiB blocks    %8.1f MiB/s  %.3f s\n", mib / tBlocks, tBlocks);
  std::printf("  OpenSSL MD5                 %8.1f MiB/s  %.3f s\n", mib / tOpenSsl, tOpenSsl);
  std::printf("  ratio ours / OpenSSL        %8.3f\n", tOpenSsl / tOurs);
  return 0;
}
