/*
 * Checks a sealed listing from its raw bytes, leaving the signature check itself to the caller's
 * verify function. The file is split once into UTF-8 lines that remember their byte offsets in the
 * file; the seal header's offset is then the length of the signed bytes, and the terms are taken
 * only from the lines above it. CheckSignedListing goes through seal, key, signature, terms,
 * product, expiry and serial in that order, and fills the caller's terms only when the last has
 * passed. Each refusal leaves its reason in *why. The text helpers at the end convert hex, times
 * and serials strictly, which the parsing relies on.
 */
#include "ListingSeal.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "Version.h"
#include "text/Trim.h"
#include "text/Utf8.h"

namespace velqor {
namespace {

// Compared with a whole line byte for byte: "[signature]" or a blank after the bracket does not
// open a seal.
const char kSealHeader[] = "[Signature]";

// The file's text (UTF-8) and its lines: where each line's first byte lies in the file,
// and its text without the '\n' and one '\r' before it.
struct Line {
  // An offset in the file, not in utf8. In UTF-16 they part: after the mark and "AB\n" the next
  // line begins at byte 8, but at 3 in the text.
  size_t begin = 0;
  std::string_view text;
};
// The lines are views into utf8, so a filled Text must not be copied, moved or edited while its
// lines are in use.
struct Text {
  std::string utf8;
  std::vector<Line> lines;
};

// The lines as the profile functions split them: UTF-16 LE after its byte order mark,
// otherwise bytes (UTF-8 after its mark, or ANSI, whose bytes below 0x80 are ASCII and
// never the second byte of a line end). False for UTF-16 with an odd byte count.
bool SplitLines(const std::string& file, Text* out) {
  // The casts matter where char is signed: there 0xFF would read as -1 and never match.
  const bool utf16 = file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0xFF &&
                     static_cast<unsigned char>(file[1]) == 0xFE;
  size_t pos = 0;
  if (utf16) {
    if (file.size() % 2 != 0) return false;
    pos = 2;
  } else if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    pos = 3;
  }
  std::string& text = out->utf8;
  text.clear();
  text.reserve(utf16 ? file.size() / 2 + 16 : file.size());
  std::vector<std::pair<size_t, size_t>> spans;  // file offset and text offset of each line
  // The first line begins behind the byte order mark, but offsets count from the start of the
  // file, so the mark falls within the signed bytes.
  spans.emplace_back(pos, 0);
  if (!utf16) {
    text.append(file, pos, std::string::npos);
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      // Adding pos puts the mark back into the file offset: in a marked UTF-8 file "A\n[" the line
      // end is at 1 in the text, and the next line begins at 5 in the file and 2 in the text.
      spans.emplace_back(pos + at + 1, at + 1);
    }
  } else {
    // The even size checked above makes pos + 1 valid in every round.
    for (; pos < file.size(); pos += 2) {
      uint32_t unit = static_cast<unsigned char>(file[pos]) |
                      static_cast<uint32_t>(static_cast<unsigned char>(file[pos + 1])) << 8;
      if (unit < 0x80) {
        text.push_back(static_cast<char>(unit));
        if (unit == '\n') spans.emplace_back(pos + 2, text.size());
        continue;
      }
      // A high half joins the next unit only if that unit is wholly there and is a low half. D83D
      // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of 2 passes over the low
      // half.
      if (unit >= 0xD800 && unit <= 0xDBFF && pos + 3 < file.size()) {
        uint32_t low = static_cast<unsigned char>(file[pos + 2]) |
                       static_cast<uint32_t>(static_cast<unsigned char>(file[pos + 3])) << 8;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          text::AppendUtf8(&text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          pos += 2;
          continue;
        }
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // a lone half names no character
      text::AppendUtf8(&text, unit);
    }
  }
  // Views are made only now that the text is complete: appending could move its buffer and leave
  // them dangling.
  out->lines.clear();
  out->lines.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    const size_t from = spans[i].second;
    size_t to = i + 1 < spans.size() ? spans[i + 1].second - 1 : text.size();  // before '\n'
    // "A\n" is one line, not two, so a line end after the Signature line does not upset the count
    // of three in FindSealIn. A further blank line does count.
    if (i + 1 == spans.size() && from == text.size()) break;  // after a final line end
    if (to > from && text[to - 1] == '\r') --to;
    out->lines.push_back({spans[i].first, std::string_view(text).substr(from, to - from)});
  }
  return true;
}

// Plain ASCII ranges, so the locale plays no part. The exact length is what lets callers convert
// the digits afterwards without further checks.
bool IsHex(std::string_view text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Changes ASCII letters only; the bytes of longer UTF-8 characters pass through as they are.
std::string Lower(std::string_view view) {
  std::string text(view);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The value after "Name=" on a seal line, exactly so.
bool SealValue(const Line& line, const std::string& name, size_t digits, std::string* value) {
  // No blanks are trimmed and case counts, unlike in the terms: "KeyId =" or "keyid=" is refused.
  // A line shorter than the name just compares unequal.
  if (line.text.substr(0, name.size() + 1) != name + "=") return false;
  *value = std::string(line.text.substr(name.size() + 1));
  return IsHex(*value, digits);
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The entry number of a key "Value<i>" (any case, i from 1 in decimal without leading
// zeros, as the run builds it); 0 for any other key.
size_t EntryOfKey(std::string_view key) {
  // The length test comes first, since key[5] must exist. "value12" gives 12; "Value0" and
  // "Value07" give 0.
  if (key.size() < 6 || Lower(key.substr(0, 5)) != "value" || key[5] == '0') return 0;
  const std::string_view digits = key.substr(5);
  // Nine digits stay below 2^32, so stoul cannot overflow and throw.
  if (!IsDigits(digits) || digits.size() > 9) return 0;
  return static_cast<size_t>(std::stoul(std::string(digits)));
}

// Days from 1970-01-01 to a Gregorian date. The year is counted from March, which puts the leap
// day last, and the days are summed within a 400-year era of 146097 days. 1970-01-01 becomes year
// 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The seal in the lines of a file; *sealLine is the line of its header.
bool FindSealIn(const Text& text, ListingSeal* seal, size_t* sealLine, std::string* why) {
  const std::vector<Line>& lines = text.lines;
  size_t at = 0;
  while (at < lines.size() && lines[at].text != kSealHeader) ++at;
  if (at == lines.size()) {
    *why = "the listing carries no signature (no [Signature] section)";
    return false;
  }
  ListingSeal found;
  // The signed bytes end right before the header line, so the line end in front of it is still
  // signed.
  found.signedSize = lines[at].begin;
  std::string keyId, signature;
  // The count is tested first; it is what makes lines at + 1 and at + 2 exist.
  if (lines.size() - at != 3 || !SealValue(lines[at + 1], "KeyId", 16, &keyId) ||
      !SealValue(lines[at + 2], "Signature", 128, &signature)) {
    *why = "the [Signature] section must be the last one and hold exactly KeyId=<16 hex "
           "digits> and Signature=<128 hex digits>";
    return false;
  }
  // Lower case, as KeyIdFromDigest writes it, so that ids can be compared directly.
  found.keyId = Lower(keyId);
  // Cannot fail here: SealValue has already made sure of 128 hex digits for the 64 bytes.
  FromHex(signature, found.signature.data(), found.signature.size());
  *seal = std::move(found);
  *sealLine = at;
  return true;
}

// The terms in the first lineCount lines of a file.
bool ReadTermsIn(const Text& text, size_t lineCount, ReleaseTerms* terms, std::string* why) {
  // Only what the terms need, each the first of its key: [Release] and [VelqorNum] by
  // key, [FilesHash] and [FilesSize] by entry number.
  enum Section { kOther, kRelease, kNum, kHash, kSize };
  // The values are views into the Text, good only while it lives; what goes into the terms is
  // copied.
  std::vector<std::pair<std::string, std::string_view>> named;  // "section/key", value
  std::vector<std::string_view> hashes, sizes;
  std::vector<bool> haveHash, haveSize;
  Section section = kOther;
  for (size_t n = 0; n < lineCount; ++n) {
    const std::string_view line = text::TrimBlanks(text.lines[n].text);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Without a "]" the rest of the line is the name. With one, "[Num]" has it at 4 and yields
      // the 3 characters between.
      const std::string name = Lower(text::TrimBlanks(line.substr(1, close == std::string_view::npos ? close : close - 1)));
      section = name == "release" ? kRelease : name == "velqornum" ? kNum : name == "fileshash" ? kHash
              : name == "filessize" ? kSize : kOther;
      continue;
    }
    if (section == kOther) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = text::TrimBlanks(line.substr(eq + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const std::string_view key = text::TrimBlanks(line.substr(0, eq));
    if (section == kHash || section == kSize) {
      const size_t i = EntryOfKey(key);
      std::vector<std::string_view>& values = section == kHash ? hashes : sizes;
      std::vector<bool>& have = section == kHash ? haveHash : haveSize;
      // A number above the count of lines names an entry that cannot be whole anyway.
      if (i == 0 || i > lineCount) continue;
      // The bound above also limits this growth: a huge entry number in a short file allocates
      // nothing. Both vectors keep the same size.
      if (have.size() < i) {
        values.resize(i);
        have.resize(i, false);
      }
      if (!have[i - 1]) values[i - 1] = value, have[i - 1] = true;  // first wins
      continue;
    }
    // The section is part of the name, so equal keys in [Release] and [VelqorNum] do not hide each
    // other.
    const std::string name = (section == kRelease ? "release/" : "velqornum/") + Lower(key);
    bool seen = false;
    for (const auto& n : named) seen = seen || n.first == name;
    if (!seen) named.emplace_back(name, value);
  }
  // The pointers returned lead into named, which must not grow from here on.
  auto find = [&](const char* name) -> const std::string_view* {
    for (const auto& n : named) {
      if (n.first == name) return &n.second;
    }
    return nullptr;
  };

  ReleaseTerms read;
  const std::string_view* product = find("release/product");
  const std::string_view* serial = find("release/serial");
  const std::string_view* expires = find("release/expires");
  if (!product || product->empty()) {
    *why = "[Release] Product is missing";
    return false;
  }
  read.product = std::string(*product);
  // Serial 0 is refused because 0 is what lowestSerial holds when nothing is recorded.
  if (!serial || !ParseSerial(std::string(*serial), &read.serial) || read.serial == 0) {
    *why = "[Release] Serial is missing or not a whole number from 1";
    return false;
  }
  if (!expires || !ParseUtcTime(std::string(*expires), &read.expires)) {
    *why = "[Release] Expires is missing or not YYYY-MM-DDTHH:MM:SSZ";
    return false;
  }
  // The count as the run converts it, so that every entry it walks has its size and digest.
  const std::string_view* num = find("velqornum/num");
  int count = 0;
  // Without a Num the count stays 0, and the listing passes with no entries.
  if (num && !ParseEntryCount(std::wstring(num->begin(), num->end()), &count)) {
    *why = "[VelqorNum] Num is not a whole number";
    return false;
  }
  // Every number up to the count must be there: with Num=2, Value1 and Value3 fail at entry 2.
  // Numbers above the count are ignored.
  for (int i = 1; i <= count; ++i) {
    const size_t k = static_cast<size_t>(i) - 1;
    const std::string key = "Value" + std::to_string(i);
    uint64_t bytes = 0;
    // The size test guards the index, as the vectors reach only to the highest entry number found.
    if (k >= haveHash.size() || !haveHash[k] || !IsHex(hashes[k], 64)) {
      *why = "entry " + std::to_string(i) + " has no digest ([FilesHash] " + key + ")";
      return false;
    }
    // A size of 0 is accepted, unlike a serial of 0; an empty value is not.
    if (k >= haveSize.size() || !haveSize[k] || !ParseSerial(std::string(sizes[k]), &bytes)) {
      *why = "entry " + std::to_string(i) + " has no size ([FilesSize] " + key + ")";
      return false;
    }
    read.digests.push_back(Lower(hashes[k]));
    read.sizes.push_back(bytes);
  }
  *terms = std::move(read);
  return true;
}

bool SplitOrSay(const std::string& file, Text* text, std::string* why) {
  if (SplitLines(file, text)) return true;
  *why = "the listing is UTF-16 text with an odd number of bytes";
  return false;
}

}  // namespace

// Checks only the form of the seal; no key or signature is tested here. The seal holds copies, so
// it outlives the local text.
bool FindSeal(const std::string& file, ListingSeal* seal, std::string* why) {
  Text text;
  size_t line = 0;
  return SplitOrSay(file, &text, why) && FindSealIn(text, seal, &line, why);
}

// Takes every line it is given and looks for no seal: the caller cuts the bytes at signedSize
// first.
bool ReadReleaseTerms(const std::string& signedBytes, ReleaseTerms* terms, std::string* why) {
  Text text;
  return SplitOrSay(signedBytes, &text, why) && ReadTermsIn(text, text.lines.size(), terms, why);
}

std::string KeyIdFromDigest(const Digest& digestOfPoint) { return ToHex(digestOfPoint.data(), 8); }

bool CheckSignedListing(const std::string& file, const ListingCheck& check,
                        ReleaseTerms* terms, std::string* why) {
  // One split serves the seal and the terms above it.
  Text text;
  ListingSeal seal;
  size_t sealLine = 0;
  if (!SplitOrSay(file, &text, why) || !FindSealIn(text, &seal, &sealLine, why)) return false;
  const TrustedKey* key = nullptr;
  // If two keys share an id, the last one is used.
  for (const TrustedKey& k : check.keys) {
    if (k.id == seal.keyId) key = &k;
  }
  if (!key) {
    *why = "the listing is signed by key " + seal.keyId + ", which is not trusted";
    return false;
  }
  // The signature covers the raw file bytes, not the converted text, and is checked before any
  // term is read. The caller must have set verify, since calling an empty std::function throws.
  if (!check.verify(*key, file.data(), seal.signedSize, seal.signature)) {
    *why = "the signature does not match the listing's bytes (changed after signing, or "
           "signed by another key)";
    return false;
  }
  ReleaseTerms read;
  // Stops at the header line, so the terms come from signed lines only.
  if (!ReadTermsIn(text, sealLine, &read, why)) return false;
  if (read.product != check.product) {
    *why = "the listing is for product '" + read.product + "', not '" + check.product + "'";
    return false;
  }
  // The expiry second itself already counts as expired.
  if (check.now >= read.expires) {
    *why = "the listing expired at " + FormatUtcTime(read.expires);
    return false;
  }
  // An equal serial passes, so the listing accepted last time can be checked again.
  if (read.serial < check.lowestSerial) {
    *why = "the listing's serial " + std::to_string(read.serial) +
           " is below the highest already seen, " + std::to_string(check.lowestSerial);
    return false;
  }
  *terms = std::move(read);
  return true;
}

// ---- texts ------------------------------------------------------------------------------

std::string ToHex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

bool FromHex(const std::string& hex, uint8_t* out, size_t size) {
  if (!IsHex(hex, 2 * size)) return false;
  auto nibble = [](char c) {
    // Valid only for characters IsHex let through: digits sort below letters, and | 0x20 folds
    // case, so 'F' becomes 'f' and gives 15.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return true;
}

std::string FormatUtcTime(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0, rest
  // -1, which becomes day -1, rest 86399, or 23:59:59 on 1969-12-31.
  if (rest < 0) rest += 86400, --days;
  // Civil date from days since 1970-01-01.
  const int64_t z = days + 719468;
  // The inverse of DaysFromCivil. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp
  // 10, which is January 1; January and February belong to the next calendar year, hence 1970.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

bool ParseUtcTime(const std::string& text, int64_t* seconds) {
  // YYYY-MM-DDTHH:MM:SSZ
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the 'd' places take digits; the rest must match exactly, so a small "t" or "z" fails.
    // After this loop stoll below has only digits to read and cannot throw.
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  }
  auto num = [&](size_t at, size_t n) { return std::stoll(text.substr(at, n)); };
  const int64_t y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
                s = num(17, 2);
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is tested before it indexes kDays. The table allows February 29 and the leap test
  // then takes it back: 2000-02-29 passes, 2100-02-29 does not. Second 60 is refused.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] ||
      (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 || s > 59) {
    return false;
  }
  *seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

bool ParseSerial(const std::string& text, uint64_t* value) {
  // Eighteen digits stay below 2^63, so stoull cannot throw and the value would also fit a signed
  // 64-bit integer. Leading zeros are accepted: "007" is 7.
  if (!IsDigits(text) || text.size() > 18) return false;
  *value = std::stoull(text);
  return true;
}

}  // namespace velqor
