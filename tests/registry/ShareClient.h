// How the suite's programs use Sablink.dll: load it by path, ask the factory for the
// object, call it through the public header. Shared by the tests and the stand-ins.
#pragma once
#include <windows.h>

#include <string>

#include "ITShareObj.h"
#include "RegistryNames.h"
#include "win/Text.h"
#include "win/UniqueHandle.h"

namespace sharetest {

// Loads the library and keeps it loaded; objects it hands out must be released first.
class ShareLibrary {
 public:
  explicit ShareLibrary(const std::wstring& path)
      : module_(LoadLibraryW(path.c_str())),
        factory_(module_ ? reinterpret_cast<CreateComponentProc>(
                               GetProcAddress(module_.get(), sharenames::kFactoryExport))
                         : nullptr) {}

  bool Loaded() const { return factory_ != nullptr; }
  HMODULE Module() const { return module_.get(); }
  CreateComponentProc Factory() const { return factory_; }

  // A new object (count 1), or null.
  ITShareObj* Create() const {
    void* out = nullptr;
    if (!factory_ || factory_(sharenames::kShareObjIid, &out) != S_OK) return nullptr;
    return static_cast<ITShareObj*>(out);
  }

 private:
  win::UniqueModule module_;
  CreateComponentProc factory_;
};

// The library beside a program, else build\bin\ seen from build\testbin\.
inline std::wstring DefaultLibraryPath() {
  std::wstring folder = win::ModuleFolder();
  std::wstring beside = folder + sharenames::kLibraryFile;
  if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return beside;
  return folder + L"..\\bin\\" + sharenames::kLibraryFile;
}

// A message as the stand-ins send it: target, code, sender, sequence number.
inline ShareMsg MakeMessage(uint32_t target, uint32_t code, uint32_t sender = 0,
                            uint32_t sequence = 0) {
  ShareMsg msg = {};
  msg.aWords[0] = target;
  msg.aWords[1] = code;
  msg.aWords[2] = sender;
  msg.aWords[3] = sequence;
  return msg;
}

// Code of the message that makes a stand-in registrant end (through its last Release).
constexpr uint32_t kQuitCode = 0xFFFFFFFFu;

}  // namespace sharetest
