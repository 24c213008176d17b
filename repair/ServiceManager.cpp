/*
 * Puts the Win32 service calls behind the two interfaces. OpenSystemServiceManager connects to the
 * local machine's manager, that object opens or creates services by name, and each service object
 * then acts through its own handle. Raw handles are checked for null before they are wrapped, so
 * failure reaches the caller as a null pointer or false.
 */
#include "ServiceManager.h"

#include "win/UniqueHandle.h"

namespace repair {

namespace {

class SystemService final : public Service {
 public:
  explicit SystemService(SC_HANDLE handle) : handle_(handle) {}

  bool QueryState(DWORD* state) override {
    SERVICE_STATUS status = {};
    if (!::QueryServiceStatus(handle_.get(), &status)) return false;
    *state = status.dwCurrentState;
    return true;
  }
  bool Start() override { return ::StartServiceW(handle_.get(), 0, nullptr) != 0; }
  // DeleteService only marks the service: it goes away once it has stopped and every open handle
  // to it is closed, this object's included.
  bool MarkForDeletion() override { return ::DeleteService(handle_.get()) != 0; }

 private:
  win::UniqueServiceHandle handle_;
};

class SystemServiceManager final : public ServiceManager {
 public:
  explicit SystemServiceManager(SC_HANDLE handle) : handle_(handle) {}

  std::unique_ptr<Service> Open(const std::wstring& name) override {
    SC_HANDLE h = ::OpenServiceW(handle_.get(), name.c_str(), SERVICE_ALL_ACCESS);
    return h ? std::make_unique<SystemService>(h) : nullptr;
  }

  std::unique_ptr<Service> Create(const ServiceDefinition& d) override {
    SC_HANDLE h = ::CreateServiceW(handle_.get(), d.name.c_str(), d.displayName.c_str(),
                                   SERVICE_ALL_ACCESS, d.type, d.startType, d.errorControl,
                                   d.binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
    return h ? std::make_unique<SystemService>(h) : nullptr;
  }

 private:
  win::UniqueServiceHandle handle_;
};

}  // namespace

std::unique_ptr<ServiceManager> OpenSystemServiceManager() {
  SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  return h ? std::make_unique<SystemServiceManager>(h) : nullptr;
}

}  // namespace repair
