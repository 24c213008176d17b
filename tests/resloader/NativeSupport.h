// Small helpers of the native resource package tests: temporary folders, files, commands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nativetest {

// Deterministic pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteText(const std::string& path, const std::string& text);
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes);

// Runs a shell command; stdout and stderr together into *output. Returns the exit status.
int RunCommand(const std::string& command, std::string* output);

}  // namespace nativetest
