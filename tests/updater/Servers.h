// The update servers of the fetch tests (servers.sh, started by ctest as a fixture): nginx
// serving what a test publishes under its own token, and the scripted fault server.
#pragma once
#include <windows.h>

#include <string>

#include "TestSupport.h"

namespace updatertest {

class Servers {
 public:
  Servers() {
    dir_ = testsupport::FixtureDirFromEnv(L"UPDATER_FIXTURE");
    if (dir_.empty()) return;
    std::string port;
    if (testsupport::ReadFileBytes(dir_ + L"nginx.port", &port)) nginx_ = std::stoi(port);
    if (testsupport::ReadFileBytes(dir_ + L"fault.port", &port)) fault_ = std::stoi(port);
    if (testsupport::ReadFileBytes(dir_ + L"stuck.port", &port)) stuck_ = std::stoi(port);
  }
  // A server that never accepts the connection.
  std::string StuckBase() const { return "http://127.0.0.1:" + std::to_string(stuck_) + "/s"; }
  bool Ready() const { return nginx_ > 0 && fault_ > 0 && stuck_ > 0; }
  // The fixture folder (with its trailing separator).
  const std::wstring& Dir() const { return dir_; }

  // http://127.0.0.1:<nginx>/<token>: what Publish put there.
  std::string NginxBase(const std::string& token) const {
    return "http://127.0.0.1:" + std::to_string(nginx_) + "/" + token;
  }
  // http://127.0.0.1:<fault>/<scenario>/<token>
  std::string FaultBase(const std::string& scenario, const std::string& token) const {
    return "http://127.0.0.1:" + std::to_string(fault_) + "/" + scenario + "/" + token;
  }
  // Publishes bytes on nginx as <token>/<serverName>.
  bool Publish(const std::string& token, const std::wstring& serverName,
               const std::string& bytes) const {
    std::wstring path = dir_ + L"www\\" + testsupport::Widen(token) + L"\\" + serverName;
    testsupport::MakeDirs(path.substr(0, path.find_last_of(L'\\') + 1));
    return testsupport::WriteFileBytes(path, bytes);
  }
  bool PublishFile(const std::string& token, const std::wstring& serverName,
                   const std::wstring& source) const {
    std::string bytes;
    return testsupport::ReadFileBytes(source, &bytes) && Publish(token, serverName, bytes);
  }
  // The raw requests the fault server got for token ("" when none).
  std::string Requests(const std::string& token) const {
    std::string bytes;
    testsupport::ReadFileBytes(dir_ + L"requests\\" + testsupport::Widen(token) + L".req", &bytes);
    return bytes;
  }

 private:
  std::wstring dir_;
  int nginx_ = 0;
  int fault_ = 0;
  int stuck_ = 0;
};

// A token no other test uses, in this run or an earlier one against the same servers
// (process ids are soon reused under Wine).
inline std::string Token(const char* what) {
  static int serial = 0;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return std::string(what) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(now.QuadPart) + "-" + std::to_string(++serial);
}

}  // namespace updatertest
