// Test helpers over the real service control manager and registry: set services up in a
// known state, read back what Mendral left, and remove them again.
#pragma once
#include <windows.h>

#include <string>

#include "RepairNames.h"
#include "TestSupport.h"

namespace servicekit {

inline constexpr const wchar_t* kSafe = repairnames::kSafeService;
inline constexpr const wchar_t* kRvsafety = repairnames::kRvsafetyService;

struct Config {
  DWORD type = 0;
  DWORD startType = 0;
  DWORD errorControl = 0;
  std::wstring binaryPath;
  std::wstring displayName;
  std::wstring account;
  std::wstring group;
  std::wstring dependencies;
  DWORD tag = 0;
};

bool Exists(const wchar_t* name);
// 0 when the service is missing.
DWORD State(const wchar_t* name);
DWORD ProcessId(const wchar_t* name);
bool WaitForState(const wchar_t* name, DWORD state, DWORD timeoutMs);
bool QueryConfig(const wchar_t* name, Config* config);
// Creates an own-process demand-start service running `binaryPath` as it stands.
bool Create(const wchar_t* name, const std::wstring& binaryPath);
bool Start(const wchar_t* name);
bool Stop(const wchar_t* name, DWORD timeoutMs);
// Stops the service if it runs, deletes it and waits until the manager has let it go.
bool Remove(const wchar_t* name, DWORD timeoutMs = 10000);

// A value under SYSTEM\CurrentControlSet\Services\<service>; false when it is missing.
struct RegValue {
  DWORD type = 0;
  std::string bytes;
};
bool ReadServiceValue(const wchar_t* service, const wchar_t* value, RegValue* out);
// The bytes of a REG_SZ text with its terminating null.
std::string StringBytes(const std::wstring& text);

// A temporary installation folder with Mendral and the stand-ins under their names.
struct Install {
  testsupport::TempDir dir{L"mendral"};
  std::wstring StandIn(const wchar_t* file) const;
  bool Add(const wchar_t* standIn, const wchar_t* as) const;
  bool AddMendral() const;
  std::wstring Mendral() const { return dir / L"Mendral.exe"; }
};

// Leaves both services absent before and after each test.
class ServicesClean {
 public:
  ServicesClean();
  ~ServicesClean();
};

}  // namespace servicekit
