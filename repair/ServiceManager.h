// The few service-manager operations the repair steps use, behind an interface so that a
// manager that refuses to open can be stood in for; everything else runs on the real one.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

namespace repair {

// What a service is created with; load-order group, tag, dependencies and account are
// never given (local system).
struct ServiceDefinition {
  std::wstring name;
  std::wstring displayName;
  std::wstring binaryPath;  // as the manager stores it (quoted by the caller)
  DWORD type = 0;
  DWORD startType = 0;
  DWORD errorControl = 0;
};

// One opened service; destruction closes its handle.
class Service {
 public:
  virtual ~Service() = default;
  // The current state (SERVICE_RUNNING, SERVICE_STOPPED, ...).
  virtual bool QueryState(DWORD* state) = 0;
  virtual bool Start() = 0;
  virtual bool MarkForDeletion() = 0;
};

// The opened service control manager; destruction closes it.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Null when the service does not exist or cannot be opened with all access.
  virtual std::unique_ptr<Service> Open(const std::wstring& name) = 0;
  // Null when the manager refuses to create it.
  virtual std::unique_ptr<Service> Create(const ServiceDefinition& definition) = 0;
};

// The local machine's manager opened with all access; null when that is refused.
std::unique_ptr<ServiceManager> OpenSystemServiceManager();

}  // namespace repair
