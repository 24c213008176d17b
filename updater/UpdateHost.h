// What the update run needs from its window: the process, fetch and launch operations the
// window class publishes, the run's base URL, and the window changes. The run calls all of
// them on its worker thread; the window applies each window change on the UI thread, in
// the order of the calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ListingSeal.h"

class IUpdateHost {
 public:
  virtual bool ProcessEndAPP(const std::string& name) = 0;  // ANSI image name
  virtual bool DownLoadAPP(const std::wstring& name) = 0;
  // The fetch of an entry whose listing names its SHA-256 (hexadecimal, any case): the
  // file is placed only if the body's digest matches; a mismatch answers no like a failed
  // download. The run calls it instead of DownLoadAPP when the digest is there. A host
  // that cannot check answers no.
  virtual bool DownLoadCheckedAPP(const std::wstring& name, const std::wstring& sha256) {
    return false;
  }
  virtual bool RunFile(const std::wstring& path, const std::wstring& parameters,
                       bool show) = 0;
  virtual void SetBaseUrl(const std::string& url) = 0;  // ANSI text
  virtual void SetProgressLine(const std::wstring& text) = 0;
  virtual void SetActionButton(const std::wstring& caption, int32_t mode) = 0;

 protected:
  ~IUpdateHost() = default;
};

// The folder of the running executable, with its trailing separator: the installation
// folder of every path the updater builds.
std::wstring ProgramFolder();

// The update run over the installation folder's Data\VersionFile.ini and
// Data\UpdateConfig.ini. Returns when the run has ended, stopped or failed.
void RunUpdate(const std::wstring& installFolder, IUpdateHost& host);
// The same run taking only listings signed by one of these keys (none: any listing)
// instead of the build's own VELQOR_TRUSTED_KEYS.
void RunUpdate(const std::wstring& installFolder, IUpdateHost& host,
               const std::vector<velqor::TrustedKey>& trustedKeys);
