// The signed listing's form, portably: where the seal lies and which bytes it covers in
// each encoding, what may follow it (nothing), how the terms are read (as the profile
// functions read them), the times, and the order of the checks with a stand-in verifier.
#include <gtest/gtest.h>

#include <string>

#include "ListingSeal.h"

namespace {

using velqor::CheckSignedListing;
using velqor::FindSeal;
using velqor::ListingCheck;
using velqor::ListingSeal;
using velqor::ReadReleaseTerms;
using velqor::ReleaseTerms;

const std::string kId = "0123456789abcdef";
// The 128 hex digits decode to 64 bytes of 0xCC, which the tests look for at signature[0] and
// signature[63].
const std::string kSig(128, 'c');
const std::string kSeal = "[Signature]\r\nKeyId=" + kId + "\r\nSignature=" + kSig + "\r\n";

// Puts a zero byte after each character, which is UTF-16 LE only for ASCII input. The mark is
// optional so that a seal can also be placed in the middle of other bytes.
std::string Utf16(const std::string& ascii, bool mark) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(ListingSeal, CoversTheBytesBeforeItsLineInEveryEncoding) {
  const std::string body = "[UpdateConfig]\r\nVersion=2.6\r\n";
  const struct {
    const char* form;
    std::string file;
    // An offset in bytes of the file, with the mark counted: body is 29 bytes, so its UTF-16 form
    // with mark gives 2 + 58 = 60.
    size_t signedSize;
  } rows[] = {
      {"CR LF", body + kSeal, body.size()},
      {"LF, no final line end", "a=1\n[Signature]\nKeyId=" + kId + "\nSignature=" + kSig, 4},
      {"UTF-8 mark", "\xEF\xBB\xBF" + body + kSeal, 3 + body.size()},
      {"UTF-16 LE", Utf16(body + kSeal, true), 2 + 2 * body.size()},
      {"ANSI bytes above 0x7F", "n=\xCB\xB5\xC3\xF7\r\n" + kSeal, 8},
      {"the seal alone", kSeal, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    ListingSeal seal;
    std::string why;
    ASSERT_TRUE(FindSeal(row.file, &seal, &why)) << why;
    EXPECT_EQ(seal.signedSize, row.signedSize);
    EXPECT_EQ(seal.keyId, kId);
    EXPECT_EQ(seal.signature[0], 0xCC);
  }
}

TEST(ListingSeal, NothingButItsTwoLinesMayFollowItsHeader) {
  const std::string id = "KeyId=" + kId + "\r\n", sig = "Signature=" + kSig + "\r\n";
  // substr(1) drops one of the 128 digits, and the odd byte leaves half a UTF-16 character at the
  // end. In the last row the file opens as UTF-8, so the seal's two-byte characters do not count
  // as a header line.
  const struct {
    const char* fault;
    std::string file;
  } rows[] = {
      {"no seal", "a=1\r\n"},
      {"header inside a line", "a=1 [Signature]\r\n" + id + sig},
      {"header with a blank", " [Signature]\r\n" + id + sig},
      {"header in other case", "[signature]\r\n" + id + sig},
      {"a key smuggled after it", kSeal + "Version=9\r\n"},
      {"a section after it", kSeal + "[FilesHash]\r\nValue1=" + std::string(64, 'b') + "\r\n"},
      {"a blank line inside it", "[Signature]\r\n\r\n" + id + sig},
      {"lines swapped", "[Signature]\r\n" + sig + id},
      {"short key id", "[Signature]\r\nKeyId=0123\r\n" + sig},
      {"signature of 127 digits", "[Signature]\r\n" + id + "Signature=" + kSig.substr(1) + "\r\n"},
      {"a blank after the signature", "[Signature]\r\n" + id + "Signature=" + kSig + " \r\n"},
      {"UTF-16 with an odd byte", Utf16(kSeal, true) + "x"},
      {"a UTF-16 seal after UTF-8 text", "a=1\r\n" + Utf16(kSeal, false)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    ListingSeal seal;
    // Set by hand, so that a write of 0 or of a found offset before the refusal would show.
    seal.signedSize = 77;
    std::string why;
    EXPECT_FALSE(FindSeal(row.file, &seal, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(seal.signedSize, 77u) << "a refused seal leaves the out-parameter alone";
  }
}

const std::string kTerms = "[Release]\r\nProduct=Lumetra\r\nSerial=5\r\nExpires=2030-01-01T00:00:00Z\r\n";

// The two counts are separate so that Entries(3, 2) leaves entry 3 with a digest but no size.
// Entry i gets the size 10 * i, so sizes that came out shifted or swapped would show.
std::string Entries(int num, int withSize) {
  std::string t = "[VelqorNum]\r\nNum=" + std::to_string(num) + "\r\n[FilesHash]\r\n";
  for (int i = 1; i <= num; ++i) t += "Value" + std::to_string(i) + "=" + std::string(64, 'A') + "\r\n";
  t += "[FilesSize]\r\n";
  for (int i = 1; i <= withSize; ++i) t += "Value" + std::to_string(i) + "=" + std::to_string(i * 10) + "\r\n";
  return t;
}

TEST(ListingSeal, TermsReadAsTheProfileFunctionsReadThem) {
  ReleaseTerms terms;
  std::string why;
  // Sections and keys in any case, blanks and quotes around values, the first key wins.
  ASSERT_TRUE(ReadReleaseTerms("[release]\r\n product = \"Lumetra\" \r\nSERIAL=7\r\nSerial=9\r\n"
                               "Expires=2030-01-01T00:00:00Z\r\n[Release]\r\nSerial=11\r\n" +
                                   Entries(2, 2), &terms, &why)) << why;
  EXPECT_EQ(terms.product, "Lumetra");
  // Serial=7 comes first; the 9 later in the same section and the 11 in the repeated [Release] are
  // both passed over.
  EXPECT_EQ(terms.serial, 7u);
  // 2030-01-01 lies 21915 days after 1970-01-01, at 86400 seconds a day.
  EXPECT_EQ(terms.expires, 1893456000);
  EXPECT_EQ(terms.sizes, (std::vector<uint64_t>{10, 20}));
  // Entries writes the digests in capitals; they come back in lower case.
  EXPECT_EQ(terms.digests, (std::vector<std::string>{std::string(64, 'a'), std::string(64, 'a')}));
  // UTF-16 LE reads the same.
  ReleaseTerms wide;
  ASSERT_TRUE(ReadReleaseTerms(Utf16(kTerms + Entries(1, 1), true), &wide, &why)) << why;
  EXPECT_EQ(wide.sizes, std::vector<uint64_t>{10});

  // named is a piece of the expected reason: it ties a row to its own fault, so that a text
  // refused for something else does not pass.
  const struct {
    const char* fault;
    std::string text;
    const char* named;
  } rows[] = {
      {"no product", "[Release]\r\nSerial=5\r\nExpires=2030-01-01T00:00:00Z\r\n", "Product"},
      {"serial 0", "[Release]\r\nProduct=L\r\nSerial=0\r\nExpires=2030-01-01T00:00:00Z\r\n", "Serial"},
      {"signed serial", "[Release]\r\nProduct=L\r\nSerial=+5\r\nExpires=2030-01-01T00:00:00Z\r\n", "Serial"},
      {"no expiry", "[Release]\r\nProduct=L\r\nSerial=5\r\n", "Expires"},
      {"an entry without size", kTerms + Entries(3, 2), "entry 3 has no size"},
      {"an entry without digest", kTerms + "[VelqorNum]\r\nNum=1\r\n[FilesSize]\r\nValue1=1\r\n",
       "entry 1 has no digest"},
      {"a count that is no number", kTerms + "[VelqorNum]\r\nNum=1.5\r\n", "Num"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    EXPECT_FALSE(ReadReleaseTerms(row.text, &terms, &why));
    EXPECT_NE(why.find(row.named), std::string::npos) << why;
  }
  // No count, or one below 1, means no entries (as the run counts them).
  for (const char* num : {"", "[VelqorNum]\r\nNum=\r\n", "[VelqorNum]\r\nNum=-3\r\n"}) {
    EXPECT_TRUE(ReadReleaseTerms(kTerms + num, &terms, &why)) << num << why;
    // terms may still hold entries from the reads above, so the empty list shows that a successful
    // read replaces them.
    EXPECT_TRUE(terms.sizes.empty());
  }
}

TEST(ListingSeal, UtcTimesBothWays) {
  const struct {
    const char* text;
    // Two of the rows lie beyond 2147483647, the largest signed 32-bit value, so the count needs
    // 64 bits.
    int64_t seconds;
  } good[] = {{"1970-01-01T00:00:00Z", 0},
              {"2000-02-29T12:34:56Z", 951827696},
              {"2038-01-19T03:14:08Z", 2147483648LL},
              {"2100-12-31T23:59:59Z", 4133980799LL}};
  for (const auto& row : good) {
    // Not 0, because the first row expects 0 and would pass even if nothing were written.
    int64_t s = -1;
    EXPECT_TRUE(velqor::ParseUtcTime(row.text, &s)) << row.text;
    EXPECT_EQ(s, row.seconds) << row.text;
    EXPECT_EQ(velqor::FormatUtcTime(row.seconds), row.text);
  }
  // 2023 is no leap year, and neither is 2100, which 100 divides but 400 does not; 2000 above is
  // one. The other rows break a field's range, the fixed width, the T or the Z, or the start at
  // 1970.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z",
                          "2024-01-01T24:00:00Z", "2024-01-01T00:00:00", "2024-01-01 00:00:00Z",
                          "1969-12-31T23:59:59Z", "2024-1-01T00:00:00Z", "2100-02-29T00:00:00Z"}) {
    int64_t s = 42;
    EXPECT_FALSE(velqor::ParseUtcTime(bad, &s)) << bad;
    EXPECT_EQ(s, 42) << bad;
  }
}

TEST(ListingSeal, ChecksInOrderWithTheSignatureOverTheSignedBytesOnly) {
  const std::string signedPart = kTerms + Entries(1, 1);
  const std::string file = signedPart + kSeal;
  std::string seen;
  bool answer = true;
  ListingCheck check;
  // The key that does not match comes first, so the right one must be picked by the seal's KeyId
  // and not by position. The matching key is last, which lets a row remove it with pop_back.
  check.keys.push_back({velqor::PublicKey{}, "ffffffffffffffff"});
  check.keys.push_back({velqor::PublicKey{{1}}, kId});
  check.product = "Lumetra";
  check.now = 1893456000 - 1;  // a second before the expiry
  check.lowestSerial = 5;
  // Captures by reference, so the copies of check made for the rows still write to the same seen
  // and obey the same answer.
  check.verify = [&](const velqor::TrustedKey& key, const void* bytes, size_t size,
                     const velqor::Signature& signature) {
    seen = key.id + "|" + std::string(static_cast<const char*>(bytes), size);
    // Looks at the last of the 64 bytes, so a signature decoded only in part is refused.
    return answer && signature[63] == 0xCC;
  };
  ReleaseTerms terms;
  std::string why;
  ASSERT_TRUE(CheckSignedListing(file, check, &terms, &why)) << why;
  EXPECT_EQ(seen, kId + "|" + signedPart);
  EXPECT_EQ(terms.serial, 5u) << "the serial recorded may come again";

  const struct {
    const char* fault;
    // Changes the row's own copy; the "bad signature" row leaves that copy as it is and turns the
    // verifier's answer instead.
    std::function<void(ListingCheck*)> change;
    const char* named;
    bool verifies;  // whether the signature is checked at all
  } rows[] = {
      {"expired this second", [](ListingCheck* c) { c->now += 1; }, "expired at 2030-01-01T00:00:00Z", true},
      {"below the recorded serial", [](ListingCheck* c) { c->lowestSerial = 6; }, "below", true},
      {"another product", [](ListingCheck* c) { c->product = "Ostrum"; }, "product 'Lumetra'", true},
      {"unknown key", [](ListingCheck* c) { c->keys.pop_back(); }, "not trusted", false},
      {"bad signature", [&](ListingCheck*) { answer = false; }, "does not match", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    ListingCheck c = check;
    answer = true;
    seen.clear();
    row.change(&c);
    EXPECT_FALSE(CheckSignedListing(file, c, &terms, &why));
    EXPECT_NE(why.find(row.named), std::string::npos) << why;
    // An expired, too old or foreign listing is refused only after its signature was checked,
    // while an unknown key leaves nothing to check it with.
    EXPECT_EQ(!seen.empty(), row.verifies);
  }
}

}  // namespace
