// Binary patches: a file rebuilt from the version a client already has and a small patch
// made by publish. The format and why it looks this way are in tools/publish/README.md
// ("Patch format"). Portable: both builds, zlib only.
//
// The applier is bounded for any bytes it is given: every length is checked before it is
// used, the output is exactly the size the caller expects, nothing is read or written
// outside the three buffers, and the work is linear in the patch and output sizes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velqor {

// Rebuilds a file from base and patch. outputSize is the size the listing gives the new file:
// a patch that would make any other size is refused before anything is built. On success
// *out holds the new file; on failure *out is unchanged and *why says what was wrong.
bool ApplyPatch(const uint8_t* base, size_t baseSize, const uint8_t* patch, size_t patchSize,
                uint64_t outputSize, std::vector<uint8_t>* out, std::string* why);

namespace delta {

// The parts of the format that the differ (tools/publish/Differ.cpp) must make exactly as
// the applier reads them.

constexpr char kMagic[4] = {'L', 'M', 'P', '1'};
constexpr uint32_t kFlagProgram = 1;  // x86 address fields are predicted (see FillBase)
constexpr size_t kMaxSections = 96;   // a PE32 file has at most 96 sections

// Most blocks a patch may have for its output size; the differ keeps to it too.
inline uint64_t MaxBlocks(uint64_t outputSize) { return outputSize / 8 + 1024; }

// What the 32-bit words of a section hold besides plain bytes, as far as the differ knows
// it from the section's name.
enum SectionKind : uint32_t {
  kCodeOrData = 0,  // calls and jumps with 32-bit displacements, absolute addresses
  kPcRelative = 1,  // unwind tables: addresses counted from the word itself (.eh_frame)
  kRvas = 2,        // import, export and resource tables: addresses relative to the image
};
constexpr uint32_t kMaxKind = kRvas;

// One section of a 32-bit program: where its bytes lie in the file and in memory.
struct Section {
  uint32_t rva = 0, virtualSize = 0, fileOffset = 0, rawSize = 0, kind = kCodeOrData;
};

// Image base and section tables of the old and the new program, where the old one keeps
// its symbol table (18-byte records whose values are offsets into a section and whose long
// names are offsets into the string table after it), and where the new one's string table
// begins; empty for other files.
struct ProgramLayout {
  uint32_t imageBase = 0, symbols = 0, symbolCount = 0, newStrings = 0;
  std::vector<Section> oldSections, newSections;
};

// The patch's head: sizes and checks of the input and output, and of the three streams
// (raw: their bytes once inflated; packed: as stored, raw deflate).
struct Header {
  uint64_t outputSize = 0, baseSize = 0;
  uint32_t baseCheck = 0, outputCheck = 0, flags = 0;
  uint64_t blocks = 0;
  uint64_t controlRaw = 0, controlPacked = 0, diffRaw = 0, diffPacked = 0;
  uint64_t extraRaw = 0, extraPacked = 0;
};

// The check value of the base and of the output in the head: Adler-32 (zlib's), which costs
// a fraction of a pass; the caller's digest is the real check.
uint32_t Checksum(const uint8_t* data, size_t size);

void WriteHeader(const Header& h, const ProgramLayout& layout, std::vector<uint8_t>* out);
// False for bytes that are no head; *used is where the streams begin.
bool ReadHeader(const uint8_t* p, size_t size, Header* h, ProgramLayout* layout, size_t* used);

// Reads the image base, the section table (with each section's kind) and the symbol table's
// place (0 for none) of a PE32 file; false for anything else.
bool ReadPeLayout(const uint8_t* data, size_t size, uint32_t* imageBase,
                  std::vector<Section>* sections, uint32_t* symbols = nullptr,
                  uint32_t* symbolCount = nullptr);

// A copied run: len bytes of the old file at oldPos become the new file's bytes at newPos,
// each plus its difference byte.
struct Block {
  uint64_t oldPos = 0, newPos = 0, len = 0;
};

// Where a moved piece of the old file lies in the new one, through the blocks.
class AddressMap {
 public:
  AddressMap(const ProgramLayout& layout, const std::vector<Block>& blocks);
  // The bytes the differences of block b are added to: the old bytes, with every 32-bit
  // word that names a place in the program (a call or jump displacement, an absolute
  // address, a pc-relative or image-relative one, a symbol's value) replaced by the word
  // that names where the blocks moved that place. dst holds b.len bytes.
  void FillBase(const uint8_t* old, size_t oldSize, const Block& b, uint8_t* dst) const;
  // The differ's view for matching: the file with every word FillBase would replace set
  // to zero. For a map made of the file's own layout (as old and new) and one block over
  // all of it.
  void MaskFields(const uint8_t* data, size_t size, uint8_t* dst) const;

 private:
  struct Range {
    uint64_t start, end, rva;  // rva: of start, for a section
    uint32_t kind;             // a SectionKind, or kSymbolKind
  };
  static constexpr uint32_t kSymbolKind = 100;
  bool MapOld(uint64_t oldOffset, uint64_t* newOffset) const;
  void Scan(const uint8_t* old, size_t oldSize, const Block& b, uint8_t* dst, bool mask) const;
  // The new word for the old word at old offset o (new offset n), or false.
  bool Predict(const uint8_t* old, size_t oldSize, uint64_t o, uint64_t n, const Range* in,
               uint64_t* word) const;
  bool MapRva(uint64_t oldRva, uint64_t* newRva) const;
  // Where each stretch of the old file went: where blocks overlap, the longest one tells
  // (short matches inside new code would otherwise send old addresses there).
  struct Segment {
    uint64_t start, end, newStart;
  };
  const ProgramLayout& layout_;
  std::vector<Segment> segments_;  // disjoint, by start
  std::vector<Range> ranges_;  // the old file's sections and symbol table, by start
  uint64_t absLow_ = 0, absHigh_ = 0;  // absolute values that can be old addresses
};

// Unsigned LEB128 and zigzag, as the control stream holds them.
void PutVarint(std::vector<uint8_t>* out, uint64_t v);
inline uint64_t Zigzag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t Unzigzag(uint64_t v) {
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

// Little-endian fields.
void PutLe(std::vector<uint8_t>* out, uint64_t v, int bytes);
uint64_t GetLe(const uint8_t* p, int bytes);

}  // namespace delta
}  // namespace velqor
