// The listing reader on any bytes: a previous listing comes from outside. What it reads
// must write out and read back as the same listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace publish;
  IniText ini;
  std::string error;
  auto latin = [](const std::string& in, std::string* out) {
    std::u16string units(in.begin(), in.end());
    for (char16_t& u : units) u &= 0xFF;
    return Utf16ToUtf8(units, out);
  };
  if (!ini.Parse(std::string(reinterpret_cast<const char*>(data), size), latin, &error)) return 0;
  Listing listing;
  std::vector<std::string> errors;
  if (!ReadListing(ini, "fuzz.ini", &listing, &errors)) return 0;
  for (const Entry& e : listing.entries) {
    NameProblem(e.name);
    PlacementOf(e.name);
  }
  DiffListings(listing, listing);
  // Values with line breaks or enclosing quotes do not survive an INI file; the rest must.
  for (const Entry& e : listing.entries) {
    for (const std::string* t : {&e.name, &e.version}) {
      if (t->find_first_of("\r\n\"") != std::string::npos || t->find_first_of(" \t") == 0) return 0;
      if (!t->empty() && (t->back() == ' ' || t->back() == '\t')) return 0;
    }
  }
  if (listing.version.find_first_of("\r\n\"") != std::string::npos) return 0;
  IniText back;
  if (!back.Parse(WriteListing(listing), latin, &error)) abort();
  Listing again;
  if (!ReadListing(back, "back.ini", &again, &errors)) abort();
  if (again.entries.size() != listing.entries.size()) abort();
  for (size_t i = 0; i < again.entries.size(); ++i) {
    if (again.entries[i].name != listing.entries[i].name ||
        again.entries[i].hash != listing.entries[i].hash) {
      abort();
    }
  }
  return 0;
}
