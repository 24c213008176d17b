// URL split, request text, header reading, status rules and the Content-Length reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HttpText.h"

using namespace brannix;

namespace {

// Checks the text side of the HTTP exchange on strings, from splitting a URL through building the
// request to reading the answer's header, status, range and length. The header reader gets the
// most care: Feed plays the socket, Read hands its Peek and Take to ReadHeaderBlock, and
// OneBytePerReceive works out the expected block the slow way, sharing just IsHeaderEnd with it.
// The other tests are tables whose rows sit on both sides of a limit. Sizes count characters
// without a terminator, and a path includes its leading slash.
struct UrlCase {
  std::u16string url;
  UrlParse result;
  std::u16string host, path;
  int port;
};

TEST(HttpText, ParseUrl) {
  // A port that is zero, negative or no number falls back to 80. Otherwise it is read as far as it
  // makes sense: " 81x" gives 81, and too many digits give the largest int. A host may have 79
  // characters and a path 1023, so 1022 letters after the slash fit and 1023 do not.
  const UrlCase cases[] = {
      {u"http://10.1.2.3:8080/soft/a.exe", UrlParse::kOk, u"10.1.2.3", u"/soft/a.exe", 8080},
      {u"HTTP://10.1.2.3/a", UrlParse::kOk, u"10.1.2.3", u"/a", 80},
      {u"10.1.2.3/a", UrlParse::kOk, u"10.1.2.3", u"/a", 80},
      {u"http://10.1.2.3:0/a", UrlParse::kOk, u"10.1.2.3", u"/a", 80},
      {u"http://10.1.2.3:x/a", UrlParse::kOk, u"10.1.2.3", u"/a", 80},
      {u"http://h:-5/a", UrlParse::kOk, u"h", u"/a", 80},
      {u"http://h: 81x/a/b?c", UrlParse::kOk, u"h", u"/a/b?c", 81},
      {u"http://h:99999999999999999999/a", UrlParse::kOk, u"h", u"/a", 2147483647},
      {u"http://10.1.2.3", UrlParse::kNoPath, u"", u"", 80},
      {std::u16string(u"http://") + std::u16string(79, u'a') + u"/p", UrlParse::kOk,
       std::u16string(79, u'a'), u"/p", 80},
      {std::u16string(u"http://") + std::u16string(80, u'a') + u"/p", UrlParse::kHostTooLong,
       u"", u"", 80},
      {u"http://h/" + std::u16string(1022, u'p'), UrlParse::kOk, u"h",
       u"/" + std::u16string(1022, u'p'), 80},
      {u"http://h/" + std::u16string(1023, u'p'), UrlParse::kPathTooLong, u"", u"", 80},
  };
  for (const UrlCase& c : cases) {
    // The URL is narrowed to char for the trace, which suits these ASCII rows. The minimum keeps
    // the range inside URLs shorter than 40 characters.
    SCOPED_TRACE(std::string(c.url.begin(), c.url.begin() + std::min<size_t>(c.url.size(), 40)));
    UrlParts parts;
    // A refused URL has to leave the host and path empty and the port at the 80 set here.
    parts.port = 80;
    ASSERT_EQ(c.result, ParseUrl(c.url, &parts));
    EXPECT_EQ(c.host, parts.host);
    EXPECT_EQ(c.path, parts.path);
    EXPECT_EQ(c.port, parts.port);
  }
}

TEST(HttpText, NumericHostAndLowBytes) {
  // Numeric means digits and dots, not a valid address: 300 is no octet, yet the host counts as
  // numeric. FetchFile can then report it as an invalid IP.
  EXPECT_TRUE(IsNumericHost(u"10.1.2.300"));
  EXPECT_FALSE(IsNumericHost(u"10.1.2.3a"));
  EXPECT_EQ(std::string("a\xE9-"), LowBytes(u"a\u00e9\u4e2d"));
}

TEST(HttpText, RequestForms) {
  char buf[kRequestBytes];
  const std::string tail =
      "Accept: */*\r\nUser-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.1)\r\n"
      "Connection: Keep-Alive\r\n\r\n";
  // A start of -1 asks for the whole file and leaves the Range line out. With a start of 0 or
  // more, as below, the line follows Host and its range is left open at the end.
  size_t n = BuildRequest("10.1.2.3", "/soft/a.exe", -1, buf);
  EXPECT_EQ("GET /soft/a.exe HTTP/1.1\r\nHost: 10.1.2.3\r\n" + tail, std::string(buf, n));
  n = BuildRequest("h", "/a", 123456, buf);
  EXPECT_EQ("GET /a HTTP/1.1\r\nHost: h\r\nRange:bytes=123456-\r\n" + tail, std::string(buf, n));
  // The returned length does not count the terminator, which is written right after the text.
  EXPECT_EQ('\0', buf[n]);
  // 1023 bytes fit, 1024 do not.
  size_t fixed = BuildRequest("h", "/", -1, buf) - 1;
  // The value in fixed is the length of everything but the path, 126 for host "h", so a path of
  // 897 characters fills the 1023 exactly. One more gives 0, which is how a request that does not
  // fit is reported.
  EXPECT_EQ(1023u, BuildRequest("h", "/" + std::string(1023 - fixed - 1, 'p'), -1, buf));
  EXPECT_EQ(0u, BuildRequest("h", "/" + std::string(1023 - fixed, 'p'), -1, buf));
}

// A socket as the header reader meets it: the bytes arrive in pieces (a peek shows at most
// what has arrived), then the peer closes, or a receive fails at byte failAt.
struct Feed {
  std::string bytes;
  std::vector<size_t> pieces;  // arrival sizes; what is left after them arrives whole
  // Index of the byte at which receiving fails; -1 means it never does.
  int failAt = -1;
  // The unread part that has arrived runs from next to arrived, so next never passes arrived. The
  // field piece is the index of the next arrival size, and receives counts the peeks.
  size_t next = 0, arrived = 0, piece = 0, receives = 0;
  int Peek(uint8_t* b, size_t n) {
    ++receives;
    if (static_cast<int>(next) == failAt) return -1;
    // New bytes arrive only once the earlier ones have been taken. Until then a peek shows the
    // same bytes again, as a real one does, so a reader that peeks without taking makes no
    // progress.
    if (next == arrived) {
      arrived = piece < pieces.size() ? std::min(bytes.size(), arrived + pieces[piece++])
                                      : bytes.size();
    }
    // Bytes before failAt stay readable even if later ones came in the same piece: with pieces of
    // 10 and 10 and a failure at 15, the second peek shows 5 bytes and the next one fails.
    size_t stop = failAt >= 0 ? std::min<size_t>(arrived, failAt) : arrived;
    // Once everything has been taken the count is 0, which is how a socket tells that the peer has
    // closed.
    size_t count = std::min(n, stop - next);
    std::memcpy(b, bytes.data() + next, count);
    return static_cast<int>(count);
  }
  // Nothing is checked against the end here, so n must not exceed what the last peek returned.
  int Take(uint8_t* b, int n) {
    std::memcpy(b, bytes.data() + next, n);
    next += n;
    return n;
  }
};

// The rule as written: one byte per receive until CR LF CR LF ends the block past index 3.
HeaderRead OneBytePerReceive(const std::string& bytes, int failAt, uint8_t* buf,
                             size_t* length) {
  for (size_t i = 0; i < kHeaderBytes; ++i) {
    *length = i;
    // The length was set to i just before, so both early returns report how many bytes were read.
    // Failure is tested before the end of the data, in the same order as in Peek.
    if (static_cast<int>(i) == failAt) return HeaderRead::kReceiveError;
    if (i >= bytes.size()) return HeaderRead::kClosed;
    buf[i] = static_cast<uint8_t>(bytes[i]);
    if (IsHeaderEnd(buf, i)) {
      *length = i + 1;
      return HeaderRead::kComplete;
    }
  }
  *length = kHeaderBytes;
  return HeaderRead::kNoEnd;
}

// The feed is taken by reference, so the caller can check afterwards how far it was read and how
// many peeks that took.
HeaderRead Read(Feed& feed, uint8_t* buf, size_t* length) {
  return ReadHeaderBlock(
      buf, [&](uint8_t* b, size_t n) { return feed.Peek(b, n); },
      [&](uint8_t* b, int n) { return feed.Take(b, n); }, length);
}

TEST(HttpText, HeaderBlockEndsAtItsEmptyLine) {
  // The zeros matter: the check of buf[25] below relies on them to show that no body byte was
  // written behind the block.
  uint8_t buf[kHeaderBytes] = {};
  size_t length = 0;
  Feed ok{"HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY", {}};
  EXPECT_EQ(HeaderRead::kComplete, Read(ok, buf, &length));
  EXPECT_EQ(25u, length);
  EXPECT_EQ(25u, ok.next);  // the body stays unread
  EXPECT_EQ(1u, ok.receives);  // all of it had arrived: one peek
  EXPECT_EQ(0, buf[25]);       // nor is it left in the block
  Feed startsEmpty{"\r\n\r\nX\r\n\r\n", {}};
  EXPECT_EQ(HeaderRead::kComplete, Read(startsEmpty, buf, &length));
  EXPECT_EQ(9u, length);  // an empty line at index 3 does not count
  Feed closed{"HTTP/1.1 200", {}};
  EXPECT_EQ(HeaderRead::kClosed, Read(closed, buf, &length));
  Feed error{"HTTP/1.1 200 OK\r\n", {}, 5};
  EXPECT_EQ(HeaderRead::kReceiveError, Read(error, buf, &length));
  EXPECT_EQ(5u, length);
  // The 1022 letters and the first CR LF fill the 1024 bytes exactly, and the second CR LF falls
  // outside. The block is therefore given up as endless, with all 1024 bytes taken from the
  // socket.
  Feed endless{std::string(1022, 'a') + "\r\n\r\n", {}};
  EXPECT_EQ(HeaderRead::kNoEnd, Read(endless, buf, &length));
  EXPECT_EQ(1024u, endless.next);
}

// However the bytes arrive, the block read is the one of one byte per receive, and the
// socket is left just past it.
TEST(HttpText, HeaderBlockAsOneBytePerReceive) {
  const std::string header = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n\r\n";
  struct Case {
    std::string bytes;
    std::vector<size_t> pieces;
    int failAt;
  };
  // Several rows split the final CR LF CR LF at different places. In the one with sizes
  // header.size() - 3 and 2, the first piece ends after a CR, the second is LF CR, and the last LF
  // arrives together with the body. The reader must join the end across three peeks and still
  // leave the ten digits unread.
  const Case cases[] = {
      {header + "0123456789", {1, 1, 1, 1, 1, 1, 1}, -1},  // a drip
      {header + "0123456789", {header.size() - 2, 1, 1}, -1},  // CR LF | CR | LF
      {header + "0123456789", {header.size() - 3, 2}, -1},
      {header + "\r\n\r\n", {header.size() + 1}, -1},  // body that looks like an end
      {"\r\n\r\n\r\n", {2, 2, 2}, -1},
      {"\r\n\r", {1, 1}, -1},  // closed inside the end
      {header, {10, 10}, 15},  // failure after a piece
      {std::string(1000, 'x') + "\r\n\r\n", {600, 300}, -1},  // end at 1023
      {std::string(1021, 'x') + "\r\n\r\n", {700, 700}, -1},  // no end within 1024
      {std::string(2000, 'x'), {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20) + " / " + std::to_string(c.bytes.size()));
    uint8_t want[kHeaderBytes] = {}, got[kHeaderBytes] = {};
    size_t wantLength = 0, gotLength = 0;
    HeaderRead expected = OneBytePerReceive(c.bytes, c.failAt, want, &wantLength);
    Feed feed{c.bytes, c.pieces, c.failAt};
    EXPECT_EQ(expected, Read(feed, got, &gotLength));
    EXPECT_EQ(wantLength, gotLength);
    // Both buffers start as zeros and are compared in full, so body bytes that were seen in a peek
    // but do not belong to the block show up as a difference.
    EXPECT_EQ(0, std::memcmp(want, got, kHeaderBytes));
    // The body is received from this position, so taking one byte too many would lose its start,
    // and one too few would put header bytes in front of it.
    EXPECT_EQ(std::min(wantLength, c.bytes.size()), feed.next);
  }
}

struct StatusCase {
  const char* block;
  bool probe, fetch;
};

TEST(HttpText, StatusLineRules) {
  // The code is looked for in the first line alone, so the 200 in a later field of the 500 answer
  // does not count. Something must come before it, which is why the line starting with " 200" is
  // refused.
  const StatusCase cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", true, true},
      {"HTTP/1.0 200 OK\r\n\r\n", true, true},
      {"HTTP/1.1 206 Partial Content\r\n\r\n", true, true},
      {"HTTP/1.1 404 Not Found\r\n\r\n", false, false},
      {" 200 OK\r\n\r\n", false, false},  // found at position 0
      {"HTTP/1.1 500 Error\r\nX: 200\r\n\r\n", false, false},
      {"X 206\r\n\r\n", true, true},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.block);
    size_t n = std::strlen(c.block);
    EXPECT_EQ(c.probe, ProbeStatusAccepted(c.block, n));
    EXPECT_EQ(c.fetch, FetchStatusAccepted(c.block, n));
  }
}

struct RangeCase {
  const char* block;
  bool accepted;
};

// Answers to "Range:bytes=100-" of a 1000-byte file.
TEST(HttpText, RangedAnswers) {
  // An accepted answer has status 206 in its proper place, the unit "bytes", a start of exactly
  // 100, an end from 100 to 999, and a total of 1000 or an asterisk. An end before 999 is allowed,
  // so the server may send less than was asked for. In the refused rows at least one of these is
  // broken.
  const RangeCase cases[] = {
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-999/1000\r\n\r\n", true},
      {"HTTP/1.1 206 Partial Content\r\ncontent-range:bytes 100-999/*\r\n\r\n", true},
      {"HTTP/1.1 206\r\nContent-Range: bytes 100-499/1000\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Range: bytes 100-999/1000\r\n\r\n", false},
      {"HTTP/1.1 206 Partial Content\r\n\r\n", false},  // no Content-Range
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/1000\r\n\r\n", false},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 101-999/1000\r\n\r\n", false},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-1000/1001\r\n\r\n", false},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-99/1000\r\n\r\n", false},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-1000/1000\r\n\r\n", false},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: 100-999/1000\r\n\r\n", false},
      {"HTTP/1.1 206 Partial Content\r\nX-Content-Range: bytes 100-999/1000\r\n\r\n", false},
      {"HTTP/1.1 OK 206\r\nContent-Range: bytes 100-999/1000\r\n\r\n", false},
      {"HTTP/1.1 2060 x\r\nContent-Range: bytes 100-999/1000\r\n\r\n", false},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(c.accepted, RangedAnswerAccepted(c.block, std::strlen(c.block), 100, 1000));
  }
}

struct LengthCase {
  const char* block;
  LengthRead result;
  int64_t value;
};

TEST(HttpText, ContentLength) {
  // The number is read up to the first character that does not fit, so "-7x" gives -7 and "abc"
  // gives 0; judging the range is left to the caller. The length limit applies to the text, not
  // the value: one more leading zero turns the same 12 into kTooLong. Without a line end the field
  // counts as missing, since 12345 might be the start of a longer number.
  const LengthCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", LengthRead::kValue, 1234},
      {"HTTP/1.1 200 OK\r\ncontent-length: 1234\r\n\r\n", LengthRead::kValue, 1234},
      {"HTTP/1.1 200 OK\r\nContent-Length:-7x\r\n\r\n", LengthRead::kValue, -7},
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", LengthRead::kValue, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", LengthRead::kMissing, 0},
      {"Content-Length: 5\r\n\r\n", LengthRead::kMissing, 0},  // at position 0
      {"HTTP/1.1 200 OK\r\n\r\n", LengthRead::kMissing, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12345", LengthRead::kMissing, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0000000000000000000012\r\n\r\n", LengthRead::kValue, 12},
      {"HTTP/1.1 200 OK\r\nContent-Length: 00000000000000000000012\r\n\r\n", LengthRead::kTooLong, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", LengthRead::kValue,
       INT64_MAX},
      // The whole name at the start of a line only.
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n\r\n", LengthRead::kMissing, 0},
      {"HTTP/1.1 200 OK\r\nX: Content-Length: 5\r\n\r\n", LengthRead::kMissing, 0},
      {"HTTP/1.1 200 OK\r\nContent-Lengthy: 5\r\n\r\n", LengthRead::kMissing, 0},
      {"HTTP/1.1 200 OK Content-Length: 5\r\n\r\n", LengthRead::kMissing, 0},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\nContent-Length: 7\r\n\r\n",
       LengthRead::kValue, 7},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.block);
    int64_t value = 0;
    // A wrong result ends the whole test here, as its value would mean nothing. The value starts
    // at 0 for each row, so rows without a length also check that none was stored.
    ASSERT_EQ(c.result, ReadContentLength(c.block, std::strlen(c.block), &value));
    EXPECT_EQ(c.value, value);
  }
}

}  // namespace
