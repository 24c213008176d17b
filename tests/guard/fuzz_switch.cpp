// The command line is outside input: whatever it holds, the tail stays inside it and the
// switch reading answers one of the three modes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GuardSwitch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string line(size / 2, u'\0');
  for (size_t i = 0; i < line.size(); ++i) line[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
  std::u16string_view tail = guard::CommandTail(line);
  if (tail.size() > line.size() || (!tail.empty() && tail.data() + tail.size() !=
                                                         line.data() + line.size())) {
    std::abort();
  }
  guard::GuardMode mode = guard::ParseSwitch(tail);
  if (mode != guard::GuardMode::None && tail.size() != 2 && tail.size() != 5) std::abort();
  return 0;
}
