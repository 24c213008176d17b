/*
 * Sets up, inspects and removes real Windows services for the tests, through the service control
 * manager and the registry. Each helper opens its own handles, asks for the service rights its
 * step needs, and closes them before returning, so no state is kept between calls. Failures come
 * back as false or 0. The manager carries out starts, stops and deletions asynchronously, so the
 * helpers that request them poll afterwards until the result shows or the time runs out.
 */
#include "ServiceKit.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace servicekit {

namespace {

// Sole owner of a service manager or service handle. It may hold null, which is how a failed open
// is reported, and copying is forbidden because two copies would close the same handle twice.
struct ScHandle {
  SC_HANDLE h = nullptr;
  explicit ScHandle(SC_HANDLE handle) : h(handle) {}
  ~ScHandle() {
    if (h) CloseServiceHandle(h);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// Returning by value works without a copy or move constructor because the temporary is built
// directly in the caller's variable (C++17). Full access needs an elevated process; otherwise the
// handle is null.
ScHandle Manager() { return ScHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); }

bool QueryStatus(const wchar_t* name, SERVICE_STATUS_PROCESS* status) {
  ScHandle manager = Manager();
  if (!manager) return false;
  ScHandle service(OpenServiceW(manager.h, name, SERVICE_QUERY_STATUS));
  DWORD needed = 0;
  return service && QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO,
                                         reinterpret_cast<BYTE*>(status), sizeof *status,
                                         &needed);
}

// The configuration may hold null pointers, and building a std::wstring from null is undefined.
std::wstring Text(const wchar_t* s) { return s ? s : L""; }

}  // namespace

bool Exists(const wchar_t* name) {
  ScHandle manager = Manager();
  ScHandle service(manager ? OpenServiceW(manager.h, name, SERVICE_QUERY_STATUS) : nullptr);
  return static_cast<bool>(service);
}

DWORD State(const wchar_t* name) {
  SERVICE_STATUS_PROCESS status = {};
  // Real states start at 1 (SERVICE_STOPPED), so 0 cannot be mistaken for one.
  return QueryStatus(name, &status) ? status.dwCurrentState : 0;
}

DWORD ProcessId(const wchar_t* name) {
  SERVICE_STATUS_PROCESS status = {};
  // A stopped service has no process, so 0 comes back for it as well as for a missing one.
  return QueryStatus(name, &status) ? status.dwProcessId : 0;
}

bool WaitForState(const wchar_t* name, DWORD state, DWORD timeoutMs) {
  return testsupport::WaitUntil([&] { return State(name) == state; }, timeoutMs, 20);
}

bool QueryConfig(const wchar_t* name, Config* config) {
  ScHandle manager = Manager();
  if (!manager) return false;
  ScHandle service(OpenServiceW(manager.h, name, SERVICE_QUERY_CONFIG));
  if (!service) {
    fprintf(stderr, "OpenServiceW(%ls, QUERY_CONFIG): error %lu\n", name, GetLastError());
    return false;
  }
  DWORD needed = 0;
  // This call is expected to fail: with no buffer it only reports the size needed, strings
  // included.
  QueryServiceConfigW(service.h, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : 1);
  auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.h, c, needed, &needed)) return false;
  config->type = c->dwServiceType;
  config->startType = c->dwStartType;
  config->errorControl = c->dwErrorControl;
  // The string pointers lead into the buffer, so the texts are copied out before it is freed.
  config->binaryPath = Text(c->lpBinaryPathName);
  config->displayName = Text(c->lpDisplayName);
  config->account = Text(c->lpServiceStartName);
  config->group = Text(c->lpLoadOrderGroup);
  config->dependencies = Text(c->lpDependencies);
  config->tag = c->dwTagId;
  return true;
}

bool Create(const wchar_t* name, const std::wstring& binaryPath) {
  ScHandle manager = Manager();
  if (!manager) return false;
  // The name also serves as display name. The null arguments mean no group, tag or dependencies,
  // and the LocalSystem account.
  ScHandle service(CreateServiceW(manager.h, name, name, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                  SERVICE_ERROR_IGNORE, binaryPath.c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
  return static_cast<bool>(service);
}

bool Start(const wchar_t* name) {
  ScHandle manager = Manager();
  ScHandle service(manager ? OpenServiceW(manager.h, name, SERVICE_START) : nullptr);
  // StartServiceW returns before the service is up, hence the wait. A service that already runs
  // makes the call fail, so the result is then false.
  return service && StartServiceW(service.h, 0, nullptr) &&
         WaitForState(name, SERVICE_RUNNING, 10000);
}

bool Stop(const wchar_t* name, DWORD timeoutMs) {
  ScHandle manager = Manager();
  ScHandle service(manager ? OpenServiceW(manager.h, name, SERVICE_STOP | SERVICE_QUERY_STATUS)
                           : nullptr);
  if (!service) return false;
  SERVICE_STATUS status = {};
  if (QueryServiceStatus(service.h, &status) && status.dwCurrentState == SERVICE_STOPPED) {
    return true;
  }
  // The result is ignored because a service may already be stopping; the wait below decides.
  ControlService(service.h, SERVICE_CONTROL_STOP, &status);
  return WaitForState(name, SERVICE_STOPPED, timeoutMs);
}

bool Remove(const wchar_t* name, DWORD timeoutMs) {
  if (!Exists(name)) return true;
  Stop(name, timeoutMs);
  {
    // The inner scope closes these handles before the wait. Deletion only marks the service, and
    // it stays until its process has ended and every handle to it is closed.
    ScHandle manager = Manager();
    ScHandle service(manager ? OpenServiceW(manager.h, name, DELETE) : nullptr);
    if (service) DeleteService(service.h);
  }
  // The limit applies to the stop and again here, so the default 10000 ms can add up to about 20
  // seconds.
  return testsupport::WaitUntil([&] { return !Exists(name); }, timeoutMs, 20);
}

bool ReadServiceValue(const wchar_t* service, const wchar_t* value, RegValue* out) {
  std::wstring path = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + service;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0, size = 0;
  // The first query gives only type and size. An empty value skips the second query and still
  // succeeds with no bytes.
  LONG rc = RegQueryValueExW(key, value, nullptr, &type, nullptr, &size);
  std::string bytes(size, '\0');
  if (rc == ERROR_SUCCESS && size > 0) {
    rc = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                          &size);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  out->type = type;
  // The second query sets size to what it really read, so a value that shrank in between is cut to
  // fit.
  out->bytes = bytes.substr(0, size);
  return true;
}

std::string StringBytes(const std::wstring& text) {
  // Counts the terminator: "ab" gives (2 + 1) * 2 = 6 bytes with the 2-byte wchar_t of Windows.
  return std::string(reinterpret_cast<const char*>(text.c_str()),
                     (text.size() + 1) * sizeof(wchar_t));
}

std::wstring Install::StandIn(const wchar_t* file) const {
  // No separator is added after the directory, so TestBinDir must end with one.
  return testsupport::TestBinDir() + L"repair-standins\\" + file;
}

bool Install::Add(const wchar_t* standIn, const wchar_t* as) const {
  return dir.CopyIn(StandIn(standIn), as);
}

bool Install::AddMendral() const {
  return dir.CopyIn(testsupport::BinDir() + L"Mendral.exe", L"Mendral.exe");
}

ServicesClean::ServicesClean() {
  // Clears what an interrupted earlier run may have left, since its destructor would not have run.
  Remove(kSafe);
  Remove(kRvsafety);
}

ServicesClean::~ServicesClean() {
  Remove(kSafe);
  Remove(kRvsafety);
}

}  // namespace servicekit
