// The factory, reference counting, the shared component count and a fresh object's
// answers, all through the plain operation table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Harness.h"

using dltest::Factory;
using dltest::Object;

namespace {

BrannixObject* Create() {
  BrannixObject* o = nullptr;
  EXPECT_EQ(0, Factory()(kBrannixIid, reinterpret_cast<void**>(&o)));
  return o;
}

TEST(Component, FactoryHandsOutOnlyForItsOwnIdentifier) {
  ASSERT_NE(nullptr, Factory());
  const uint8_t other[16] = {0xB2, 0x48, 0xAA, 0xB6, 0xC6, 0xDB, 0xFC, 0x4B,
                             0xB6, 0x8C, 0x1B, 0x63, 0x3F, 0x33, 0x6E, 0xC8};
  for (const uint8_t* iid : {kUnknownIid, other}) {
    void* out = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(static_cast<HRESULT>(0x80004005), Factory()(iid, &out));
    EXPECT_EQ(reinterpret_cast<void*>(0xdeadbeef), out);
  }
}

TEST(Component, LoneObjectLivesUntilItsSecondRelease) {
  BrannixObject* o = Create();
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(3u, o->vtbl->AddRef(o));
  EXPECT_EQ(2u, o->vtbl->Release(o));
  EXPECT_EQ(1u, o->vtbl->Release(o));
  // Still alive: its operations answer.
  EXPECT_EQ(kBrannixIdle, o->vtbl->GetState(o));
  EXPECT_EQ(0u, o->vtbl->Release(o));
  // A later object starts the count afresh.
  BrannixObject* again = Create();
  EXPECT_EQ(1u, again->vtbl->Release(again));
  EXPECT_EQ(0u, again->vtbl->Release(again));
}

TEST(Component, QueryInterfaceAcceptsItsOwnAndIUnknown) {
  Object o;
  ASSERT_NE(nullptr, o.get());
  for (const uint8_t* iid : {kBrannixIid, kUnknownIid}) {
    void* out = nullptr;
    EXPECT_EQ(0, o->QueryInterface(o.get(), iid, &out));
    EXPECT_EQ(o.get(), out);
    EXPECT_EQ(2u, o->Release(o.get()));  // the query added one
  }
  uint8_t other[16];
  std::memcpy(other, kBrannixIid, 16);
  other[0] ^= 1;
  void* out = reinterpret_cast<void*>(0xdeadbeef);
  EXPECT_EQ(static_cast<HRESULT>(0x80004005), o->QueryInterface(o.get(), other, &out));
  EXPECT_EQ(nullptr, out);
}

TEST(Component, FreshObjectReportsNothing) {
  Object o;
  EXPECT_EQ(kBrannixIdle, o.State());
  EXPECT_EQ(0, o->GetRemoteSize(o.get()));
  EXPECT_EQ(0, o.Downloaded());
  const wchar_t* text = o->GetErrorText(o.get());
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(L'\0', text[0]);
  EXPECT_EQ(text, o->GetErrorText(o.get()));
}

// Host threads add and release references at once (each object's, and every object's
// count is one): not one may be lost, or an object goes while still in use.
TEST(Component, CountStaysExactUnderThreads) {
  BrannixObject* o = Create();
  ASSERT_NE(nullptr, o);
  constexpr int kThreads = 8, kEach = 100000;
  auto inParallel = [&](ULONG(__stdcall * op)(BrannixObject*)) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go) {
        }
        for (int i = 0; i < kEach; ++i) op(o);
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
  };
  // All the additions first, then all the releases: the count never nears 0 meanwhile.
  inParallel(o->vtbl->AddRef);
  const ULONG added = o->vtbl->AddRef(o);
  EXPECT_EQ(3u + kThreads * kEach, added);
  if (added == 3u + kThreads * kEach) {
    inParallel(o->vtbl->Release);
    EXPECT_EQ(2u, o->vtbl->Release(o));
  } else {
    while (o->vtbl->Release(o) > 2u) {  // back to the lone object's count, as it is
    }
  }
  EXPECT_EQ(kBrannixIdle, o->vtbl->GetState(o));
  EXPECT_EQ(1u, o->vtbl->Release(o));
  EXPECT_EQ(0u, o->vtbl->Release(o));
}

// The count is shared: the release that brings it to 0 destroys its own object and stops
// the socket library although another object is still there.
TEST(Component, SharedCountEndsTheSocketLibraryForTheOthers) {
  BrannixObject* first = Create();
  BrannixObject* second = Create();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(5u, second->vtbl->AddRef(second));
  EXPECT_EQ(4u, second->vtbl->Release(second));
  for (ULONG expected : {3u, 2u, 1u, 0u}) EXPECT_EQ(expected, first->vtbl->Release(first));

  std::wstring url = dltest::NginxUrl(L"f10.bin");
  wchar_t local[MAX_PATH];
  GetTempPathW(MAX_PATH, local);
  std::wstring path = std::wstring(local) + L"brannix-shared-count.bin";
  DeleteFileW(path.c_str());
  DWORD begin = GetTickCount();
  EXPECT_FALSE(second->vtbl->FetchFile(second, url.c_str(), path.c_str()));
  EXPECT_FALSE(second->vtbl->StartDownload(second, url.c_str(), dltest::kDigest, 1,
                                           path.c_str()));
  EXPECT_LT(GetTickCount() - begin, 2500u);  // failed without a download attempt
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  // The count is 0 already: this release keeps it there and destroys the second object.
  EXPECT_EQ(0u, second->vtbl->Release(second));

  // A new object starts the library again and works.
  Object third;
  EXPECT_TRUE(third.Fetch(url, path)) << dltest::Utf8(third.Error());
  DeleteFileW(path.c_str());
}

}  // namespace
