// What an answer's header says beyond its status line and length: the status code, the
// server's validator of the file (ETag, else Last-Modified), its content and transfer
// codings, the judgement of a receiver's ranged answer, and the reader of a chunked body.
// Compiles in the Windows and the native build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brannix {

// The three digits after "HTTP/x.y " of the status line, or -1 when it has none.
int StatusCode(const char* block, size_t length);

// The validator a server gives a file: its ETag when it sends one, else its Last-Modified.
struct Validator {
  enum Kind { kNone, kETag, kLastModified };
  Kind kind = kNone;
  std::string text;  // the field's value, blanks around it cut (an ETag with its quotes)

  bool Known() const { return kind != kNone; }
  // "W/" before the quotes: the server does not promise byte for byte.
  bool Weak() const { return kind == kETag && text.compare(0, 2, "W/") == 0; }
  // Usable in If-Range: only a strong ETag is (a date may be judged weak by the server, a
  // weak tag never matches, and either would turn every ranged answer into a whole file).
  bool ForIfRange() const { return kind == kETag && !Weak(); }
};

// Validators longer than this are not kept (no server sends them; a request must fit).
constexpr size_t kValidatorChars = 200;

Validator ReadValidator(const char* block, size_t length);

// The same file by the server's word: the same kind and text, an ETag's "W/" ignored (a
// server may mark a fresh file's tag weak and the same tag strong a second later).
bool SameValidator(const Validator& a, const Validator& b);

// A fingerprint of the validator for the resume record, below 2^24; 0 only for none.
uint32_t ValidatorHash(const Validator& v);

enum class BodyCoding {
  kIdentity,      // the bytes are the file's
  kChunked,       // Transfer-Encoding: chunked, with identity content
  kContentCoded,  // a Content-Encoding other than identity (gzip, ...): never asked for
  kTransferCoded  // a Transfer-Encoding other than plain "chunked"
};

// The body's coding by Content-Encoding and Transfer-Encoding; *name is the field's value
// when it is refused.
BodyCoding ReadBodyCoding(const char* block, size_t length, std::string* name);

// A receiver's answer to "Range:bytes=<firstByte>-" for a file of `total` bytes whose
// validator is `kept` (kNone: none known).
enum class RangedAnswer {
  kAccepted,   // 206 of that range, the same file
  kChanged,    // the file on the server is another one now: another validator or size
  kNoRanges,   // 200 for the same (or an unknown) file: the server ignores ranges
  kBadRange,   // 206 without a Content-Range of the range asked for
  kStatus,     // any other status; StatusCode tells which
};
RangedAnswer JudgeRangedAnswer(const char* block, size_t length, int64_t firstByte,
                               int64_t total, const Validator& kept);

// Reads a chunked body as it arrives, in any pieces: hexadecimal chunk sizes (extensions
// after ";" skipped), each chunk's data and CR LF, the last chunk of size 0 and the
// trailer lines up to the empty one. Feed returns kMore while the body goes on, kDone at
// its end (bytes after it are not taken), kBad at anything that is not a chunked body.
class ChunkedReader {
 public:
  enum Result { kMore, kDone, kBad };

  // Data bytes go to sink(const char*, size_t), which returns false to stop (kBad).
  template <class Sink>
  Result Feed(const char* data, size_t size, Sink&& sink) {
    size_t i = 0;
    while (i < size) {
      if (state_ == kData) {
        size_t n = size - i;
        if (n > left_) n = static_cast<size_t>(left_);
        if (!sink(data + i, n)) return Fail();
        i += n;
        left_ -= n;
        if (left_ == 0) state_ = kDataEnd;
        continue;
      }
      Result r = Step(data[i++]);
      if (r != kMore) return r;
    }
    return state_ == kEnd ? kDone : kMore;
  }

  bool Done() const { return state_ == kEnd; }

 private:
  enum State { kSize, kExtension, kSizeEnd, kData, kDataEnd, kDataLf, kTrailer, kTrailerLf,
               kEnd, kBroken };
  Result Step(char c);
  Result Fail() {
    state_ = kBroken;
    return kBad;
  }

  State state_ = kSize;
  uint64_t left_ = 0;     // of the current chunk's size or data
  int digits_ = 0;        // of the size line
  size_t lineChars_ = 0;  // of the current extension or trailer line
};

}  // namespace brannix
