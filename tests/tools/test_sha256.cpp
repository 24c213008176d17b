// SHA-256: published vectors, every padding boundary against the system's sha256sum, and
// feeding in parts.
#include <gtest/gtest.h>

#include <string>

#include "NativeSupport.h"
#include "Sha256.h"

namespace {

// The 56-letter message leaves no room in its block for the padding byte and 8-byte length, so it
// takes a second; the million letters fill exactly 15625 blocks, leaving the padding a block of
// its own.
TEST(Sha256, KnownVectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Cuts the million-letter input to 20 characters in a failure message.
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(publish::Sha256Hex(c.input.data(), c.input.size()), c.digest);
  }
}

TEST(Sha256, AgreesWithSha256sumAtEveryBoundaryAndInParts) {
  nativetest::TempFolder dir;
  // 55 bytes plus 9 of padding fill one 64-byte block, while 56 spill into a second; 119 and 120
  // repeat this one block later.
  for (size_t size : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 70000u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes = nativetest::RandomBytes(size, static_cast<uint32_t>(size));
    const std::string file = dir / ("f" + std::to_string(size));
    ASSERT_TRUE(nativetest::WriteBytes(file, bytes));
    std::string out;
    ASSERT_EQ(nativetest::RunCommand("sha256sum " + file, &out), 0) << out;
    // sha256sum prints 64 hex digits, then the file name.
    const std::string expected = out.substr(0, 64);
    EXPECT_EQ(publish::Sha256Hex(bytes.data(), bytes.size()), expected);
    // Fed in uneven parts, the buffered path must give the same digest.
    publish::Sha256 h;
    // Parts run 1, 4, 13, 40, 24, 73; the +1 keeps step above zero, so the loop ends.
    for (size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 97 + 1) {
      h.Update(bytes.data() + at, std::min(step, size - at));
    }
    EXPECT_EQ(h.FinalHex(), expected);
  }
}

}  // namespace
