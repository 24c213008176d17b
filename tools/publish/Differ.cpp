#include "Differ.h"

#include <divsufsort.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "Delta.h"

namespace publish {
namespace {

using velqor::delta::Block;

int64_t MatchLength(const uint8_t* a, int64_t aLen, const uint8_t* b, int64_t bLen) {
  const int64_t n = std::min(aLen, bLen);
  int64_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The longest prefix of probe that occurs in old, by binary search in its suffix array.
int64_t LongestMatch(const std::vector<saidx_t>& sa, const uint8_t* old, int64_t oldSize,
                     const uint8_t* probe, int64_t probeSize, int64_t* pos) {
  int64_t lo = 0, hi = oldSize - 1;
  while (hi - lo >= 2) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int64_t at = sa[mid];
    const int64_t n = std::min(oldSize - at, probeSize);
    if (std::memcmp(old + at, probe, static_cast<size_t>(n)) < 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const int64_t x = MatchLength(old + sa[lo], oldSize - sa[lo], probe, probeSize);
  const int64_t y = MatchLength(old + sa[hi], oldSize - sa[hi], probe, probeSize);
  if (x >= y) {
    *pos = sa[lo];
    return x;
  }
  *pos = sa[hi];
  return y;
}

struct Control {
  int64_t oldPos, diffLen, extraLen;
};

// Copied runs with differences and new bytes between them: matches found through the
// suffix array, stretched forwards and backwards while at least half their bytes agree,
// so that code with changed addresses stays one run.
std::vector<Control> Match(const uint8_t* old, int64_t oldSize, const uint8_t* neu,
                           int64_t newSize) {
  std::vector<Control> out;
  if (oldSize == 0) {
    if (newSize) out.push_back({0, 0, newSize});
    return out;
  }
  std::vector<saidx_t> sa(static_cast<size_t>(oldSize));
  divsufsort(old, sa.data(), static_cast<saidx_t>(oldSize));

  int64_t scan = 0, len = 0, pos = 0, lastScan = 0, lastPos = 0, lastOffset = 0;
  while (scan < newSize) {
    int64_t oldScore = 0;
    int64_t scsc = scan += len;
    for (; scan < newSize; ++scan) {
      len = LongestMatch(sa, old, oldSize, neu + scan, newSize - scan, &pos);
      for (; scsc < scan + len; ++scsc) {
        if (scsc + lastOffset < oldSize && old[scsc + lastOffset] == neu[scsc]) ++oldScore;
      }
      if ((len == oldScore && len != 0) || len > oldScore + 8) break;
      if (scan + lastOffset < oldSize && old[scan + lastOffset] == neu[scan]) --oldScore;
    }
    if (len == oldScore && scan != newSize) continue;

    // Forwards from the last match.
    int64_t s = 0, best = 0, lenF = 0;
    for (int64_t i = 0; lastScan + i < scan && lastPos + i < oldSize;) {
      if (old[lastPos + i] == neu[lastScan + i]) ++s;
      ++i;
      if (s * 2 - i > best * 2 - lenF) {
        best = s;
        lenF = i;
      }
    }
    // Backwards from this one.
    int64_t lenB = 0;
    if (scan < newSize) {
      s = 0;
      best = 0;
      for (int64_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
        if (old[pos - i] == neu[scan - i]) ++s;
        if (s * 2 - i > best * 2 - lenB) {
          best = s;
          lenB = i;
        }
      }
    }
    // Where the two overlap, the split that keeps most agreeing bytes.
    if (lastScan + lenF > scan - lenB) {
      const int64_t overlap = (lastScan + lenF) - (scan - lenB);
      s = 0;
      best = 0;
      int64_t lenS = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        if (neu[lastScan + lenF - overlap + i] == old[lastPos + lenF - overlap + i]) ++s;
        if (neu[scan - lenB + i] == old[pos - lenB + i]) --s;
        if (s > best) {
          best = s;
          lenS = i + 1;
        }
      }
      lenF += lenS - overlap;
      lenB -= lenS;
    }
    const int64_t extra = (scan - lenB) - (lastScan + lenF);
    if (lenF > 0 || extra > 0) out.push_back({lastPos, lenF, extra});
    lastScan = scan - lenB;
    lastPos = pos - lenB;
    lastOffset = pos - scan;
  }
  return out;
}

// Differences as runs: zeros, then bytes up to the next three zeros, each pair led by its
// two lengths, so that long equal stretches cost a few bytes (deflate alone would spend
// one byte per thousand).
std::vector<uint8_t> Runs(const std::vector<uint8_t>& diff) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < diff.size()) {
    size_t z = i;
    while (z < diff.size() && diff[z] == 0) ++z;
    size_t e = z;
    while (e < diff.size()) {
      if (diff[e] != 0) {
        ++e;
        continue;
      }
      size_t k = e;
      while (k < diff.size() && diff[k] == 0) ++k;
      if (k - e >= 3 || k == diff.size()) break;
      e = k;
    }
    velqor::delta::PutVarint(&out, z - i);
    velqor::delta::PutVarint(&out, e - z);
    out.insert(out.end(), diff.begin() + static_cast<std::ptrdiff_t>(z),
               diff.begin() + static_cast<std::ptrdiff_t>(e));
    i = e;
  }
  return out;
}

// Raw deflate, zlib's best of two strategies; the applier reads either.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> best;
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, strategy) != Z_OK) continue;
    std::vector<uint8_t> out(deflateBound(&z, raw.size()));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r == Z_STREAM_END && (best.empty() || out.size() < best.size())) best.swap(out);
  }
  return best;
}

}  // namespace

namespace {

namespace d = velqor::delta;

// The patch for one set of controls: differences against the old bytes, and for two
// programs also against the old bytes with their address words moved where the blocks
// moved their targets; the smaller of the two.
bool Encode(const uint8_t* oldData, size_t oldSize, const uint8_t* newData, size_t newSize,
            const std::vector<Control>& controls, const d::ProgramLayout* program,
            std::vector<uint8_t>* patch, PatchStats* stats) {
  std::vector<uint8_t> control, extra;
  std::vector<Block> blocks;
  uint64_t oldCursor = 0, newCursor = 0, copied = 0;
  for (const Control& c : controls) {
    const uint64_t oldPos = c.diffLen ? static_cast<uint64_t>(c.oldPos) : oldCursor;
    d::PutVarint(&control, static_cast<uint64_t>(c.diffLen));
    d::PutVarint(&control, static_cast<uint64_t>(c.extraLen));
    d::PutVarint(&control, d::Zigzag(static_cast<int64_t>(oldPos - oldCursor)));
    if (c.diffLen) blocks.push_back({oldPos, newCursor, static_cast<uint64_t>(c.diffLen)});
    extra.insert(extra.end(), newData + newCursor + c.diffLen,
                 newData + newCursor + c.diffLen + c.extraLen);
    oldCursor = oldPos + c.diffLen;
    newCursor += c.diffLen + c.extraLen;
    copied += c.diffLen;
  }
  const d::ProgramLayout plain;
  std::vector<uint8_t> bestDiff;
  uint64_t bestDiffRaw = 0;
  const d::ProgramLayout* best = &plain;
  for (const d::ProgramLayout* layout : {&plain, program}) {
    if (!layout) continue;
    const d::AddressMap map(*layout, blocks);
    std::vector<uint8_t> diff(copied), base;
    size_t at = 0;
    for (const Block& b : blocks) {
      base.resize(b.len);
      map.FillBase(oldData, oldSize, b, base.data());
      for (uint64_t k = 0; k < b.len; ++k) {
        diff[at++] = static_cast<uint8_t>(newData[b.newPos + k] - base[k]);
      }
    }
    const std::vector<uint8_t> runs = Runs(diff);
    std::vector<uint8_t> packed = Compress(runs);
    if (!packed.empty() && (bestDiff.empty() || packed.size() < bestDiff.size())) {
      bestDiff.swap(packed);
      bestDiffRaw = runs.size();
      best = layout;
    }
  }
  const std::vector<uint8_t> packedControl = Compress(control), packedExtra = Compress(extra);
  if (bestDiff.empty() || packedControl.empty() || packedExtra.empty()) return false;

  d::Header h;
  h.outputSize = newSize;
  h.baseSize = oldSize;
  h.baseCheck = d::Checksum(oldData, oldSize);
  h.outputCheck = d::Checksum(newData, newSize);
  h.flags = best != &plain ? d::kFlagProgram : 0;
  h.blocks = controls.size();
  h.controlRaw = control.size();
  h.controlPacked = packedControl.size();
  h.diffRaw = bestDiffRaw;
  h.diffPacked = bestDiff.size();
  h.extraRaw = extra.size();
  h.extraPacked = packedExtra.size();
  std::vector<uint8_t> p;
  d::WriteHeader(h, *best, &p);
  const std::vector<uint8_t>* parts[] = {&packedControl, &bestDiff, &packedExtra};
  for (const std::vector<uint8_t>* part : parts) {
    p.insert(p.end(), part->begin(), part->end());
  }
  stats->blocks = controls.size();
  stats->copied = copied;
  stats->added = extra.size();
  stats->program = best != &plain;
  patch->swap(p);
  return true;
}

// A copy of a program with every word its layout lets the map replace set to zero.
std::vector<uint8_t> Masked(const uint8_t* data, size_t size, const d::ProgramLayout& own) {
  std::vector<uint8_t> out(size);
  d::AddressMap(own, {{0, 0, size}}).MaskFields(data, size, out.data());
  return out;
}

}  // namespace

bool MakePatch(const uint8_t* oldData, size_t oldSize, const uint8_t* newData, size_t newSize,
               std::vector<uint8_t>* patch, std::string* why, PatchStats* stats) {
  if (oldSize > static_cast<size_t>(std::numeric_limits<saidx_t>::max()) ||
      newSize > 0xFFFFFFFFu) {
    *why = "files of 2 GiB and more are not patched";
    return false;
  }
  d::ProgramLayout program;
  uint32_t newBase = 0, newSymbols = 0, newSymbolCount = 0;
  // A rebased program's absolute addresses are not the old ones moved: no prediction.
  const bool programs =
      d::ReadPeLayout(oldData, oldSize, &program.imageBase, &program.oldSections,
                      &program.symbols, &program.symbolCount) &&
      d::ReadPeLayout(newData, newSize, &newBase, &program.newSections, &newSymbols,
                      &newSymbolCount) &&
      newBase == program.imageBase;
  program.newStrings = newSymbols + 18 * newSymbolCount;

  // The bytes as they are; for two programs also with their address words masked, so that
  // a call to a moved function still matches and the blocks follow the code (and a table
  // whose entries all moved stays aligned). The smaller patch wins.
  std::vector<std::vector<Control>> matchings;
  matchings.push_back(Match(oldData, static_cast<int64_t>(oldSize), newData,
                            static_cast<int64_t>(newSize)));
  if (programs) {
    d::ProgramLayout own = program;
    own.newSections = own.oldSections;
    own.newStrings = own.symbols + 18 * own.symbolCount;
    const std::vector<uint8_t> oldMasked = Masked(oldData, oldSize, own);
    own.oldSections = own.newSections = program.newSections;
    own.symbols = newSymbols;
    own.symbolCount = newSymbolCount;
    own.newStrings = program.newStrings;
    const std::vector<uint8_t> newMasked = Masked(newData, newSize, own);
    matchings.push_back(Match(oldMasked.data(), static_cast<int64_t>(oldSize),
                              newMasked.data(), static_cast<int64_t>(newSize)));
  }
  std::vector<uint8_t> best;
  PatchStats bestStats;
  for (const std::vector<Control>& controls : matchings) {
    if (controls.size() > d::MaxBlocks(newSize)) continue;
    std::vector<uint8_t> p;
    PatchStats s;
    if (Encode(oldData, oldSize, newData, newSize, controls, programs ? &program : nullptr, &p,
               &s) &&
        (best.empty() || p.size() < best.size())) {
      best.swap(p);
      bestStats = s;
    }
  }
  if (best.empty()) {
    *why = "the file differs too much from its old version to patch";
    return false;
  }
  if (stats) *stats = bestStats;
  patch->swap(best);
  return true;
}

}  // namespace publish
