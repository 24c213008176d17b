// Patches made by the differ and applied by the updater's applier: every pair rebuilds
// byte for byte; two programs get their moved addresses predicted; and the applier stays
// inside its buffers and refuses, with the output untouched, whatever a damaged or hostile
// patch asks for.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Delta.h"
#include "Differ.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

Bytes Random(size_t n, uint32_t seed) {
  Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>(Next(&seed));
  return b;
}

// Records of a data pack: an id, a name, figures; text-like, as a real pack is.
Bytes Records(int first, int count, int variant) {
  std::string s;
  for (int i = first; i < first + count; ++i) {
    s += "id=" + std::to_string(i) + ";name=item" + std::to_string(i * 7 % 1000) +
         ";price=" + std::to_string((i * 31 + (i % 37 == 0 ? variant : 0)) % 9973) + "\n";
  }
  return Bytes(s.begin(), s.end());
}

Bytes Patch(const Bytes& from, const Bytes& to, publish::PatchStats* stats = nullptr) {
  Bytes patch;
  std::string why;
  EXPECT_TRUE(publish::MakePatch(from.data(), from.size(), to.data(), to.size(), &patch, &why,
                                 stats)) << why;
  return patch;
}

bool Apply(const Bytes& base, const Bytes& patch, uint64_t size, Bytes* out,
           std::string* why = nullptr) {
  std::string ignored;
  return velqor::ApplyPatch(base.data(), base.size(), patch.data(), patch.size(), size, out,
                            why ? why : &ignored);
}

// ---- a small 32-bit program -----------------------------------------------------------

// Functions that call each other and load words of a data section by absolute address,
// laid out as a linker would: .text at RVA 0x1000, .data after it on the next page, then
// .idata with the image-relative address of every data word, and a symbol table naming
// each function by its offset in .text.
struct Op {
  int kind;  // 0 call function, 1 load data word, 2 plain bytes
  int arg;
};
struct Model {
  std::vector<std::vector<Op>> functions;
  std::vector<int> names;  // of the functions, in the symbol table
  int dataWords = 0;
  int dataShift = 0;  // words inserted at the start of .data
};

Model MakeModel(int functions, uint32_t seed) {
  Model m;
  m.dataWords = 600;
  for (int f = 0; f < functions; ++f) {
    std::vector<Op> ops;
    const int n = 4 + static_cast<int>(Next(&seed) % 12);
    for (int k = 0; k < n; ++k) {
      const int kind = static_cast<int>(Next(&seed) % 3);
      // A third of the calls go to four helpers, as calls to a copy routine would.
      const int callee = Next(&seed) % 3 == 0 ? 100 + static_cast<int>(Next(&seed) % 4)
                                              : static_cast<int>(Next(&seed) % functions);
      ops.push_back({kind, kind == 0 ? callee
                                     : kind == 1 ? static_cast<int>(Next(&seed) % m.dataWords)
                                                 : static_cast<int>(Next(&seed))});
    }
    m.functions.push_back(ops);
    m.names.push_back(f);
  }
  return m;
}

void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes Assemble(const Model& m) {
  const uint32_t imageBase = 0x400000, textRva = 0x1000, textFile = 0x400;
  auto size = [](const Op& op) { return op.kind == 2 ? 3 + op.arg % 6 : 5; };
  std::vector<uint32_t> start;
  uint32_t at = 0;
  for (const auto& f : m.functions) {
    start.push_back(at);
    for (const Op& op : f) at += size(op);
    at += 1;  // ret
  }
  const uint32_t textSize = at, textRaw = (textSize + 0x1FF) & ~0x1FFu;
  const uint32_t dataRva = textRva + ((textSize + 0xFFF) & ~0xFFFu);
  const uint32_t dataFile = textFile + textRaw;
  const uint32_t dataSize = 4 * (m.dataWords + m.dataShift);
  const uint32_t dataRaw = (dataSize + 0x1FF) & ~0x1FFu;
  const uint32_t idataRva = dataRva + ((dataSize + 0xFFF) & ~0xFFFu), idataFile = dataFile + dataRaw;
  const uint32_t symbols = idataFile + dataRaw;
  Bytes b(symbols + 18 * m.functions.size() + 4, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(&b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  b[0x44] = 0x4C;
  b[0x45] = 0x01;  // i386
  b[0x46] = 3;     // sections
  Put32(&b, 0x4C, symbols);
  Put32(&b, 0x50, static_cast<uint32_t>(m.functions.size()));
  b[0x54] = 0xE0;  // optional header size
  b[0x58] = 0x0B;
  b[0x59] = 0x01;  // PE32
  Put32(&b, 0x58 + 28, imageBase);
  const uint32_t table = 0x58 + 0xE0;
  const uint32_t sections[3][4] = {{textSize, textRva, textRaw, textFile},
                                   {dataSize, dataRva, dataRaw, dataFile},
                                   {dataSize, idataRva, dataRaw, idataFile}};
  const char* names[3] = {".text", ".data", ".idata"};
  for (int s = 0; s < 3; ++s) {
    std::memcpy(&b[table + 40 * s], names[s], std::strlen(names[s]));
    for (int k = 0; k < 4; ++k) Put32(&b, table + 40 * s + 8 + 4 * k, sections[s][k]);
  }
  at = textFile;
  for (size_t f = 0; f < m.functions.size(); ++f) {
    for (const Op& op : m.functions[f]) {
      if (op.kind == 0) {
        b[at] = 0xE8;
        Put32(&b, at + 1, textFile + start[op.arg] - (at + 5));
      } else if (op.kind == 1) {
        b[at] = 0xA1;
        Put32(&b, at + 1, imageBase + dataRva + 4 * (op.arg + m.dataShift));
      } else {
        for (int k = 0; k < size(op); ++k) b[at + k] = static_cast<uint8_t>(0x10 + (op.arg >> k) % 0x50);
      }
      at += size(op);
    }
    b[at++] = 0xC3;
  }
  for (int w = 0; w < m.dataWords + m.dataShift; ++w) {
    // Inserted words first; word k of the model keeps its value wherever it lies.
    Put32(&b, dataFile + 4 * w, static_cast<uint32_t>((w - m.dataShift) * 2654435761u));
    Put32(&b, idataFile + 4 * w, dataRva + 4 * w);
  }
  for (size_t f = 0; f < m.functions.size(); ++f) {
    const size_t r = symbols + 18 * f;
    const std::string name = "f" + std::to_string(m.names[f]);
    std::memcpy(&b[r], name.data(), name.size());
    Put32(&b, r + 8, start[f]);
    b[r + 12] = 1;     // .text
    b[r + 14] = 0x20;  // a function
    b[r + 16] = 2;     // external
  }
  b[b.size() - 4] = 4;  // an empty string table
  return b;
}

// The next build: a function added early (made like four existing ones, as new code often
// is, so that short matches into old code appear), one changed, data words inserted.
std::pair<Bytes, Bytes> ProgramPair() {
  Model m = MakeModel(3000, 7);
  const Bytes old = Assemble(m);
  std::vector<Op> added;
  for (int f = 100; f < 104; ++f) added.insert(added.end(), m.functions[f].begin(), m.functions[f].end());
  m.functions.insert(m.functions.begin() + 40, added);
  m.names.insert(m.names.begin() + 40, 9999);
  for (auto& f : m.functions) {
    for (Op& op : f) {
      if (op.kind == 0 && op.arg >= 40) ++op.arg;
    }
  }
  m.functions[1500].push_back({0, 2});
  m.dataShift = 16;
  return {old, Assemble(m)};
}

// ---- tests ------------------------------------------------------------------------------

TEST(DeltaRoundTrip, EveryPairRebuildsExactly) {
  const Bytes text = Random(200000, 1);
  Bytes edited = text;
  for (size_t i = 1000; i < edited.size(); i += 9973) edited[i] ^= 0x5A;
  Bytes inserted = text;
  inserted.insert(inserted.begin() + 70000, 3000, 0x42);
  Bytes cut(text.begin(), text.begin() + 150000);
  Bytes pack = Records(0, 8000, 0), packNext = Records(0, 8000, 5);
  const Bytes appended = Records(8000, 300, 0);
  packNext.insert(packNext.end(), appended.begin(), appended.end());
  struct Case {
    const char* what;
    Bytes from, to;
    double atMost;  // patch size over new size; 0 for no bound
  } cases[] = {
      {"empty old", {}, Random(5000, 2), 0},
      {"empty new", text, {}, 0},
      {"both empty", {}, {}, 0},
      {"one byte", {1}, {2}, 0},
      {"identical", text, text, 0.01},
      {"bytes changed", text, edited, 0.02},
      {"bytes inserted", text, inserted, 0.02},
      {"end cut", text, cut, 0.01},
      {"unrelated", Random(30000, 3), Random(30000, 4), 0},
      {"records changed and appended", pack, packNext, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes patch = Patch(c.from, c.to);
    Bytes out = {9, 9};
    std::string why;
    ASSERT_TRUE(Apply(c.from, patch, c.to.size(), &out, &why)) << why;
    EXPECT_TRUE(out == c.to);
    if (c.atMost > 0) EXPECT_LE(patch.size(), c.atMost * c.to.size()) << patch.size();
  }
}

TEST(DeltaProgram, MovedCallsAndAddressesArePredicted) {
  const auto [old, neu] = ProgramPair();
  publish::PatchStats stats;
  const Bytes patch = Patch(old, neu, &stats);
  EXPECT_TRUE(stats.program);
  Bytes out;
  std::string why;
  ASSERT_TRUE(Apply(old, patch, neu.size(), &out, &why)) << why;
  EXPECT_TRUE(out == neu);

  // The same bytes not recognised as programs: every moved address is a difference.
  Bytes oldPlain = old, newPlain = neu;
  oldPlain[0x40] = newPlain[0x40] = 'X';
  publish::PatchStats plainStats;
  const Bytes plain = Patch(oldPlain, newPlain, &plainStats);
  EXPECT_FALSE(plainStats.program);
  ASSERT_TRUE(Apply(oldPlain, plain, newPlain.size(), &out, &why)) << why;
  EXPECT_TRUE(out == newPlain);
  EXPECT_LT(patch.size() * 10, plain.size()) << patch.size() << " against " << plain.size();
}

TEST(DeltaApply, WrongInputsAreRefusedAndLeaveTheOutput) {
  const Bytes old = Random(40000, 5);
  Bytes neu = old;
  neu.insert(neu.begin() + 100, 50, 7);
  const Bytes patch = Patch(old, neu);
  Bytes otherBase = old;
  otherBase[20000] ^= 1;
  Bytes shorterBase(old.begin(), old.end() - 1);
  Bytes trailing = patch;
  trailing.push_back(0);
  struct Case {
    const char* what;
    Bytes base, patch;
    uint64_t size;
  } cases[] = {
      {"not a patch", old, Bytes(100, 0), neu.size()},
      {"empty patch", old, {}, neu.size()},
      {"size other than listed", old, patch, neu.size() + 1},
      {"base of another size", shorterBase, patch, neu.size()},
      {"base with other bytes", otherBase, patch, neu.size()},
      {"bytes after the streams", old, trailing, neu.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out = {1, 2, 3};
    std::string why;
    EXPECT_FALSE(Apply(c.base, c.patch, c.size, &out, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
  }
  // Cut anywhere or changed anywhere: refused, or (a bit zlib does not read) the same file.
  for (size_t cut = 0; cut < patch.size(); ++cut) {
    Bytes out;
    EXPECT_FALSE(Apply(old, Bytes(patch.begin(), patch.begin() + cut), neu.size(), &out)) << cut;
  }
  for (size_t at = 0; at < patch.size(); ++at) {
    for (uint8_t flip : {0x01, 0x80}) {
      Bytes bad = patch;
      bad[at] ^= flip;
      Bytes out;
      if (Apply(old, bad, neu.size(), &out)) EXPECT_TRUE(out == neu) << at;
    }
  }
}

// Patches written by hand, each well-formed deflate around controls a differ would never make.
Bytes Deflate(const Bytes& raw) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, raw.size()));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct HandPatch {
  std::vector<uint64_t> controls;  // diffLen, extraLen, seek (zigzag) per block
  std::vector<uint64_t> runs;      // zeros, bytes: pairs of difference runs (bytes all 0)
  Bytes extra;
  uint64_t outputSize = 0, blocks = ~0ull;
  uint32_t flags = 0;
};

Bytes Build(const HandPatch& h, const Bytes& base, const Bytes& expected) {
  namespace d = velqor::delta;
  Bytes control, runs;
  for (uint64_t v : h.controls) d::PutVarint(&control, v);
  for (size_t i = 0; i + 1 < h.runs.size(); i += 2) {
    d::PutVarint(&runs, h.runs[i]);
    d::PutVarint(&runs, h.runs[i + 1]);
    runs.insert(runs.end(), h.runs[i + 1] < 1000 ? h.runs[i + 1] : 0, 0);
  }
  const Bytes c = Deflate(control), df = Deflate(runs), ex = Deflate(h.extra);
  d::Header head;
  head.outputSize = h.outputSize;
  head.baseSize = base.size();
  head.baseCheck = d::Checksum(base.data(), base.size());
  head.outputCheck = d::Checksum(expected.data(), expected.size());
  head.flags = h.flags;
  head.blocks = h.blocks != ~0ull ? h.blocks : h.controls.size() / 3;
  head.controlRaw = control.size();
  head.controlPacked = c.size();
  head.diffRaw = runs.size();
  head.diffPacked = df.size();
  head.extraRaw = h.extra.size();
  head.extraPacked = ex.size();
  Bytes p;
  d::WriteHeader(head, d::ProgramLayout(), &p);
  for (const Bytes* s : {&c, &df, &ex}) p.insert(p.end(), s->begin(), s->end());
  return p;
}

TEST(DeltaApply, HostileControlsAreRefused) {
  const Bytes base = Random(1000, 6);
  const Bytes good(base.begin() + 10, base.begin() + 30);
  // The well-formed patch first, so that each row below fails for its own reason.
  HandPatch ok{{20, 0, velqor::delta::Zigzag(10)}, {20, 0}, {}, 20};
  Bytes out;
  std::string why;
  ASSERT_TRUE(Apply(base, Build(ok, base, good), 20, &out, &why)) << why;
  ASSERT_TRUE(out == good);

  using velqor::delta::Zigzag;
  const uint64_t seek = Zigzag(10);
  struct Case {
    const char* what;
    HandPatch h;
  } cases[] = {
      {"reads past the old end", {{20, 0, Zigzag(990)}, {20, 0}, {}, 20}},
      {"seeks before the old start", {{20, 0, Zigzag(-1)}, {20, 0}, {}, 20}},
      {"seek far beyond", {{20, 0, Zigzag(INT64_MAX)}, {20, 0}, {}, 20}},
      {"seek far before", {{20, 0, Zigzag(INT64_MIN)}, {20, 0}, {}, 20}},
      {"copies more than the output", {{21, 0, seek}, {21, 0}, {}, 20}},
      {"adds more than the output", {{0, 21, 0}, {}, Bytes(21, 1), 20}},
      {"lengths that wrap", {{~0ull, 21, 0}, {}, Bytes(21, 1), 20}},
      {"makes less than the output", {{19, 0, seek}, {19, 0}, {}, 20}},
      {"an empty block", {{0, 0, 0, 20, 0, seek}, {20, 0}, {}, 20}},
      {"differences too short", {{20, 0, seek}, {19, 0}, {}, 20}},
      {"differences too long", {{20, 0, seek}, {21, 0}, {}, 20}},
      {"an empty pair of runs", {{20, 0, seek}, {0, 0, 20, 0}, {}, 20}},
      {"runs that wrap", {{20, 0, seek}, {~0ull, 0}, {}, 20}},
      {"a run of bytes past the stream", {{20, 0, seek}, {0, 5000}, {}, 20}},
      {"more blocks than the stream holds", {{20, 0, seek}, {20, 0}, {}, 20, 2}},
      {"more blocks than the size allows", {{20, 0, seek}, {20, 0}, {}, 20, 1025}},
      {"an unknown flag", {{20, 0, seek}, {20, 0}, {}, 20, ~0ull, 2}},
      {"program flag without sections", {{20, 0, seek}, {20, 0}, {}, 20, ~0ull, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes kept = {4};
    EXPECT_FALSE(Apply(base, Build(c.h, base, good), c.h.outputSize, &kept, &why));
    EXPECT_EQ(kept, Bytes{4});
  }
}

}  // namespace
