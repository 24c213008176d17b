// Stand-in sender: attaches without an identifier and posts numbered messages.
//
//   share_sender --to ID[,ID...] --count K --tag T [--for MS] [--dll PATH]
//
// Posts K messages to each target in turn, message i carrying (target, 1, T, i) for
// i = 1..K. A full mailbox is retried until --for (default 30 s) runs out. Prints how
// many messages were posted. Exit codes: 0 all posted, 1 time ran out or a target was not
// alive, 2 no library or attach failed, 6 bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ShareClient.h"

int main(int argc, char** argv) {
  std::vector<uint32_t> targets;
  unsigned count = 0;
  uint32_t tag = 0;
  DWORD lifetimeMs = 30000;
  std::wstring dll = sharetest::DefaultLibraryPath();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--to") {
      for (char* p = const_cast<char*>(v); *p;) {
        targets.push_back(std::strtoul(p, &p, 10));
        if (*p == ',') ++p;
        else if (*p) return 6;
      }
    } else if (a == "--count") {
      count = std::strtoul(v, nullptr, 10);
    } else if (a == "--tag") {
      tag = std::strtoul(v, nullptr, 10);
    } else if (a == "--for") {
      lifetimeMs = std::strtoul(v, nullptr, 10);
    } else if (a == "--dll") {
      dll = win::ToWide(v);
    } else {
      return 6;
    }
  }
  if (targets.empty() || argc % 2 == 0) return 6;

  sharetest::ShareLibrary lib(dll);
  ITShareObj* obj = lib.Loaded() ? lib.Create() : nullptr;
  if (!obj || !obj->AttachShare()) return 2;
  DWORD start = GetTickCount();
  unsigned posted = 0;
  int rc = 0;
  for (unsigned seq = 1; seq <= count && rc == 0; ++seq) {
    for (uint32_t target : targets) {
      ShareMsg msg = sharetest::MakeMessage(target, 1, tag, seq);
      while (!obj->PostAppMsg(target, &msg)) {
        if (GetTickCount() - start > lifetimeMs || !obj->IsAppAlive(target)) {
          rc = 1;
          break;
        }
        Sleep(1);
      }
      if (rc) break;
      ++posted;
    }
  }
  std::printf("posted %u\n", posted);
  obj->Release();
  return rc;
}
