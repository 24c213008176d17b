// An event port over a set of names that "exist", for the slot rules on plain memory.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "SlotRules.h"

namespace sharetest {

class FakeEvents final : public sablink::EventPort {
 public:
  void Add(const std::u16string& name) { live_[name]; }
  void Drop(const std::u16string& name) { live_.erase(name); }
  int SetCount(const std::u16string& name) const {
    auto it = live_.find(name);
    return it == live_.end() ? 0 : it->second.sets;
  }
  // Handles still open: every Open must be matched by a Close.
  int OpenHandles() const { return open_; }
  // A name handed over without a terminator inside the field.
  bool SawUnterminated() const { return unterminated_; }

  Handle Open(const char16_t* name) override {
    if (sablink::BoundedLength(name, sablink::kEventNameUnits) >= sablink::kEventNameUnits) {
      unterminated_ = true;
      return nullptr;
    }
    auto it = live_.find(name);
    if (it == live_.end()) return nullptr;
    ++open_;
    return &it->second;
  }
  // What the last post asked for: record index, owner, and whether the mailbox was empty.
  struct Target {
    int index = -1;
    uint32_t owner = 0;
    bool mailboxEmpty = false;
  };
  const Target& LastTarget() const { return target_; }
  Handle OpenTarget(int index, uint32_t owner, const char16_t* name,
                    bool mailboxEmpty) override {
    target_ = {index, owner, mailboxEmpty};
    return Open(name);
  }
  void Set(Handle event) override { ++static_cast<Entry*>(event)->sets; }
  void Close(Handle) override { --open_; }

 private:
  struct Entry {
    int sets = 0;
  };
  std::map<std::u16string, Entry> live_;
  Target target_;
  int open_ = 0;
  bool unterminated_ = false;
};

}  // namespace sharetest
