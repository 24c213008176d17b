// The file wrapper's create mode (9): a new file is made, a former one is emptied, and the
// handle reads and writes either way.
#include <gtest/gtest.h>

#include "Fstream.h"
#include "TestSupport.h"

namespace {

using brannix::TFStream;

TEST(Fstream, CreateModeMakesOrEmptiesTheFile) {
  testsupport::TempDir dir(L"brannix-fstream");
  struct Case {
    const char* what;
    const char* former;  // content already at the path, or none
  };
  const Case cases[] = {{"no file yet", nullptr}, {"former file", "former content, longer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring path = dir / L"created.bin";
    DeleteFileW(path.c_str());
    if (c.former) {
      ASSERT_TRUE(testsupport::WriteFileBytes(path, c.former));
    }
    TFStream file(path.c_str(), TFStream::kCreateShareRead);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(0, file.Size());
    ASSERT_EQ(3u, file.Write("new", 3));
    ASSERT_EQ(0u, file.Seek(0, FILE_BEGIN));
    char back[8] = {};
    EXPECT_EQ(3u, file.Read(back, sizeof back));
    EXPECT_STREQ("new", back);
    file.Close();
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    EXPECT_EQ("new", bytes);
  }
  TFStream missing((dir / L"no-folder\\x.bin").c_str(), TFStream::kCreateShareRead);
  EXPECT_FALSE(missing.IsOpen());
}

}  // namespace
