// The error text under threads: the host reads it through GetErrorText's pointer, with no
// lock of its own, while a receiver may be writing a new message.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ErrorText.h"

namespace {

TEST(ErrorText, AReaderNeverFindsItEmptyWhileAMessageReplacesAnother) {
  brannix::ErrorText error;
  error.Set(L"接收数据时出错.");
  std::atomic<bool> done{false};
  long empty = 0, reads = 0;
  std::thread reader([&] {
    const volatile wchar_t* text = error.Text();
    while (!done) {
      if (text[0] == L'\0') ++empty;
      ++reads;
    }
  });
  for (int i = 0; i < 100000; ++i) {
    if (i % 2) {
      error.Set(L"Socket发送HTTP请求失败.");
    } else {
      error.Set(L"Failed to connect the object!,error no: %d.", 10061);
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(0, empty) << "of " << reads << " reads";
  EXPECT_EQ(std::wstring(L"Socket发送HTTP请求失败."), error.Text());
}

}  // namespace
