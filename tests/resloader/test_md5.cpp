// Md5 against the RFC 1321 test suite, against md5sum on larger data, and the block reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Md5.h"
#include "NativeSupport.h"

namespace {

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Md5Hex(Md5Of(c.text, std::string(c.text).size())), c.digest);
  }
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
  std::vector<uint8_t> data = nativetest::RandomBytes(1000, 7);
  const TMd5Digest whole = Md5Of(data.data(), data.size());
  for (size_t piece = 1; piece <= 130; ++piece) {
    TMd5 md5;
    for (size_t at = 0; at < data.size(); at += piece) {
      md5.Update(data.data() + at, std::min(piece, data.size() - at));
    }
    ASSERT_EQ(md5.Final(), whole) << "pieces of " << piece;
  }
  // Final starts over.
  TMd5 md5;
  md5.Update("abc", 3);
  md5.Final();
  EXPECT_EQ(Md5Hex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, AgreesWithMd5sum) {
  // Lengths around the padding boundary, around the reader's 8192-byte block, and larger.
  const size_t sizes[] = {55, 56, 57, 63, 64, 65, 119, 120, 8191, 8192, 8193, 3 * 1024 * 1024 + 77};
  nativetest::TempFolder folder;
  std::string command = "md5sum";
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t size : sizes) {
    inputs.push_back(nativetest::RandomBytes(size, static_cast<uint32_t>(size)));
    std::string path = folder.Path() + "/" + std::to_string(size);
    ASSERT_TRUE(nativetest::WriteBytes(path, inputs.back()));
    command += " " + path;
  }
  std::string output;
  ASSERT_EQ(nativetest::RunCommand(command, &output), 0) << output;
  std::istringstream lines(output);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    std::string expected, name;
    ASSERT_TRUE(lines >> expected >> name);
    const std::vector<uint8_t>& in = inputs[i];
    EXPECT_EQ(Md5Hex(Md5Of(in.data(), in.size())), expected);
    size_t pos = 0;
    TMd5Digest streamed = Md5OfSource(
        [&](void* buffer, int32_t want) {
          int32_t take = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(want), in.size() - pos));
          std::memcpy(buffer, in.data() + pos, static_cast<size_t>(take));
          pos += static_cast<size_t>(take);
          return take;
        },
        0);
    EXPECT_EQ(Md5Hex(streamed), expected);
  }
}

// A source over a byte vector that records what it was asked for and gives at most
// `most` bytes a call.
struct RecordingSource {
  const std::vector<uint8_t>* data;
  size_t most;
  size_t pos = 0;
  std::vector<int32_t> asked;
  int32_t operator()(void* buffer, int32_t want) {
    asked.push_back(want);
    size_t take = std::min({static_cast<size_t>(want), most, data->size() - pos});
    std::memcpy(buffer, data->data() + pos, take);
    pos += take;
    return static_cast<int32_t>(take);
  }
};

TEST(Md5OfSource, LengthsShortReadsAndEnd) {
  const std::vector<uint8_t> data = nativetest::RandomBytes(20000, 3);
  auto md5First = [&](size_t n) { return Md5Of(data.data(), n); };
  const struct {
    uint64_t length;
    size_t most;  // bytes the source gives per call at most
    size_t digested;
  } cases[] = {
      {0, SIZE_MAX, 20000},       // 0: up to the end
      {100, SIZE_MAX, 100},       // a count stops the reading
      {8192, SIZE_MAX, 8192},
      {8193, SIZE_MAX, 8193},
      {1u << 30, SIZE_MAX, 20000},  // beyond the end: up to the end
      {0, 1000, 20000},           // short reads go on until the source gives nothing
      {10001, 777, 10001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " most " << c.most);
    RecordingSource source{&data, c.most};
    TMd5Digest got = Md5OfSource(std::ref(source), c.length);
    EXPECT_EQ(got, md5First(c.digested));
    for (int32_t want : source.asked) {
      EXPECT_GT(want, 0);
      EXPECT_LE(want, kMd5BlockSize);
    }
    EXPECT_EQ(source.pos, c.digested);
  }
}

}  // namespace
