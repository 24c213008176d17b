// What an answer's header says beyond its status line: the code, the validator, the
// codings, a receiver's verdict on its ranged answer, and chunked bodies in any pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "HttpAnswer.h"

using namespace brannix;

namespace {

// Hands header blocks and chunked bodies, written as strings, straight to the parsing functions,
// with no socket. Code and Of wrap a block with its length, and Decode feeds one ChunkedReader
// piece by piece. The parts build on each other: a validator read from one answer is kept and
// handed to JudgeRangedAnswer, which decides whether a later ranged answer still belongs to the
// same file. Most checks are tables in which neighbouring rows differ in one detail, so a wrong
// verdict points to the rule that broke.
int Code(const std::string& block) { return StatusCode(block.c_str(), block.size()); }

// The code must be exactly three digits after an HTTP version: 2000 is refused rather than cut to
// 200, and a line without a reason phrase still counts. In every other case the result is -1.
TEST(HttpAnswer, StatusCode) {
  EXPECT_EQ(404, Code("HTTP/1.1 404 Not Found\r\n\r\n"));
  EXPECT_EQ(200, Code("HTTP/1.0 200\r\n\r\n"));
  EXPECT_EQ(-1, Code("HTTP/1.1 OK\r\n\r\n"));
  EXPECT_EQ(-1, Code("HTTP/1.1 2000 OK\r\n\r\n"));
  EXPECT_EQ(-1, Code("ICY 200 OK\r\n\r\n"));
}

Validator Of(const std::string& block) { return ReadValidator(block.c_str(), block.size()); }

TEST(HttpAnswer, ValidatorIsTheETagElseLastModified) {
  Validator both = Of("HTTP/1.1 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
                      "etag: \t\"abc\"\t \r\n\r\n");  // blanks are spaces and tabs
  // The ETag wins although Last-Modified comes first in the block, and its lower-case name is
  // still recognised.
  EXPECT_EQ(Validator::kETag, both.kind);
  EXPECT_EQ("\"abc\"", both.text);
  EXPECT_TRUE(both.ForIfRange());
  Validator date = Of("HTTP/1.1 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\n");
  EXPECT_EQ(Validator::kLastModified, date.kind);
  EXPECT_EQ("Mon, 01 Jan 2024 00:00:00 GMT", date.text);
  // A date is kept for comparing answers but not sent in If-Range. The same holds for the weak tag
  // below, as If-Range needs a strong validator.
  EXPECT_FALSE(date.ForIfRange());
  Validator weak = Of("HTTP/1.1 200 OK\r\nETag: W/\"abc\"\r\n\r\n");
  EXPECT_TRUE(weak.Weak());
  EXPECT_FALSE(weak.ForIfRange());
  EXPECT_FALSE(Of("HTTP/1.1 200 OK\r\nX-ETag: \"abc\"\r\n\r\n").Known());
  // A tag of 201 characters is dropped whole. Were it cut instead, two long tags with the same
  // beginning would look like one file.
  EXPECT_FALSE(Of("HTTP/1.1 200 OK\r\nETag: " + std::string(201, 'a') + "\r\n\r\n").Known());
  // A tag with a bare line feed would end the If-Range line early: it counts as none.
  EXPECT_FALSE(Of("HTTP/1.1 200 OK\r\nETag: \"a\nX: b\"\r\n\r\n").Known());

  // A fresh file's tag marked weak is the same file as its strong form; another kind, or
  // another tag, is not.
  EXPECT_TRUE(SameValidator(both, weak));
  // The hash has to follow SameValidator: tags that count as the same file must hash alike, so the
  // W/ mark cannot go into the hash.
  EXPECT_EQ(ValidatorHash(both), ValidatorHash(weak));
  EXPECT_FALSE(SameValidator(both, date));
  EXPECT_FALSE(SameValidator(both, Of("HTTP/1.1 200 OK\r\nETag: \"abd\"\r\n\r\n")));
  EXPECT_NE(ValidatorHash(both), ValidatorHash(Of("HTTP/1.1 200 OK\r\nETag: \"abd\"\r\n\r\n")));
  // The value 0 is kept for "no validator", which is why the hash of a known one is checked
  // further down not to be 0.
  EXPECT_EQ(0u, ValidatorHash(Validator()));
  EXPECT_LT(ValidatorHash(both), 1u << 24);  // the record field's last byte stays 0
  EXPECT_NE(0u, ValidatorHash(date));
}

// The name is the field's value as sent, the whole list included, for a coding that is refused. It
// is empty for identity and chunked bodies.
struct CodingCase {
  const char* fields;
  BodyCoding coding;
  const char* name;
};

TEST(HttpAnswer, BodyCodings) {
  const CodingCase cases[] = {
      {"", BodyCoding::kIdentity, ""},
      {"Content-Encoding: identity\r\n", BodyCoding::kIdentity, ""},
      {"Content-Encoding: gzip\r\n", BodyCoding::kContentCoded, "gzip"},
      {"Content-Encoding: identity, gzip\r\n", BodyCoding::kContentCoded, "identity, gzip"},
      {"Transfer-Encoding: Chunked\r\n", BodyCoding::kChunked, ""},
      {"Transfer-Encoding: gzip, chunked\r\n", BodyCoding::kTransferCoded, "gzip, chunked"},
      // The content coding is judged first: the chunks would carry gzip data.
      {"Transfer-Encoding: chunked\r\nContent-Encoding: br\r\n", BodyCoding::kContentCoded, "br"},
  };
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.fields);
    // The rows bring their own line ends, so the one added here is the empty line that closes the
    // block.
    std::string block = std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n";
    std::string name;
    EXPECT_EQ(c.coding, ReadBodyCoding(block.c_str(), block.size(), &name));
    EXPECT_EQ(c.name, name);
  }
}

struct RangedCase {
  const char* what;
  std::string block;
  RangedAnswer verdict;
};

TEST(HttpAnswer, RangedAnswerVerdicts) {
  // Asked for bytes 100- of a 1000-byte file whose ETag was "v1".
  Validator kept = Of("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n\r\n");
  const std::string range = "Content-Range: bytes 100-999/1000\r\n";
  // Evidence of another file comes before complaints about the range. A 206 with total 2000
  // instead of 1000 is kChanged, while the right total with start 0 instead of 100 is kBadRange. A
  // 200 is kChanged if its tag or length differs from what was kept, otherwise kNoRanges. A 416 is
  // kChanged if its total differs, otherwise just a status.
  const RangedCase cases[] = {
      {"the range of the same file", "HTTP/1.1 206 Partial\r\nETag: \"v1\"\r\n" + range,
       RangedAnswer::kAccepted},
      {"no validator in the answer", "HTTP/1.1 206 Partial\r\n" + range, RangedAnswer::kAccepted},
      {"another tag", "HTTP/1.1 206 Partial\r\nETag: \"v2\"\r\n" + range, RangedAnswer::kChanged},
      {"another size", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-1999/2000\r\n",
       RangedAnswer::kChanged},
      {"another range", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-999/1000\r\n",
       RangedAnswer::kBadRange},
      {"206 without a range", "HTTP/1.1 206 Partial\r\n", RangedAnswer::kBadRange},
      {"the whole new file (If-Range)", "HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: 1000\r\n",
       RangedAnswer::kChanged},
      {"a whole file of another size", "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n",
       RangedAnswer::kChanged},
      {"ranges ignored", "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 1000\r\n",
       RangedAnswer::kNoRanges},
      {"ranges ignored, no validator", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n",
       RangedAnswer::kNoRanges},
      {"a file that shrank", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */50\r\n",
       RangedAnswer::kChanged},
      {"416 of this size", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n",
       RangedAnswer::kStatus},
      {"404", "HTTP/1.1 404 Not Found\r\n", RangedAnswer::kStatus},
  };
  for (const RangedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string block = c.block + "\r\n";
    EXPECT_EQ(c.verdict, JudgeRangedAnswer(block.c_str(), block.size(), 100, 1000, kept));
  }
  // Without a kept validator, another tag tells nothing: the range is taken.
  std::string tagged = "HTTP/1.1 206 Partial\r\nETag: \"v2\"\r\n" + range + "\r\n";
  EXPECT_EQ(RangedAnswer::kAccepted,
            JudgeRangedAnswer(tagged.c_str(), tagged.size(), 100, 1000, Validator()));
}

// Feeds text in pieces of `piece` bytes (0: all at once); the data, and the last result.
ChunkedReader::Result Decode(const std::string& text, size_t piece, std::string* data) {
  // One reader serves all the pieces, since it must remember where it stopped, even in the middle
  // of a size or between CR and LF.
  ChunkedReader reader;
  ChunkedReader::Result result = ChunkedReader::kMore;
  auto sink = [&](const char* p, size_t n) {
    data->append(p, n);
    return true;
  };
  size_t at = 0;
  // Feeding stops at the first result other than kMore, so pieces after the end or after an error
  // never reach the reader. An empty text is not fed at all and gives kMore.
  while (at < text.size() && result == ChunkedReader::kMore) {
    size_t n = piece == 0 ? text.size() - at : std::min(piece, text.size() - at);
    result = reader.Feed(text.data() + at, n, sink);
    at += n;
  }
  return result;
}

TEST(HttpAnswer, ChunkedBodiesInAnyPieces) {
  // The size 1A is hexadecimal for 26. The semicolon inside the quoted extension, the blank after
  // 3 and the two trailer lines must all be skipped, leaving 1 + 26 + 3 = 30 bytes of data.
  const std::string body =
      "1\r\na\r\n"
      "1A;name=\"x;y\"\r\n" + std::string(26, 'b') + "\r\n"
      "3 \r\nccc\r\n"
      "0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n";
  const std::string want = "a" + std::string(26, 'b') + "ccc";
  for (size_t piece : {0, 1, 2, 7}) {
    SCOPED_TRACE(piece);
    std::string data;
    // The body is 83 bytes long, so with pieces of 0, 2 and 7 its last byte arrives together with
    // some of the junk. The junk must neither reach the data nor turn kDone into kBad.
    EXPECT_EQ(ChunkedReader::kDone, Decode(body + "JUNK", piece, &data));
    EXPECT_EQ(want, data);
  }
  std::string data;
  EXPECT_EQ(ChunkedReader::kDone, Decode("0\r\n\r\n", 0, &data));
  EXPECT_EQ("", data);
}

TEST(HttpAnswer, ChunkedBodiesThatAreNot) {
  // A body cut short is kMore, not kBad: the reader cannot know that nothing will follow, so its
  // caller must treat a connection that ends at kMore as a failure. The size 100000000 is
  // hexadecimal for 4294967296, the first value beyond 32 bits.
  const struct {
    const char* what;
    std::string text;
    ChunkedReader::Result result;
  } cases[] = {
      {"cut before the last chunk", "3\r\nabc\r\n", ChunkedReader::kMore},
      {"cut in the trailer", "0\r\nX: 1\r\n", ChunkedReader::kMore},
      {"not hexadecimal", "zz\r\nabc\r\n", ChunkedReader::kBad},
      {"no size", "\r\nabc\r\n", ChunkedReader::kBad},
      {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", ChunkedReader::kBad},
      {"a bare LF after the size", "3\nabc\r\n0\r\n\r\n", ChunkedReader::kBad},
      {"a size of 4 GiB or more", "100000000\r\n", ChunkedReader::kBad},
      {"an endless extension", "3;" + std::string(5000, 'e'), ChunkedReader::kBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both ways of feeding must agree, so an error may not depend on seeing the bad bytes in one
    // call.
    for (size_t piece : {0, 1}) {
      std::string data;
      EXPECT_EQ(c.result, Decode(c.text, piece, &data));
    }
  }
  // A sink that refuses ends the body as bad.
  ChunkedReader reader;
  EXPECT_EQ(ChunkedReader::kBad,
            reader.Feed("3\r\nabc\r\n", 8, [](const char*, size_t) { return false; }));
  // The same reader is fed again, now with a proper end and a sink that accepts. It must still
  // answer kBad, as an error is final for a reader.
  EXPECT_EQ(ChunkedReader::kBad, reader.Feed("0\r\n\r\n", 5, [](const char*, size_t) { return true; }));
}

}  // namespace
