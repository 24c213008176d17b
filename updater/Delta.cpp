/*
 * Rebuilds a file from an older one and a patch, and holds the header and address code that this
 * needs. ApplyPatch reads the header, decodes all control records into blocks, and then makes the
 * output block by block: old bytes copied, differences added, new bytes appended. For 32-bit
 * Windows programs an AddressMap, built from all the blocks, first rewrites the addresses in the
 * copied bytes to where their targets have moved, which leaves smaller differences. The stored
 * differences count from those rewritten bytes, so whatever makes a patch must predict exactly as
 * Scan and Predict do here. Sizes and limits are tested before they are used, and the caller's
 * output changes only after the final checksum matches.
 */
#include "Delta.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <queue>
#include <string>

namespace velqor {
namespace delta {

// Seven bits go into each byte, lowest first, and the top bit says that more follow. For 300
// (0x12C) the first byte is 0xAC and the second 0x02. Zero still takes one byte.
void PutVarint(std::vector<uint8_t>* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<uint8_t>(v));
}

void PutLe(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Works byte by byte from the highest down, so p needs no alignment and the host's byte order does
// not matter.
uint64_t GetLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Adler-32. The inner call with a null buffer returns the checksum's starting value, and the _z
// form takes a size_t length, so large files need no splitting. No bytes at all give 1.
uint32_t Checksum(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(adler32_z(adler32(0, nullptr, 0), data, size));
}

// The order of the fields is the format: ReadHeader takes them back in the same order, so a change
// here needs the same change there. The layout is written only when kFlagProgram is set.
void WriteHeader(const Header& h, const ProgramLayout& layout, std::vector<uint8_t>* out) {
  out->insert(out->end(), kMagic, kMagic + 4);
  // The flags are widened because every element of the list must have the same type.
  for (uint64_t v : {h.outputSize, h.baseSize, uint64_t(h.flags), h.blocks, h.controlRaw,
                     h.controlPacked, h.diffRaw, h.diffPacked, h.extraRaw, h.extraPacked}) {
    PutVarint(out, v);
  }
  PutLe(out, h.baseCheck, 4);
  PutLe(out, h.outputCheck, 4);
  if (!(h.flags & kFlagProgram)) return;
  PutVarint(out, layout.imageBase);
  PutVarint(out, layout.symbols);
  PutVarint(out, layout.symbolCount);
  PutVarint(out, layout.newStrings);
  PutVarint(out, layout.oldSections.size());
  PutVarint(out, layout.newSections.size());
  for (const auto* table : {&layout.oldSections, &layout.newSections}) {
    for (const Section& s : *table) {
      for (uint32_t v : {s.rva, s.virtualSize, s.fileOffset, s.rawSize, s.kind}) {
        PutVarint(out, v);
      }
    }
  }
}

namespace {

// A varint of at most 10 bytes and at most limit; advances *at.
bool TakeVarint(const uint8_t* p, size_t size, size_t* at, uint64_t limit, uint64_t* v) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64 && *at < size; shift += 7) {
    const uint8_t byte = p[(*at)++];
    // The tenth byte has room for bit 63 only; a larger value would lose bits in the shift.
    if (shift == 63 && byte > 1) return false;
    value |= uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) {
      *v = value;
      return value <= limit;
    }
  }
  return false;
}

}  // namespace

// Everything is read into locals and handed over at the end, so on failure the outputs keep what
// they had. On success *used is where the packed streams begin.
bool ReadHeader(const uint8_t* p, size_t size, Header* h, ProgramLayout* layout, size_t* used) {
  if (!p || size < 4 || std::memcmp(p, kMagic, 4) != 0) return false;
  size_t at = 4;
  Header r;
  uint64_t flags;
  uint64_t* fields[] = {&r.outputSize, &r.baseSize, &flags, &r.blocks, &r.controlRaw,
                        &r.controlPacked, &r.diffRaw, &r.diffPacked, &r.extraRaw,
                        &r.extraPacked};
  for (uint64_t* f : fields) {
    // With a quarter of the 64-bit range as the limit, even four of these fields can be added
    // without wrapping.
    if (!TakeVarint(p, size, &at, UINT64_MAX / 4, f)) return false;
  }
  // The eight bytes are the two checksums that follow, read without a further bounds test.
  if (flags > 0xFFFFFFFFu || size - at < 8) return false;
  r.flags = static_cast<uint32_t>(flags);
  r.baseCheck = static_cast<uint32_t>(GetLe(p + at, 4));
  r.outputCheck = static_cast<uint32_t>(GetLe(p + at + 4, 4));
  at += 8;
  ProgramLayout l;
  if (r.flags & kFlagProgram) {
    // Bounds keep the later arithmetic small: a symbol record takes 18 bytes, so the limit on
    // their count keeps the whole symbol table under 4 GiB. Neither section table may be empty,
    // because AddressMap takes an empty old table to mean that there are no addresses to rewrite.
    uint64_t base, symbols, symbolCount, newStrings, oldCount, newCount;
    if (!TakeVarint(p, size, &at, 0xFFFFFFFFu, &base) ||
        !TakeVarint(p, size, &at, 0xFFFFFFFFu, &symbols) ||
        !TakeVarint(p, size, &at, 0xFFFFFFFFu / 18, &symbolCount) ||
        !TakeVarint(p, size, &at, 0xFFFFFFFFu, &newStrings) ||
        !TakeVarint(p, size, &at, kMaxSections, &oldCount) ||
        !TakeVarint(p, size, &at, kMaxSections, &newCount) || oldCount == 0 || newCount == 0) {
      return false;
    }
    l.imageBase = static_cast<uint32_t>(base);
    l.symbols = static_cast<uint32_t>(symbols);
    l.symbolCount = static_cast<uint32_t>(symbolCount);
    l.newStrings = static_cast<uint32_t>(newStrings);
    // Both tables lie in one run, the old sections first, and the index tells which table an entry
    // belongs to.
    for (uint64_t i = 0; i < oldCount + newCount; ++i) {
      uint64_t v[5];
      for (uint64_t& x : v) {
        if (!TakeVarint(p, size, &at, 0xFFFFFFFFu, &x)) return false;
      }
      if (v[4] > kMaxKind) return false;
      Section sec;
      sec.rva = static_cast<uint32_t>(v[0]);
      sec.virtualSize = static_cast<uint32_t>(v[1]);
      sec.fileOffset = static_cast<uint32_t>(v[2]);
      sec.rawSize = static_cast<uint32_t>(v[3]);
      sec.kind = static_cast<uint32_t>(v[4]);
      (i < oldCount ? l.oldSections : l.newSections).push_back(sec);
    }
  }
  *h = r;
  *layout = std::move(l);
  *used = at;
  return true;
}

// Accepts only 32-bit x86 images and sets its outputs only on success. The two symbol outputs may
// be null; both become 0 when the image has no symbol table that fits in the file.
bool ReadPeLayout(const uint8_t* data, size_t size, uint32_t* imageBase,
                  std::vector<Section>* sections, uint32_t* symbols, uint32_t* symbolCount) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  // A 32-bit offset held in 64 bits, so adding to it in the tests below cannot wrap.
  const uint64_t pe = GetLe(data + 0x3C, 4);
  if (pe + 24 > size || std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  if (GetLe(data + pe + 4, 2) != 0x14C) return false;  // i386 only
  const uint64_t count = GetLe(data + pe + 6, 2);
  const uint64_t optSize = GetLe(data + pe + 20, 2);
  const uint64_t opt = pe + 24;
  // At least 96 bytes of optional header make the image base at offset 28 readable.
  if (count == 0 || count > kMaxSections || optSize < 96 || opt + optSize > size) return false;
  if (GetLe(data + opt, 2) != 0x10B) return false;  // PE32
  const uint64_t table = opt + optSize;
  if (table + count * 40 > size) return false;
  const uint64_t symbolTable = GetLe(data + pe + 12, 4), records = GetLe(data + pe + 16, 4);
  // Dividing the remaining bytes by 18 avoids a product, and it ensures that the string table's
  // start, just after the last record, is not past the end of the file.
  const bool haveSymbols =
      symbolTable && records && symbolTable <= size && records <= (size - symbolTable) / 18;
  std::vector<Section> found;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* s = data + table + i * 40;
    Section sec;
    sec.virtualSize = static_cast<uint32_t>(GetLe(s + 8, 4));
    sec.rva = static_cast<uint32_t>(GetLe(s + 12, 4));
    sec.rawSize = static_cast<uint32_t>(GetLe(s + 16, 4));
    sec.fileOffset = static_cast<uint32_t>(GetLe(s + 20, 4));
    // A name of eight characters fills its field with no zero after it, so the length is counted
    // with a limit.
    size_t nameLength = 0;
    while (nameLength < 8 && s[nameLength]) ++nameLength;
    std::string name(reinterpret_cast<const char*>(s), nameLength);
    if (name.size() > 1 && name[0] == '/' && haveSymbols) {
      // A longer name lies in the string table after the symbols: "/<decimal offset>".
      uint64_t at = 0;
      for (size_t k = 1; k < name.size() && name[k] >= '0' && name[k] <= '9'; ++k) {
        at = at * 10 + uint64_t(name[k] - '0');
      }
      // With the symbols at 1000 and 10 records, "/4" leads to 1000 + 180 + 4 = 1184. The reading
      // loop stops at the file's end, at a zero or after 32 characters, so a wild offset gives an
      // empty or useless name but no read outside the data.
      at += symbolTable + records * 18;
      name.clear();
      while (at < size && data[at] && name.size() < 32) name.push_back(static_cast<char>(data[at++]));
    }
    // This name has nine characters, one too many for the field, so it is found only by way of the
    // string table. Names not listed here leave the kind as Section sets it.
    if (name == ".eh_frame") sec.kind = kPcRelative;
    if (name == ".idata" || name == ".edata" || name == ".rsrc") sec.kind = kRvas;
    found.push_back(sec);
  }
  *imageBase = static_cast<uint32_t>(GetLe(data + opt + 28, 4));
  *sections = std::move(found);
  if (symbols) *symbols = haveSymbols ? static_cast<uint32_t>(symbolTable) : 0;
  if (symbolCount) *symbolCount = haveSymbols ? static_cast<uint32_t>(records) : 0;
  return true;
}

namespace {

// The part of a section that is both in the file and in memory.
uint64_t Mapped(const Section& s) { return std::min(s.rawSize, s.virtualSize); }

// The first section that holds the offset decides. Offsets outside all mapped parts, such as those
// of the file's headers, give false and leave *rva alone.
bool RvaOfFile(const std::vector<Section>& sections, uint64_t off, uint64_t* rva) {
  for (const Section& s : sections) {
    // The first comparison must come before the subtraction, which would wrap for an offset below
    // the section.
    if (off >= s.fileOffset && off - s.fileOffset < Mapped(s)) {
      *rva = s.rva + (off - s.fileOffset);
      return true;
    }
  }
  return false;
}

bool FileOfRva(const std::vector<Section>& sections, uint64_t rva, uint64_t* off) {
  for (const Section& s : sections) {
    if (rva >= s.rva && rva - s.rva < Mapped(s)) {
      *off = s.fileOffset + (rva - s.rva);
      return true;
    }
  }
  return false;
}

// The first section that holds either offset settles it, so two offsets that both lie outside the
// sections do not count as being together.
bool SameSection(const std::vector<Section>& sections, uint64_t a, uint64_t b) {
  for (const Section& s : sections) {
    const bool inA = a >= s.fileOffset && a - s.fileOffset < Mapped(s);
    const bool inB = b >= s.fileOffset && b - s.fileOffset < Mapped(s);
    if (inA || inB) return inA && inB;
  }
  return false;
}

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Prepares two sorted tables: segments_, separate stretches of the old file with their place in
// the new one, and ranges_, which tells Scan what kind of data lies where. Without old sections
// both stay empty and Scan merely copies.
AddressMap::AddressMap(const ProgramLayout& layout, const std::vector<Block>& blocks)
    : layout_(layout) {
  if (layout.oldSections.empty()) return;
  // A sweep over the blocks' starts and ends in the old file, the longest open block
  // winning each stretch between two of them; ties go to the earlier block.
  struct Event {
    uint64_t at;
    size_t block;
    bool start;
  };
  std::vector<Event> events;
  events.reserve(blocks.size() * 2);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].len == 0) continue;
    events.push_back({blocks[i].oldPos, i, true});
    events.push_back({blocks[i].oldPos + blocks[i].len, i, false});
  }
  // Ties need no order of their own, because all events at one position are handled before a
  // winner is chosen.
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.at < b.at; });
  // The queue keeps its strongest element on top: the longest block, or the lower index among
  // blocks of equal length.
  auto weaker = [&blocks](size_t a, size_t b) {
    return blocks[a].len != blocks[b].len ? blocks[a].len < blocks[b].len : a > b;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(weaker)> open(weaker);
  // A priority queue cannot drop an element from its middle, so ended blocks are only marked here
  // and removed once they reach the top.
  std::vector<bool> closed(blocks.size(), false);
  for (size_t e = 0; e < events.size();) {
    const uint64_t at = events[e].at;
    for (; e < events.size() && events[e].at == at; ++e) {
      if (events[e].start) {
        open.push(events[e].block);
      } else {
        closed[events[e].block] = true;
      }
    }
    while (!open.empty() && closed[open.top()]) open.pop();
    // With no block open, this stretch of the old file was not copied and gets no segment, so
    // MapOld fails there.
    if (open.empty() || e == events.size()) continue;
    const Block& w = blocks[open.top()];
    const uint64_t newStart = w.newPos + (at - w.oldPos);
    // Joins stretches that continue the same shift. Say block A copies old 0-100 to new 0 and B
    // copies old 60-200 to new 1000. B is longer and wins from 60 on. A's end at 100 starts
    // another stretch, at new 1000 + 40 = 1040, which is where the last segment had got to, so one
    // segment 60-200 remains.
    if (!segments_.empty() && segments_.back().end == at &&
        segments_.back().newStart + (at - segments_.back().start) == newStart) {
      segments_.back().end = events[e].at;
    } else {
      segments_.push_back({at, events[e].at, newStart});
    }
  }
  uint64_t low = UINT64_MAX, high = 0;
  for (const Section& s : layout.oldSections) {
    low = std::min<uint64_t>(low, s.rva);
    high = std::max<uint64_t>(high, uint64_t(s.rva) + Mapped(s));
  }
  // The limits span all old sections, with absHigh_ just past the last mapped byte. Gaps between
  // sections are inside them, so a value within the limits must still pass MapRva.
  absLow_ = layout.imageBase + low;
  absHigh_ = layout.imageBase + high;
  for (const Section& s : layout.oldSections) {
    if (Mapped(s)) ranges_.push_back({s.fileOffset, s.fileOffset + Mapped(s), s.rva, s.kind});
  }
  if (layout.symbolCount) {
    // The symbol table belongs to no section in memory, so its range has no RVA and a kind of its
    // own.
    ranges_.push_back({layout.symbols, layout.symbols + 18ull * layout.symbolCount, 0, kSymbolKind});
  }
  std::stable_sort(ranges_.begin(), ranges_.end(),
                   [](const Range& a, const Range& b) { return a.start < b.start; });
}

// Goes from the old RVA to the old file offset, through the segments to the new offset, and on to
// the new RVA; it fails if any step has no answer. The mask lets callers add a negative
// displacement as an unsigned word: 0x1010 + 0xFFFFFFF0 is 0x100001000, which becomes 0x1000.
bool AddressMap::MapRva(uint64_t oldRva, uint64_t* newRva) const {
  uint64_t oldOff, newOff;
  return FileOfRva(layout_.oldSections, oldRva & 0xFFFFFFFFu, &oldOff) &&
         MapOld(oldOff, &newOff) && RvaOfFile(layout_.newSections, newOff, newRva);
}

// Works out what the four bytes at old offset o should hold once they stand at new offset n, or
// returns false if they do not look like an address with a known new place. The caller must ensure
// that four bytes can be read at o. The result may have more than 32 bits; PutLe32 keeps the low
// ones.
bool AddressMap::Predict(const uint8_t* old, size_t oldSize, uint64_t o, uint64_t n,
                         const Range* in, uint64_t* word) const {
  const uint32_t kind = in ? in->kind : kCodeOrData;
  const std::vector<Section>& os = layout_.oldSections;
  const std::vector<Section>& ns = layout_.newSections;
  const uint64_t v = GetLe(old + o, 4);
  uint64_t srcRva, tgtRva, newSrc;
  if (kind == kSymbolKind) {
    // The place within an 18-byte record; only the words at 4 and 8 can change here.
    const uint64_t field = (o - layout_.symbols) % 18;
    if (field == 4 && GetLe(old + o - 4, 4) == 0) {
      // A long name: its offset into the string table.
      uint64_t newOff;
      if (!MapOld(layout_.symbols + 18ull * layout_.symbolCount + v, &newOff) ||
          newOff < layout_.newStrings) {
        return false;
      }
      *word = newOff - layout_.newStrings;
      return true;
    }
    // A symbol's value, an offset into the section its 1-based number names.
    if (field != 8 || o + 6 > oldSize) return false;
    const uint64_t number = GetLe(old + o + 4, 2);
    // The same number is looked up in both tables, so it must be present in both; 0 names no
    // section.
    if (number == 0 || number > os.size() || number > ns.size()) return false;
    if (!MapRva(os[number - 1].rva + v, &tgtRva)) return false;
    *word = tgtRva - ns[number - 1].rva;
    return true;
  }
  if (kind == kCodeOrData) {
    const uint8_t op1 = o >= 1 ? old[o - 1] : 0, op2 = o >= 2 ? old[o - 2] : 0;
    // call, jmp, jcc rel32: the displacement is counted from the instruction's end.
    if ((op1 == 0xE8 || op1 == 0xE9 || (op2 == 0x0F && (op1 & 0xF0) == 0x80)) &&
        ((in && o + 4 < in->end && (srcRva = in->rva + (o + 4 - in->start), true)) ||
         RvaOfFile(os, o + 4, &srcRva)) &&
        MapRva(srcRva + v, &tgtRva) &&
        RvaOfFile(ns, n + 4, &newSrc)) {
      *word = tgtRva - newSrc;
      return true;
    }
  } else if (kind == kPcRelative) {
    // Counted from the word itself: forwards into another section (the code an unwind
    // entry covers), or backwards within this one (an entry's common part).
    uint64_t tgtOff;
    // This kind comes only from a range, so in is not null here.
    srcRva = in->rva + (o - in->start);
    if (!RvaOfFile(ns, n, &newSrc)) return false;
    if (FileOfRva(os, (srcRva + v) & 0xFFFFFFFFu, &tgtOff) && !SameSection(os, o, tgtOff)) {
      if (!MapRva(srcRva + v, &tgtRva)) return false;
      *word = tgtRva - newSrc;
      return true;
    }
    // The distance is subtracted this time, so the new word is the place minus the target, the
    // reverse of the case above.
    if (v <= srcRva && FileOfRva(os, srcRva - v, &tgtOff) && SameSection(os, o, tgtOff) &&
        MapRva(srcRva - v, &tgtRva)) {
      *word = newSrc - tgtRva;
      return true;
    }
    return false;  // no absolute addresses here: they would be mistaken in shifted words
  } else if (kind == kRvas) {
    // The limits less the image base are RVAs. A word that fails here may still be an absolute
    // address and goes on to the last test.
    if (v >= absLow_ - layout_.imageBase && v < absHigh_ - layout_.imageBase &&
        MapRva(v, &tgtRva)) {
      *word = tgtRva;
      return true;
    }
  }
  // Reached by code, data and RVA sections whose own test found nothing: a word within the image's
  // address span is taken for an absolute address.
  if (v >= absLow_ && v < absHigh_ && MapRva(v - layout_.imageBase, &tgtRva)) {
    *word = layout_.imageBase + tgtRva;
    return true;
  }
  return false;
}

// Finds the last segment that starts at or before the offset. Segments do not overlap, so if the
// offset is past that one's end, no other can hold it.
bool AddressMap::MapOld(uint64_t oldOffset, uint64_t* newOffset) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), oldOffset,
                             [](uint64_t off, const Segment& x) { return off < x.start; });
  if (it == segments_.begin()) return false;
  --it;
  if (oldOffset >= it->end) return false;
  *newOffset = it->newStart + (oldOffset - it->start);
  return true;
}

// Writes b.len bytes to dst: the block's old bytes with the predicted addresses in place. The
// differences are added on top of this result.
void AddressMap::FillBase(const uint8_t* old, size_t oldSize, const Block& b,
                          uint8_t* dst) const {
  Scan(old, oldSize, b, dst, false);
}

// Treats the whole of data as one block that stays where it is, and puts zeros where Scan would
// write a predicted address. Words that Predict turns down keep their bytes.
void AddressMap::MaskFields(const uint8_t* data, size_t size, uint8_t* dst) const {
  Scan(data, size, {0, 0, size}, dst, true);
}

// Copies the block, then overwrites the words that Predict accepts. Decisions are taken from old
// and not from dst, so a word already rewritten cannot affect the next one.
void AddressMap::Scan(const uint8_t* old, size_t oldSize, const Block& b, uint8_t* dst,
                      bool mask) const {
  std::memcpy(dst, old + b.oldPos, b.len);
  // A block under four bytes holds no whole word, and the subtraction for end below would wrap.
  if (layout_.oldSections.empty() || b.len < 4) return;
  // The range that holds o: the last one starting at or before it, if o is inside.
  size_t r = static_cast<size_t>(
      std::upper_bound(ranges_.begin(), ranges_.end(), b.oldPos,
                       [](uint64_t off, const Range& x) { return off < x.start; }) -
      ranges_.begin());
  // Offsets as size_t and words as 32 bits: this runs for every copied byte, and a 32-bit
  // process pays twice for 64-bit arithmetic.
  const size_t end = static_cast<size_t>(b.oldPos + b.len - 4);
  // Inclusive 32-bit bounds of the absolute and the image-relative addresses (none: lo > hi).
  auto bounds = [](uint64_t low, uint64_t high, uint32_t* lo, uint32_t* hi) {
    const bool any = low < high && low <= 0xFFFFFFFFu;
    *lo = any ? static_cast<uint32_t>(low) : 1;
    *hi = any ? static_cast<uint32_t>(std::min<uint64_t>(high - 1, 0xFFFFFFFFu)) : 0;
  };
  uint32_t absLo, absHi, rvaLo, rvaHi;
  bounds(absLow_, absHigh_, &absLo, &absHi);
  bounds(absLow_ - layout_.imageBase, absHigh_ - layout_.imageBase, &rvaLo, &rvaHi);
  // For code: an absolute address has the top byte of the image's range, and its next byte
  // lies in a small span.
  const uint32_t top = absLo >> 24;
  // If the addresses cross a 16 MiB line they have no common top byte; the quick look is then off
  // and every offset gets the full test.
  const bool oneTop = absLo <= absHi && (absHi >> 24) == top;
  // For addresses 0x00401000 to 0x0045FFFF, low2 is 0x40 and span2 is 5. A third byte of 0x43
  // gives 3 and passes, 0x47 gives 7 and fails, and 0x3F wraps to 0xFF and fails too.
  const uint32_t low2 = (absLo >> 16) & 0xFF, span2 = (absHi >> 16) - (absLo >> 16);
  for (size_t o = static_cast<size_t>(b.oldPos); o <= end;) {
    while (r < ranges_.size() && ranges_[r].start <= o) ++r;
    const bool inside = r > 0 && o < ranges_[r - 1].end;
    const Range* in = inside ? &ranges_[r - 1] : nullptr;
    const uint32_t kind = inside ? in->kind : kCodeOrData;
    // The stretch of this kind; within it a quick look passes over the bytes that cannot
    // start a word Predict would take.
    uint64_t stop64 = uint64_t(end) + 1;
    // The end of the current range and the start of the next both lie beyond o, so each pass of
    // the outer loop moves forward. An accepted word may reach past stop; the next pass then
    // starts after it.
    if (inside) stop64 = std::min(stop64, ranges_[r - 1].end);
    if (r < ranges_.size()) stop64 = std::min(stop64, ranges_[r].start);
    const size_t stop = static_cast<size_t>(stop64);
    // Tells whether a word was written at this offset. The predicted value depends on where the
    // word will stand in the new file, hence the shift from the block's old place to its new one.
    auto take = [&](size_t at) {
      uint64_t word;
      if (!Predict(old, oldSize, at, b.newPos + (at - b.oldPos), in, &word)) return false;
      PutLe32(dst + (at - b.oldPos), mask ? 0 : word);
      return true;
    };
    if (kind == kCodeOrData) {
      while (o < stop) {
        const uint8_t op1 = o >= 1 ? old[o - 1] : 0;
        const bool opcode = op1 == 0xE8 || op1 == 0xE9 || (op1 & 0xF0) == 0x80;
        // Words are little-endian, so the address's top byte is the fourth one. An offset after a
        // possible opcode skips this test, because a displacement can have any value.
        if (!opcode && oneTop && (old[o + 3] != top || ((old[o + 2] - low2) & 0xFF) > span2)) {
          ++o;
          continue;
        }
        const uint32_t v = Le32(old + o);
        const bool maybe = op1 == 0xE8 || op1 == 0xE9 ||
                           ((op1 & 0xF0) == 0x80 && o >= 2 && old[o - 2] == 0x0F) ||
                           (v >= absLo && v <= absHi);
        // An accepted word is passed over whole, so no overlapping word can change its bytes;
        // otherwise the search moves on by one byte.
        o += maybe && take(o) ? 4 : 1;
      }
    } else if (kind == kRvas) {
      while (o < stop) {
        const uint32_t v = Le32(old + o);
        const bool maybe = (v >= rvaLo && v <= rvaHi) || (v >= absLo && v <= absHi);
        o += maybe && take(o) ? 4 : 1;
      }
    } else if (kind == kSymbolKind) {
      // Only the name's string offset (record byte 4) and the value (byte 8).
      while (o < stop) {
        const size_t field = static_cast<size_t>((o - layout_.symbols) % 18);
        // The distance to the next of the two words. From byte 6 it is 2, to byte 8; from byte 12
        // it is 10, to byte 4 of the next record.
        const size_t skip = field <= 4 ? 4 - field : field <= 8 ? 8 - field : 22 - field;
        if (skip) {
          o += skip;
          continue;
        }
        o += take(o) ? 4 : 1;
      }
    } else {  // pc-relative: forwards into the image, or backwards within the section
      // Adding an offset to base gives its RVA. The subtraction may wrap in 32 bits, and the later
      // additions wrap it back.
      const uint32_t base = static_cast<uint32_t>(in->rva - in->start);
      const size_t start = static_cast<size_t>(in->start);
      while (o < stop) {
        const uint32_t v = Le32(old + o);
        const uint32_t target = base + static_cast<uint32_t>(o) + v;
        // A cheap test that lets through more than Predict accepts; which section the target lies
        // in is left to Predict.
        const bool maybe = (target >= rvaLo && target <= rvaHi) || v <= o - start;
        o += maybe && take(o) ? 4 : 1;
      }
    }
  }
}

}  // namespace delta

namespace {

using namespace delta;

// zlib is C code and expects a null pointer when memory runs out, so the allocation must not
// throw.
void* ZAlloc(void*, uInt items, uInt size) {
  return new (std::nothrow) unsigned char[static_cast<size_t>(items) * size];
}
void ZFree(void*, void* p) { delete[] static_cast<unsigned char*>(p); }

// One zlib stream of the patch, inflated on demand into the caller's buffers.
class Stream {
 public:
  Stream() {
    std::memset(&z_, 0, sizeof z_);
    z_.zalloc = ZAlloc;
    z_.zfree = ZFree;
  }
  ~Stream() {
    // Only a stream whose setup succeeded has a state to release.
    if (open_) inflateEnd(&z_);
  }
  // The input is not copied, so it must outlive the stream. Call this once, before any Read.
  bool Open(const uint8_t* in, uint64_t size) {
    // The negative window size selects raw deflate data, which has no header or checksum of its
    // own. Damage that still inflates is left for the patch's checksum to find.
    if (inflateInit2(&z_, -15) != Z_OK) return false;
    open_ = true;
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(size);  // the caller keeps streams below 4 GiB
    return true;
  }
  // Exactly n bytes, or false when the stream is damaged or ends early.
  bool Read(uint8_t* dst, size_t n) {
    while (n > 0) {
      // zlib counts output in a uInt, so a large request is split into pieces of at most 1 GiB.
      const uInt chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
      z_.next_out = dst;
      z_.avail_out = chunk;
      while (z_.avail_out > 0) {
        const int r = inflate(&z_, Z_NO_FLUSH);
        // The end may coincide with the last byte wanted, but it must not come before it.
        if (r == Z_STREAM_END && z_.avail_out > 0) return false;
        if (r != Z_OK && r != Z_STREAM_END) return false;  // damaged or out of input
      }
      dst += chunk;
      n -= chunk;
    }
    return true;
  }
  // The stream ends here and its bytes are used up: nothing hides behind the data.
  bool AtEnd() {
    uint8_t spare;
    z_.next_out = &spare;
    z_.avail_out = 1;
    // One byte of room is offered and must stay unused. A stream with no data still needs its
    // deflate end mark to pass, so zero packed bytes are refused.
    return inflate(&z_, Z_NO_FLUSH) == Z_STREAM_END && z_.avail_out == 1 && z_.avail_in == 0;
  }

 private:
  z_stream z_;
  bool open_ = false;
};

// Bytes and varints of an inflated stream, read through a small buffer; rawLeft is the
// stream's inflated size from the header.
class ByteReader {
 public:
  ByteReader(Stream* s, uint64_t rawLeft) : s_(s), left_(rawLeft) {}
  // The same coding as TakeVarint but with no limit on the value, so callers must test what they
  // get.
  bool Next(uint64_t* v) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t byte;
      if (!Byte(&byte)) return false;
      if (shift == 63 && byte > 1) return false;
      value |= uint64_t(byte & 0x7F) << shift;
      if (!(byte & 0x80)) {
        *v = value;
        return true;
      }
    }
    return false;
  }
  // Adds the next n bytes to dst.
  bool AddTo(uint8_t* dst, size_t n) {
    while (n > 0) {
      if (pos_ == have_ && !Refill()) return false;
      const size_t k = std::min(n, have_ - pos_);
      // The sum wraps at 256, so every change of a byte can be stored: 0xFF plus 0x02 gives 0x01.
      for (size_t i = 0; i < k; ++i) dst[i] = static_cast<uint8_t>(dst[i] + buf_[pos_ + i]);
      pos_ += k;
      dst += k;
      n -= k;
    }
    return true;
  }
  bool Done() const { return pos_ == have_ && left_ == 0; }

 private:
  // Called only when the buffer is used up, since it overwrites it. It asks for no more than the
  // header promised, so a longer stream is noticed by AtEnd and not here.
  bool Refill() {
    if (left_ == 0) return false;
    have_ = static_cast<size_t>(std::min<uint64_t>(left_, sizeof buf_));
    if (!s_->Read(buf_, have_)) return false;
    left_ -= have_;
    pos_ = 0;
    return true;
  }
  bool Byte(uint8_t* b) {
    if (pos_ == have_ && !Refill()) return false;
    *b = buf_[pos_++];
    return true;
  }
  Stream* s_;
  uint64_t left_;
  uint8_t buf_[16384];
  size_t pos_ = 0, have_ = 0;
};

// The differences as the stream holds them: runs of zeros (nothing to add) and runs of
// bytes, each pair of runs led by their two lengths.
class DiffReader {
 public:
  explicit DiffReader(ByteReader* r) : r_(r) {}
  // A pair of runs may cover several blocks, so what remains of it is kept between calls. With
  // runs of 3 zeros and 2 bytes and n = 4, three bytes of dst stay as they are, the fourth gets
  // one added, and one byte waits for the next call.
  bool AddTo(uint8_t* dst, uint64_t n) {
    while (n > 0) {
      if (zeros_ == 0 && bytes_ == 0) {
        // A pair of two empty runs would make no progress and is taken as damage.
        if (!r_->Next(&zeros_) || !r_->Next(&bytes_) || (zeros_ == 0 && bytes_ == 0)) {
          return false;
        }
      }
      uint64_t k = std::min(n, zeros_);
      zeros_ -= k;
      if (zeros_ == 0 && k < n) {
        const uint64_t m = std::min(n - k, bytes_);
        if (!r_->AddTo(dst + k, static_cast<size_t>(m))) return false;
        bytes_ -= m;
        k += m;
      }
      dst += k;
      n -= k;
    }
    return true;
  }
  bool Done() const { return zeros_ == 0 && bytes_ == 0 && r_->Done(); }

 private:
  ByteReader* r_;
  uint64_t zeros_ = 0, bytes_ = 0;
};

// Returns false so that callers can report and leave in one statement; why may be null.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Runs in two passes: the first reads and checks all control records, the second makes the output.
// A failure in either returns false with *out as it was.
bool Apply(const uint8_t* base, size_t baseSize, const uint8_t* patch, size_t patchSize,
           uint64_t outputSize, std::vector<uint8_t>* out, std::string* why) {
  Header h;
  ProgramLayout layout;
  size_t at = 0;
  if (!ReadHeader(patch, patchSize, &h, &layout, &at)) {
    return Fail(why, "not a patch, or its head is damaged");
  }
  // A null base is accepted for an empty old file.
  if (!base && baseSize) return Fail(why, "no base");
  if (h.outputSize != outputSize) {
    return Fail(why, "the patch makes " + std::to_string(h.outputSize) + " bytes, " +
                         std::to_string(outputSize) + " were expected");
  }
  if (h.baseSize != baseSize) {
    return Fail(why, "the patch is for a file of " + std::to_string(h.baseSize) +
                         " bytes, not " + std::to_string(baseSize));
  }
  // An unknown flag may change what the streams mean, so it stops the work.
  if ((h.flags & ~kFlagProgram) != 0) return Fail(why, "the patch needs a newer applier");
  // With extraRaw no larger than the output, the subtraction in the stream test below cannot wrap.
  if (outputSize > SIZE_MAX / 2 || h.extraRaw > outputSize) {
    return Fail(why, "the patch's sizes are damaged");
  }
  if (h.blocks > MaxBlocks(outputSize)) return Fail(why, "the patch has too many blocks");
  // A control is three varints; a pair of difference runs (at most 20 bytes of lengths)
  // covers at least one byte.
  if (h.controlRaw / 30 > h.blocks || h.diffRaw / 21 > outputSize - h.extraRaw) {
    return Fail(why, "the patch's streams are damaged");
  }
  uint64_t rest = patchSize - at;
  const uint64_t lens[3] = {h.controlPacked, h.diffPacked, h.extraPacked};
  for (uint64_t l : lens) {
    // Stream::Open narrows the length to a uInt and relies on the 32-bit limit here.
    if (l > rest || l > 0xFFFFFFFFu) return Fail(why, "the patch is cut short");
    rest -= l;
  }
  if (rest != 0) return Fail(why, "the patch has bytes after its streams");
  if (Checksum(base, baseSize) != h.baseCheck) {
    return Fail(why, "the patch is for another version of the file");
  }
  const uint8_t* streams[3];
  streams[0] = patch + at;
  streams[1] = streams[0] + lens[0];
  streams[2] = streams[1] + lens[1];
  const uint64_t blockCount = h.blocks, extraRaw = h.extraRaw;

  // The blocks first: the address map needs all of them.
  Stream control;
  if (!control.Open(streams[0], lens[0])) return Fail(why, "out of memory");
  ByteReader reader(&control, h.controlRaw);
  struct Control {
    uint64_t oldPos, diffLen, extraLen;
  };
  std::vector<Control> controls;
  std::vector<Block> blocks;
  try {
    controls.reserve(static_cast<size_t>(blockCount));
  } catch (const std::exception&) {  // bad_alloc, or length_error in a 32-bit process
    return Fail(why, "out of memory");
  }
  // oldCursor is where the last block's old bytes ended, newCursor how much output the blocks make
  // so far.
  uint64_t oldCursor = 0, newCursor = 0, extraSum = 0;
  for (uint64_t i = 0; i < blockCount; ++i) {
    uint64_t diffLen, extraLen, seek;
    if (!reader.Next(&diffLen) || !reader.Next(&extraLen) || !reader.Next(&seek)) {
      return Fail(why, "the patch's control stream is damaged");
    }
    const int64_t delta = Unzigzag(seek);
    const uint64_t oldPos = oldCursor + static_cast<uint64_t>(delta);
    // Tests a move before the old file's start without negating the lowest 64-bit number. At
    // oldCursor 10 a move of -10 gives 9 >= 10 and passes, to offset 0; -11 gives 10 >= 10 and is
    // refused.
    if ((delta < 0 && static_cast<uint64_t>(-(delta + 1)) >= oldCursor) ||
        (delta > 0 && static_cast<uint64_t>(delta) > baseSize) || oldPos > baseSize ||
        diffLen > baseSize - oldPos) {
      return Fail(why, "a block of the patch reads outside the old file");
    }
    // newCursor stays within outputSize, so these subtractions cannot wrap, while a sum of the
    // lengths might.
    if (diffLen > outputSize - newCursor || extraLen > outputSize - newCursor - diffLen) {
      return Fail(why, "the patch's blocks make more than the expected size");
    }
    if (diffLen == 0 && extraLen == 0) return Fail(why, "the patch has an empty block");
    controls.push_back({oldPos, diffLen, extraLen});
    // Blocks with only new bytes have no old counterpart and are of no use to the address map.
    if (diffLen) blocks.push_back({oldPos, newCursor, diffLen});
    oldCursor = oldPos + diffLen;
    newCursor += diffLen + extraLen;
    extraSum += extraLen;
  }
  // The second pass writes without bounds tests of its own, so the lengths must add up exactly
  // before the buffer is made.
  if (newCursor != outputSize || extraSum != extraRaw || !reader.Done()) {
    return Fail(why, "the patch's blocks do not make the expected size");
  }

  std::vector<uint8_t> made;
  try {
    made.resize(static_cast<size_t>(outputSize));
  } catch (const std::exception&) {
    return Fail(why, "out of memory for " + std::to_string(outputSize) + " bytes");
  }
  Stream diff, extra;
  if (!diff.Open(streams[1], lens[1]) || !extra.Open(streams[2], lens[2])) {
    return Fail(why, "out of memory");
  }
  // An address in the first block may point into code that the last one moved, so the map is built
  // before any block is filled.
  const AddressMap map(layout, blocks);
  ByteReader diffBytes(&diff, h.diffRaw);
  DiffReader differences(&diffBytes);
  newCursor = 0;
  for (const Control& c : controls) {
    uint8_t* dst = made.data() + newCursor;
    if (c.diffLen) {
      map.FillBase(base, baseSize, {c.oldPos, newCursor, c.diffLen}, dst);
      // The order matters: FillBase overwrites dst, and the differences correct what it predicted.
      if (!differences.AddTo(dst, c.diffLen)) {
        return Fail(why, "the patch's difference stream is damaged");
      }
    }
    // The new bytes follow the block's copied part directly.
    if (c.extraLen && !extra.Read(dst + c.diffLen, static_cast<size_t>(c.extraLen))) {
      return Fail(why, "the patch's stream of new bytes is damaged");
    }
    newCursor += c.diffLen + c.extraLen;
  }
  // Leftover runs or input mean that the streams and the control records do not belong together,
  // even if every block could be filled.
  if (!differences.Done() || !control.AtEnd() || !diff.AtEnd() || !extra.AtEnd()) {
    return Fail(why, "the patch's streams hold more than its blocks use");
  }
  if (Checksum(made.data(), made.size()) !=
      h.outputCheck) {
    return Fail(why, "the rebuilt file fails the patch's check");
  }
  out->swap(made);
  return true;
}

}  // namespace

// Turns exceptions, such as a failed allocation for the map's tables, into an ordinary failure, so
// the caller has only the return value to look at.
bool ApplyPatch(const uint8_t* base, size_t baseSize, const uint8_t* patch, size_t patchSize,
                uint64_t outputSize, std::vector<uint8_t>* out, std::string* why) {
  try {
    return Apply(base, baseSize, patch, patchSize, outputSize, out, why);
  } catch (const std::exception&) {  // tables of a patch with very many blocks
    return Fail(why, "out of memory");
  }
}

}  // namespace velqor
