// The cost of trusting a signed listing of 1,000 entries before a run (read it through the
// handle that holds it, SHA-256, ECDSA P-256 with CNG, the terms read) against the plain
// read of its bytes, in interleaved blocks in the same run: the median of each block, the
// spread over the blocks and the ratio. Then, once for scale, the profile reads the run
// makes of the same listing anyway (count, and per entry version, name and digest).
//   listing_trust_bench.exe FOLDER [BLOCKS=7] [PER_BLOCK=15]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ListingSigner.h"
#include "ListingTrust.h"
#include "UpdateConfig.h"
#include "win/Clock.h"

namespace {

constexpr int kEntries = 1000;

std::string Listing() {
  std::string t = "[UpdateConfig]\r\nVersion=3.0\r\n[VelqorNum]\r\nNum=" + std::to_string(kEntries) +
                  "\r\n[FilesVersion]\r\n";
  for (int i = 1; i <= kEntries; ++i) t += "Value" + std::to_string(i) + "=3.0\r\n";
  t += "[FilesValue]\r\n";
  char name[32];
  for (int i = 1; i <= kEntries; ++i) {
    std::snprintf(name, sizeof name, "idrovel\\f%04d.dll", i);
    t += "Value" + std::to_string(i) + "=" + name + "\r\n";
  }
  t += "[FilesHash]\r\n";
  for (int i = 1; i <= kEntries; ++i) {
    unsigned char d[32];
    updatertest::Sha256Of(std::to_string(i), d);
    t += "Value" + std::to_string(i) + "=" + updatertest::Hex(d, 32) + "\r\n";
  }
  t += "[FilesSize]\r\n";
  for (int i = 1; i <= kEntries; ++i) t += "Value" + std::to_string(i) + "=" + std::to_string(1000 + i) + "\r\n";
  return t + "[Release]\r\nProduct=Lumetra\r\nSerial=9\r\nExpires=" + updatertest::UtcIn(86400) + "\r\n";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: listing_trust_bench FOLDER [BLOCKS] [PER_BLOCK]\n");
    return 2;
  }
  const std::wstring folder = std::wstring(argv[1]) + L"\\";
  const int blocks = argc > 2 ? _wtoi(argv[2]) : 7, perBlock = argc > 3 ? _wtoi(argv[3]) : 15;
  ::CreateDirectoryW((folder + L"Data").c_str(), nullptr);
  const std::wstring path = folder + L"Data\\VersionFile.ini";
  updatertest::ListingKey key;
  const std::string bytes = updatertest::Sealed(updatertest::Utf16Le(Listing()), key);
  HANDLE out = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  ::CloseHandle(out);
  std::vector<velqor::TrustedKey> keys;
  if (!velqor::ParseTrustedKeys(key.PublicHex(), &keys)) return 1;
  velqor::TStateFile state(folder);

  auto trust = [&] {
    velqor::TListingTrust t = velqor::TrustListing(folder, keys, state);
    return t.Trusted() && t.EntrySize(kEntries) == std::optional<uint64_t>(1000 + kEntries);
  };
  auto plain = [&] {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string read(bytes.size(), '\0');
    DWORD n = 0;
    ::ReadFile(f, &read[0], static_cast<DWORD>(read.size()), &n, nullptr);
    ::CloseHandle(f);
    return read == bytes;
  };
  auto profile = [&] {
    velqor::TListingFile listing(folder);
    bool good = listing.EntryCount() == std::to_wstring(kEntries);
    for (int i = 1; i <= kEntries; ++i) {
      good = good && listing.EntryVersion(i) == L"3.0" && !listing.EntryName(i).empty() &&
             listing.EntryDigest(i).has_value();
    }
    return good;
  };
  struct Measure {
    const char* name;
    std::function<bool()> run;
    std::vector<double> medians;
  } measures[] = {{"trust (read, SHA-256, ECDSA, terms)", trust, {}},
                  {"plain read of the bytes", plain, {}}};
  for (int b = 0; b < blocks; ++b) {
    for (Measure& m : measures) {
      std::vector<double> ms;
      for (int k = 0; k < perBlock; ++k) {
        const double start = win::SecondsNow();
        if (!m.run()) {
          std::fprintf(stderr, "%s: wrong result\n", m.name);
          return 1;
        }
        ms.push_back((win::SecondsNow() - start) * 1000);
      }
      m.medians.push_back(Median(ms));
    }
  }
  std::printf("listing of %d entries, %zu bytes (UTF-16 LE), %d blocks of %d, median per block:\n",
              kEntries, bytes.size(), blocks, perBlock);
  for (const Measure& m : measures) {
    std::printf("  %-38s %8.3f ms (blocks %.3f to %.3f)\n", m.name, Median(m.medians),
                *std::min_element(m.medians.begin(), m.medians.end()),
                *std::max_element(m.medians.begin(), m.medians.end()));
  }
  const double t = Median(measures[0].medians);
  std::printf("trust: %.3f ms (goal < 10 ms: ratio %.2f of the goal); %.1fx the plain read\n", t,
              t / 10, t / Median(measures[1].medians));
  // For scale, once: what the run itself spends reading the same listing.
  const double start = win::SecondsNow();
  if (!profile()) return 1;
  const double p = (win::SecondsNow() - start) * 1000;
  std::printf("for scale: the run's profile reads of it (count; version, name, digest of each entry) "
              "%.0f ms once, %.0fx the trust\n", p, p / t);
  return 0;
}
