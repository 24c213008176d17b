/*
 * Carries out the two repair steps and the uninstall, each as one blocking call that reaches the
 * service manager and the program folder through RepairEnv. The steps report through the shared
 * RepairState: progress moves the bar, and status tells the driver's timer tick when to go on or
 * stop. Step 2 must start only after step 1 has published its result, since both write the same
 * two fields. Step 1 stops at its first failure with a negative status, while step 2 ends with the
 * same status whatever happened.
 */
#include "Repair.h"

#include "win/Files.h"
#include "win/Text.h"
#include "win/UniqueHandle.h"

namespace repair {

namespace {

ServiceDefinition SafeServiceDefinition(const std::wstring& program) {
  ServiceDefinition definition;
  definition.name = kSafeServiceName;
  definition.displayName = kSafeDisplayName;
  // The quotes keep a folder name with spaces in one piece; without them Windows could cut the
  // path at a space.
  definition.binaryPath = L"\"" + program + L"\"";
  definition.type = kSafeServiceType;
  definition.startType = SERVICE_AUTO_START;
  definition.errorControl = SERVICE_ERROR_IGNORE;
  return definition;
}

// REG_SZ with its terminating null counted in the size.
void SetString(HKEY key, const wchar_t* name, const wchar_t* text) {
  // The size is in bytes, not characters: "Boot File System" has 16 characters, so 17 * 2 = 34
  // bytes are written.
  DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

// The service's own values; a key that cannot be opened or written is not an error here.
void WriteSafeServiceValues(bool withGroup) {
  std::wstring path = std::wstring(kServicesKey) + kSafeServiceName;
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &raw) != ERROR_SUCCESS) {
    return;
  }
  win::UniqueRegKey key(raw);
  SetString(key.get(), L"Description", kSafeDescription);
  if (withGroup) SetString(key.get(), L"Group", kSafeGroup);
}

// Creates "ZUZoreRev", writes its values and starts it (whether it starts is not checked);
// false when the manager refuses to create it.
bool InstallSafeService(ServiceManager& manager, const std::wstring& program, RepairState& state,
                        int32_t progress, bool withGroup) {
  // Creation comes first because the service's registry key, which WriteSafeServiceValues opens
  // but does not create, exists only afterwards.
  std::unique_ptr<Service> service = manager.Create(SafeServiceDefinition(program));
  if (!service) return false;
  state.progress = progress;
  WriteSafeServiceValues(withGroup);
  service->Start();
  return true;
}

// Runs "<program>" -install hidden and waits a bounded time for it; false when it did not start.
bool RunInstaller(const std::wstring& program) {
  // CreateProcessW may write into its command line, so it gets the buffer of a local string. With
  // no separate application name, the quotes mark where the program path ends.
  std::wstring commandLine = L"\"" + program + L"\" -install";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return false;
  }
  win::UniqueKernelHandle process(info.hProcess);
  win::UniqueKernelHandle thread(info.hThread);
  ::WaitForSingleObject(process.get(), kInstallerWaitMs);
  // Also true when the wait ran out or the installer failed; the caller finds out by opening the
  // service again.
  return true;
}

}  // namespace

std::wstring RepairEnv::DefaultOwnFolder() { return win::ModuleFolder(); }

const wchar_t* StatusMessage(int32_t status) {
  switch (status) {
    case kNoManager: return L"不能打开服务管理器，无法修复服务！";
    case kNoFolder: return L"GetAppPath失败，无法修复服务！";
    case kNoSafeProgram: return L"找不到服务程序，请重新安装Corvane！";
    case kCreateFailed: return L"很抱歉，安装服务失败，请重启电脑后再做修复！";
    case kRvsafetyFailed: return L"安装rvsafety服务失败！";
    default: return nullptr;
  }
}

void RepairSafeService(RepairState& state, const RepairEnv& env) {
  state.progress = 5;
  state.status = kWorking;

  std::unique_ptr<ServiceManager> manager = env.openManager();
  if (!manager) {
    state.status = kNoManager;
    return;
  }
  std::wstring folder = env.ownFolder();
  if (folder.empty()) {
    state.status = kNoFolder;
    return;
  }
  std::wstring program = folder + kSafeProgram;
  // Checked before any service is touched, so a missing program leaves an existing service as it
  // was.
  if (!win::IsFile(program)) {
    state.status = kNoSafeProgram;
    return;
  }
  state.progress = 10;

  int32_t result = kSafeCreated;
  std::unique_ptr<Service> service = manager->Open(kSafeServiceName);
  if (!service) {
    if (!InstallSafeService(*manager, program, state, 40, /*withGroup=*/true)) {
      state.status = kCreateFailed;
      return;
    }
  } else {
    DWORD current = 0;
    // A failed query or a state other than running falls through to the start attempt.
    if (service->QueryState(&current) && current == SERVICE_RUNNING) {
      result = kSafeWasRunning;
    } else if (service->Start()) {
      result = kSafeStarted;
    } else {
      // It cannot run as it is configured: replace it. The old one is gone even if the
      // new one cannot be created.
      service->MarkForDeletion();
      // Windows keeps a service marked for deletion until its last handle is closed, and its name
      // cannot be created again before that.
      service.reset();
      if (!InstallSafeService(*manager, program, state, 90, /*withGroup=*/false)) {
        state.status = kCreateFailed;
        return;
      }
    }
  }
  service.reset();
  manager.reset();
  // Published after the service handles are released, because the next timer tick may start step 2
  // as soon as it sees this value.
  state.status = result;
  state.progress = 95;
}

void RepairRvsafetyService(RepairState& state, const RepairEnv& env) {
  state.progress = 95;
  state.status = kWorking;
  // The lambda turns each early return into a jump to the two final lines, so the status leaves
  // kWorking on every path and the driver can end the program.
  [&] {
    std::unique_ptr<ServiceManager> manager = env.openManager();
    if (!manager) return;
    std::wstring folder = env.ownFolder();
    if (folder.empty()) return;
    std::wstring program = folder + kRvsafetyProgram;
    if (!win::IsFile(program)) return;
    state.progress = 96;

    std::unique_ptr<Service> service = manager->Open(kRvsafetyServiceName);
    if (!service) {
      if (!RunInstaller(program)) return;
      // This second open is the real test of whether the installer registered the service.
      service = manager->Open(kRvsafetyServiceName);
      if (!service) return;
    }
    state.progress = 97;
    DWORD current = 0;
    if (!service->QueryState(&current)) return;
    state.progress = 98;
    if (current != SERVICE_RUNNING) service->Start();
  }();
  state.status = kRvsafetyDone;
  state.progress = 100;
}

void UninstallSafeService(const RepairEnv& env) {
  std::unique_ptr<ServiceManager> manager = env.openManager();
  if (!manager) return;
  std::unique_ptr<Service> service = manager->Open(kSafeServiceName);
  if (!service) return;
  // The event is opened, not created: if it does not exist there is nothing to signal, and the
  // service is still marked for deletion.
  win::UniqueKernelHandle stop(::OpenEventW(EVENT_ALL_ACCESS, FALSE, kSafeStopEvent));
  if (stop) ::SetEvent(stop.get());
  service->MarkForDeletion();
}

Switches ParseSwitches(const std::wstring& commandTail) {
  Switches switches;
  switches.uninstall = commandTail.find(L"-uninstall") != std::wstring::npos;
  // Uninstall wins: "-uninstall -hide" gives uninstall true and hide false. The search is
  // case-sensitive.
  switches.hide = !switches.uninstall && commandTail.find(L"-hide") != std::wstring::npos;
  return switches;
}

}  // namespace repair
