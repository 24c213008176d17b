// sharectl: the shared registry as operators see it. Maps the live segment read-only and
// lists its records; it never writes into the segment and wipes no stale record (the
// registry itself does that when a program next examines one).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ShareView.h"
#include "win/UniqueHandle.h"

namespace {

const char kUsage[] =
    "usage: sharectl list [--messages] [--json]\n"
    "  One line per record of the shared segment: slot, program id, value A, value B,\n"
    "  state (alive: its event opens; stale: it does not; denied: it exists but may not be\n"
    "  opened with all rights), pending count and event name; --messages adds the first\n"
    "  four words of every occupied mailbox buffer. Read only.\n"
    "exit status: 0 listed (also when no program holds the segment), 1 the segment cannot\n"
    "be read, 2 command line not understood\n";

sharectl::Liveness Probe(const std::u16string& name) {
  std::wstring wide(name.begin(), name.end());
  // The registry judges a record by exactly this open (all access rights).
  win::UniqueKernelHandle event(OpenEventW(EVENT_ALL_ACCESS, FALSE, wide.c_str()));
  if (event) return sharectl::Liveness::Alive;
  return GetLastError() == ERROR_ACCESS_DENIED ? sharectl::Liveness::Denied
                                               : sharectl::Liveness::Stale;
}

void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool messages = false, json = false, list = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--help" || a == L"-h" || a == L"help") {
      Out(kUsage);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"list" && !list) {
      list = true;
    } else if (a == L"--messages") {
      messages = true;
    } else if (a == L"--json") {
      json = true;
    } else {
      std::fprintf(stderr, "sharectl: '%ls' is not understood\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!list) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  win::UniqueKernelHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, sablink::kMappingName));
  if (!mapping) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      // No program holds it: the system discarded it, nothing is registered.
      if (json) {
        Out("{\"records\":[],\"segment\":\"absent\"}\n");
      } else {
        Out("no program holds the shared segment: nothing is registered\n");
      }
      return 0;
    }
    std::fprintf(stderr, "sharectl: the shared segment %ls cannot be opened (error %lu)\n",
                 sablink::kMappingName, static_cast<unsigned long>(error));
    return 1;
  }
  win::UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sablink::kMapSize));
  if (!view) {
    std::fprintf(stderr, "sharectl: the shared segment %ls cannot be mapped for %lu bytes "
                 "(error %lu)\n", sablink::kMappingName,
                 static_cast<unsigned long>(sablink::kMapSize),
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::vector<sharectl::RecordView> records =
      sharectl::ReadRecords(static_cast<const uint8_t*>(view.get()), sablink::kMapSize, Probe);
  Out(json ? sharectl::FormatJson(records, messages) : sharectl::FormatText(records, messages));
  return 0;
}
