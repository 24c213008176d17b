// Stand-in suite program that registers in the shared registry and receives messages.
//
//   share_registrant --id N --event NAME [--log FILE] [--ready NAME] [--fetch auto|manual|none]
//                    [--reply] [--quit-after K] [--send TARGET:CODE] [--leave] [--churn K]
//                    [--for MS] [--dll PATH] [--verbose]
//
// It creates its own event NAME, opens the segment as N and registers, then sets the
// event --ready (made by whoever started it) and, by --fetch:
//   auto    on each signal of its event, fetches until GetAppMsg is false;
//   manual  fetches exactly one message each time NAME_go is set, then sets NAME_done;
//   none    fetches nothing.
// Every message taken is appended to --log as "w0 w1 w2 w3" (manual mode writes "none"
// for a fetch that found nothing). A message with code kQuitCode ends it; so does
// --quit-after K messages or the --for time (default 60 s). It then calls its last
// Release, which removes its registration. --leave ends it right after registering
// without any release, as a crash would. --reply answers a message from sender S with
// code+1 to S. --send posts code to TARGET once TARGET is alive. --churn K registers and
// releases K times, checking each registration, then ends.
//
// Exit codes: 0 done, 2 no library or object, 3 OpenShare false, 4 RegisterApp false,
// 5 a registration was lost, 6 bad arguments, 7 --send target never alive or post false.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ShareClient.h"

namespace {

struct Options {
  uint32_t id = 0;
  std::wstring event, log, ready, dll;
  std::string fetch = "auto";
  bool reply = false, leave = false, verbose = false;
  unsigned quitAfter = 0, churn = 0;
  uint32_t sendTarget = 0, sendCode = 0;
  DWORD lifetimeMs = 60000;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--reply") o->reply = true;
    else if (a == "--leave") o->leave = true;
    else if (a == "--verbose") o->verbose = true;
    else if (!(v = value())) return false;
    else if (a == "--id") o->id = std::strtoul(v, nullptr, 10);
    else if (a == "--event") o->event = win::ToWide(v);
    else if (a == "--log") o->log = win::ToWide(v);
    else if (a == "--ready") o->ready = win::ToWide(v);
    else if (a == "--dll") o->dll = win::ToWide(v);
    else if (a == "--fetch") o->fetch = v;
    else if (a == "--quit-after") o->quitAfter = std::strtoul(v, nullptr, 10);
    else if (a == "--churn") o->churn = std::strtoul(v, nullptr, 10);
    else if (a == "--for") o->lifetimeMs = std::strtoul(v, nullptr, 10);
    else if (a == "--send") {
      char* rest = nullptr;
      o->sendTarget = std::strtoul(v, &rest, 10);
      if (*rest != ':') return false;
      o->sendCode = std::strtoul(rest + 1, nullptr, 10);
    } else {
      return false;
    }
  }
  return o->id != 0 && !o->event.empty() &&
         (o->fetch == "auto" || o->fetch == "manual" || o->fetch == "none");
}

class Log {
 public:
  explicit Log(const std::wstring& path)
      : file_(path.empty() ? INVALID_HANDLE_VALUE
                           : CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  void Line(const char* text) {
    if (!file_) return;
    DWORD n = 0;
    WriteFile(file_.get(), text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
  }
  void Message(const ShareMsg& m) {
    char line[64];
    std::snprintf(line, sizeof line, "%lu %lu %lu %lu\n", (unsigned long)m.aWords[0],
                  (unsigned long)m.aWords[1], (unsigned long)m.aWords[2],
                  (unsigned long)m.aWords[3]);
    Line(line);
  }

 private:
  win::UniqueFile file_;
};

void SetNamedEvent(const std::wstring& name) {
  if (name.empty()) return;
  win::UniqueKernelHandle e(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
  if (e) SetEvent(e.get());
}

bool WaitAlive(ITShareObj* obj, uint32_t id, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!obj->IsAppAlive(id)) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(20);
  }
  return true;
}

int Churn(const sharetest::ShareLibrary& lib, const Options& o) {
  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, o.event.c_str()));
  for (unsigned i = 0; i < o.churn; ++i) {
    ITShareObj* obj = lib.Create();
    if (!obj) return 2;
    if (!obj->OpenShare(o.id)) return 3;
    if (!obj->RegisterApp(static_cast<int32_t>(i), 0, o.event.c_str())) return 4;
    // Another program claiming the same record at the same moment would show here.
    if (!obj->IsAppAlive(o.id)) return 5;
    obj->Release();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr, "share_registrant: bad arguments\n");
    return 6;
  }
  sharetest::ShareLibrary lib(o.dll.empty() ? sharetest::DefaultLibraryPath() : o.dll);
  if (!lib.Loaded()) return 2;
  if (o.churn) return Churn(lib, o);

  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, o.event.c_str()));
  win::UniqueKernelHandle go, done;
  if (o.fetch == "manual") {
    go.reset(CreateEventW(nullptr, FALSE, FALSE, (o.event + L"_go").c_str()));
    done.reset(CreateEventW(nullptr, FALSE, FALSE, (o.event + L"_done").c_str()));
  }
  ITShareObj* obj = lib.Create();
  if (!event || !obj) return 2;
  if (!obj->OpenShare(o.id)) return 3;
  if (!obj->RegisterApp(static_cast<int32_t>(GetCurrentProcessId()), 0, o.event.c_str())) {
    return 4;
  }
  if (o.verbose) std::printf("%lu: registered, event \"%s\"\n", (unsigned long)o.id,
                             win::ToNarrow(o.event).c_str());
  std::fflush(stdout);
  SetNamedEvent(o.ready);
  if (o.leave) ExitProcess(0);  // no Release: the record stays behind, stale

  Log log(o.log);
  if (o.sendTarget) {
    if (!WaitAlive(obj, o.sendTarget, 10000)) return 7;
    ShareMsg msg = sharetest::MakeMessage(o.sendTarget, o.sendCode, o.id);
    if (!obj->PostAppMsg(o.sendTarget, &msg)) return 7;
    if (o.verbose) std::printf("%lu: posted code %lu to %lu\n", (unsigned long)o.id,
                               (unsigned long)o.sendCode, (unsigned long)o.sendTarget);
    std::fflush(stdout);
  }

  DWORD start = GetTickCount();
  unsigned received = 0;
  bool quit = false;
  while (!quit) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= o.lifetimeMs) break;
    HANDLE waitOn = o.fetch == "manual" ? go.get() : event.get();
    if (WaitForSingleObject(waitOn, o.lifetimeMs - elapsed) != WAIT_OBJECT_0) break;
    if (o.fetch == "none") continue;
    ShareMsg msg;
    if (o.fetch == "manual") {
      if (obj->GetAppMsg(&msg)) log.Message(msg);
      else log.Line("none\n");
      SetEvent(done.get());
      continue;
    }
    while (!quit && obj->GetAppMsg(&msg)) {
      if (msg.aWords[1] == sharetest::kQuitCode) {
        quit = true;
        break;
      }
      log.Message(msg);
      if (o.verbose) std::printf("%lu: received code %lu from %lu\n", (unsigned long)o.id,
                                 (unsigned long)msg.aWords[1], (unsigned long)msg.aWords[2]);
      if (o.reply && msg.aWords[2] != 0) {
        ShareMsg answer = sharetest::MakeMessage(msg.aWords[2], msg.aWords[1] + 1, o.id);
        if (o.verbose) std::printf("%lu: answering code %lu to %lu\n", (unsigned long)o.id,
                                   (unsigned long)answer.aWords[1],
                                   (unsigned long)msg.aWords[2]);
        std::fflush(stdout);
        if (!obj->PostAppMsg(msg.aWords[2], &answer)) std::printf("answer not posted\n");
      }
      std::fflush(stdout);
      if (o.quitAfter && ++received >= o.quitAfter) quit = true;
    }
  }
  obj->Release();  // the last one: removes the registration
  return 0;
}
