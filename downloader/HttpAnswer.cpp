#include "HttpAnswer.h"

#include <cstring>

#include "HttpText.h"
#include "text/Trim.h"

namespace brannix {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The trimmed value of a header field, empty when it is absent.
std::string_view Field(const char* block, size_t length, std::string_view name) {
  std::string_view value;
  if (!FindHeaderValue(block, length, name, &value)) return {};
  return text::TrimBlanks(value);
}

// Decimal digits of text from *at; false when there are none or they pass 2^62.
bool Number(std::string_view text, size_t* at, int64_t* value) {
  size_t begin = *at;
  int64_t v = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    if (v > (int64_t{1} << 62) / 10) return false;
    v = v * 10 + (text[(*at)++] - '0');
  }
  *value = v;
  return *at > begin;
}

// The total after the "/" of a Content-Range ("bytes 0-9/10", "bytes */10"); -1 when there
// is none or it is "*".
int64_t ContentRangeTotal(const char* block, size_t length) {
  std::string_view range = Field(block, length, "Content-Range");
  size_t slash = range.find('/');
  if (slash == std::string_view::npos) return -1;
  size_t at = slash + 1;
  int64_t total = 0;
  if (!Number(range, &at, &total) || at != range.size()) return -1;
  return total;
}

std::string_view Opaque(const Validator& v) {
  std::string_view t = v.text;
  if (v.Weak()) t.remove_prefix(2);
  return t;
}

}  // namespace

int StatusCode(const char* block, size_t length) {
  std::string_view text(block, strnlen(block, length));
  text = text.substr(0, text.find("\r\n"));
  if (text.compare(0, 5, "HTTP/") != 0) return -1;
  size_t space = text.find(' ');
  if (space == std::string_view::npos || text.size() < space + 4) return -1;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    code = code * 10 + (text[i] - '0');
  }
  if (text.size() > space + 4 && text[space + 4] != ' ') return -1;
  return code;
}

namespace {

// A validator worth keeping: not empty, not too long, and without control characters (the
// ETag goes back to the server in a request line of its own).
bool Keepable(std::string_view v) {
  if (v.empty() || v.size() > kValidatorChars) return false;
  for (char c : v) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

Validator ReadValidator(const char* block, size_t length) {
  Validator v;
  std::string_view tag = Field(block, length, "ETag");
  std::string_view date = Field(block, length, "Last-Modified");
  if (Keepable(tag)) {
    v.kind = Validator::kETag;
    v.text.assign(tag);
  } else if (Keepable(date)) {
    v.kind = Validator::kLastModified;
    v.text.assign(date);
  }
  return v;
}

bool SameValidator(const Validator& a, const Validator& b) {
  return a.kind == b.kind && Opaque(a) == Opaque(b);
}

uint32_t ValidatorHash(const Validator& v) {
  if (!v.Known()) return 0;
  uint32_t h = 2166136261u;  // FNV-1a
  auto mix = [&h](uint8_t byte) {
    h ^= byte;
    h *= 16777619u;
  };
  mix(static_cast<uint8_t>(v.kind));
  for (char c : Opaque(v)) mix(static_cast<uint8_t>(c));
  // Folded to 24 bits: the field's last byte stays 0, as in every record before, so a
  // reader that meets a record shifted by a byte reads the same count as before.
  h = (h >> 24) ^ (h & 0xFFFFFF);
  return h == 0 ? 1 : h;
}

BodyCoding ReadBodyCoding(const char* block, size_t length, std::string* name) {
  std::string_view content = Field(block, length, "Content-Encoding");
  if (!content.empty() && !EqualNoCase(content, "identity")) {
    name->assign(content);
    return BodyCoding::kContentCoded;
  }
  std::string_view transfer = Field(block, length, "Transfer-Encoding");
  if (transfer.empty() || EqualNoCase(transfer, "identity")) return BodyCoding::kIdentity;
  if (EqualNoCase(transfer, "chunked")) return BodyCoding::kChunked;
  name->assign(transfer);
  return BodyCoding::kTransferCoded;
}

RangedAnswer JudgeRangedAnswer(const char* block, size_t length, int64_t firstByte,
                               int64_t total, const Validator& kept) {
  const int code = StatusCode(block, length);
  const Validator given = ReadValidator(block, length);
  const bool otherFile = kept.Known() && given.Known() && !SameValidator(kept, given);
  if (code == 206) {
    if (otherFile) return RangedAnswer::kChanged;
    if (RangedAnswerAccepted(block, length, firstByte, total)) return RangedAnswer::kAccepted;
    int64_t size = ContentRangeTotal(block, length);
    return size >= 0 && size != total ? RangedAnswer::kChanged : RangedAnswer::kBadRange;
  }
  if (code == 200) {
    // The whole file instead of a range: another one (If-Range found the tag changed), or
    // a server that does not serve ranges at all.
    int64_t size = -1;
    if (otherFile ||
        (ReadContentLength(block, length, &size) == LengthRead::kValue && size != total)) {
      return RangedAnswer::kChanged;
    }
    return RangedAnswer::kNoRanges;
  }
  if (code == 416) {
    // "bytes */<size>": the range lies past the end of a file that has shrunk.
    int64_t size = ContentRangeTotal(block, length);
    if (size >= 0 && size != total) return RangedAnswer::kChanged;
  }
  return RangedAnswer::kStatus;
}

ChunkedReader::Result ChunkedReader::Step(char c) {
  constexpr size_t kLineLimit = 4096;  // an extension or trailer line
  auto hex = [](char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  switch (state_) {
    case kSize:
      if (hex(c) >= 0) {
        if (++digits_ > 8) return Fail();  // chunks of 4 GiB or more: not from this server
        left_ = left_ * 16 + static_cast<uint64_t>(hex(c));
        return kMore;
      }
      if (digits_ == 0) return Fail();
      if (c == '\r') {
        state_ = kSizeEnd;
      } else if (c == ';' || IsBlank(c)) {
        state_ = kExtension;
        lineChars_ = 0;
      } else {
        return Fail();
      }
      return kMore;
    case kExtension:
      if (c == '\r') {
        state_ = kSizeEnd;
      } else if (c == '\n' || ++lineChars_ > kLineLimit) {
        return Fail();
      }
      return kMore;
    case kSizeEnd:
      if (c != '\n') return Fail();
      if (left_ == 0) {
        state_ = kTrailer;
        lineChars_ = 0;
      } else {
        state_ = kData;
      }
      return kMore;
    case kDataEnd:
      if (c != '\r') return Fail();
      state_ = kDataLf;
      return kMore;
    case kDataLf:
      if (c != '\n') return Fail();
      state_ = kSize;
      digits_ = 0;
      left_ = 0;
      return kMore;
    case kTrailer:
      if (c == '\r') {
        state_ = kTrailerLf;
      } else if (c == '\n' || ++lineChars_ > kLineLimit) {
        return Fail();
      }
      return kMore;
    case kTrailerLf:
      if (c != '\n') return Fail();
      if (lineChars_ == 0) {
        state_ = kEnd;
        return kDone;
      }
      state_ = kTrailer;
      lineChars_ = 0;
      return kMore;
    case kEnd:
      return kDone;
    case kData:
    case kBroken:
      break;
  }
  return Fail();
}

}  // namespace brannix
