// The run with trusted listing keys: a listing sealed by a trusted key for this product,
// not expired and not older than the newest taken, runs and records its serial; every
// other listing (the known attacks on updaters among them) fails the run before anything
// is ended, requested or written. The seal is made here with CNG, in the form the listing
// carries it.
#include <gtest/gtest.h>

#include <algorithm>

#include "ListingSigner.h"
#include "ListingTrust.h"
#include "Sandbox.h"
#include "Servers.h"
#include "UpdateRun.h"

namespace {

using updatertest::Ini;
using updatertest::ListingKey;
using updatertest::RunRecorder;
using updatertest::RunUpdate;
using updatertest::Sandbox;
using updatertest::Sealed;
using updatertest::UtcIn;
using updatertest::Utf16Le;

// Serial 5 is recorded and the versions are older than the 2.6 in Body, so a listing that passes
// gives the run an entry to fetch.
const char kState[] =
    "[UpdateConfig]\r\nVersion=2.1\r\nServerName=http://127.0.0.1:1/x\r\nUpdateFolder=f\r\n"
    "ListingSerial=5\r\n[FilesVersion]\r\nValue1=2.1\r\n";
// A refused listing and a failed fetch both end in this call, so the tests tell them apart by the
// calls before it.
const std::wstring kFailed = L"ended Failed";

// The defaults pass against kState: serial 5 equals the one recorded, and the expiry is set from
// the clock, a day ahead, so the tests do not go stale.
struct Terms {
  std::string product = "Lumetra";
  std::string serial = "5";
  std::string expires = UtcIn(86400);
  std::string digest = std::string(64, 'a');
  bool sizes = true;
};

// Gives the text without a seal. Changes made to it before Sealed are covered by the signature;
// changes made afterwards are not.
std::string Body(const Terms& t) {
  return "[UpdateConfig]\r\nVersion=2.6\r\n[VelqorNum]\r\nNum=1\r\n[FilesVersion]\r\nValue1=2.6\r\n"
         "[FilesValue]\r\nValue1=skin.xml\r\n[FilesHash]\r\nValue1=" + t.digest + "\r\n" +
         (t.sizes ? "[FilesSize]\r\nValue1=1234\r\n" : "") + "[Release]\r\nProduct=" + t.product +
         "\r\nSerial=" + t.serial + "\r\nExpires=" + t.expires + "\r\n";
}

// Leaves a comma after the last key too, which ParseTrustedKeys takes. EXPECT is used because
// gtest's ASSERT macros return without a value, which a function returning a vector cannot do.
std::vector<velqor::TrustedKey> Keys(std::initializer_list<const ListingKey*> keys) {
  std::string text;
  for (const ListingKey* k : keys) text += k->PublicHex() + ",";
  std::vector<velqor::TrustedKey> out;
  EXPECT_TRUE(velqor::ParseTrustedKeys(text, &out));
  return out;
}

class TrustedRun : public ::testing::Test {
 protected:
  ListingKey trusted_, other_;
};

TEST_F(TrustedRun, RefusedListingsFailTheRunAndChangeNothing) {
  Terms base;
  const std::string good = Sealed(Body(base), trusted_);
  std::string flipped = good;
  // Turns the 's' (0x73) into 'r' (0x72): the entry still has a plausible name, so it takes the
  // signature to notice.
  flipped[flipped.find("skin.xml")] ^= 0x01;
  // Mix and match: release 6's digests under release 5's seal.
  Terms six = base;
  six.serial = "6";
  six.digest = std::string(64, 'b');
  std::string mixed = good;
  // The length spans the header (11), its line end (2), "Value1=" (7) and the digest (64), 84
  // bytes in all; the line end after the digest stays.
  mixed.replace(mixed.find("[FilesHash]"), 11 + 2 + 7 + 64, "[FilesHash]\r\nValue1=" + six.digest);
  ASSERT_NE(mixed, good);
  Terms expired = base, older = base, stranger = base, sizeless = base;
  expired.expires = UtcIn(-60);
  older.serial = "4";
  stranger.product = "Ostrum";
  sizeless.sizes = false;

  // The expired, older, stranger and sizeless listings are sealed by the trusted key after their
  // change, so their signatures hold and it is the terms that get them refused.
  const struct {
    const char* attack;
    std::string listing;
  } rows[] = {
      {"unsigned", Body(base)},
      {"a flipped byte", flipped},
      {"unknown key", Sealed(Body(base), other_)},
      {"indefinite freeze (expired)", Sealed(Body(expired), trusted_)},
      {"rollback (serial 4 below the recorded 5)", Sealed(Body(older), trusted_)},
      {"another product", Sealed(Body(stranger), trusted_)},
      {"mix and match (a section of another release)", mixed},
      {"a section after the seal", good + "[FilesHash]\r\nValue1=" + six.digest + "\r\n"},
      {"an entry without its signed size", Sealed(Body(sizeless), trusted_)},
      {"a UTF-16 seal over UTF-8 bytes", Body(base) + Utf16Le("[Signature]\r\n", false)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.attack);
    Sandbox box;
    ASSERT_TRUE(box.Start(L"ZaZid.exe"));
    box.WriteListing(row.listing);
    box.WriteState(kState);
    std::string stateBefore;
    ASSERT_TRUE(testsupport::ReadFileBytes(box.State(), &stateBefore));

    RunRecorder host;
    RunUpdate(box.Install(), host, Keys({&trusted_}));

    // The address after "url " is empty, where a run that goes on reports server and folder.
    // Comparing the exact list also rules out calls in between.
    EXPECT_EQ(host.calls, (std::vector<std::wstring>{L"url ", kFailed}))
        << "nothing read, ended or fetched";
    std::string stateAfter;
    ASSERT_TRUE(testsupport::ReadFileBytes(box.State(), &stateAfter));
    EXPECT_EQ(stateAfter, stateBefore);
    EXPECT_TRUE(box.Started(L"ZaZid.exe")[0]->Running()) << "the manager was ended";
    EXPECT_FALSE(testsupport::FileExists(box.VersionIni()));
  }
}

TEST_F(TrustedRun, ASealedListingRunsInEveryEncodingAndItsSerialIsRecorded) {
  const struct {
    const char* form;
    // Applied before sealing, so the signature covers the encoded bytes and not the plain text.
    std::function<std::string(const std::string&)> encode;
    const char* serial;
    const wchar_t* recorded;
  } rows[] = {
      {"UTF-8 without mark, serial above", [](const std::string& t) { return t; }, "7", L"7"},
      {"UTF-8 with mark, the same serial again",
       [](const std::string& t) { return "\xEF\xBB\xBF" + t; }, "5", L"5"},
      {"UTF-16 LE (as publish writes it)", [](const std::string& t) { return Utf16Le(t); }, "6",
       L"6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    Sandbox box;
    Terms terms;
    terms.serial = row.serial;
    box.WriteListing(Sealed(row.encode(Body(terms)), trusted_));
    box.WriteState(kState);

    RunRecorder host;
    // Stays false if no Entry event arrives, so the test cannot pass without having tried.
    bool held = false;
    host.onEvent = [&](const velqor::RunEvent& e) {
      if (e.phase != velqor::RunPhase::Entry) return;
      // While the run goes on, the checked listing can be neither rewritten nor replaced.
      HANDLE w = ::CreateFileW(box.Listing().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
      const bool replaced = testsupport::WriteFileBytes(box / L"Data\\other.ini", "x") &&
                            ::MoveFileExW((box / L"Data\\other.ini").c_str(), box.Listing().c_str(),
                                          MOVEFILE_REPLACE_EXISTING);
      // The open shares reading and writing itself, so its refusal comes from how the run holds
      // the file. Replacing by a move needs delete access to the target, which the run's hold must
      // deny as well.
      held = w == INVALID_HANDLE_VALUE && !replaced;
      if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
    };
    RunUpdate(box.Install(), host, Keys({&other_, &trusted_}));  // the second key of two

    // The address is ServerName, a slash and UpdateFolder from kState. Reaching the entry shows
    // that the listing was accepted before the fetch failed.
    const std::vector<std::wstring> expected = {L"url http://127.0.0.1:1/x/f", L"entry skin.xml",
                                                kFailed};
    EXPECT_EQ(host.WindowAndFetchCalls(), expected);
    EXPECT_TRUE(held);
    // Recorded once checked, though the fetch then failed: an older listing stays refused.
    EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"ListingSerial"), row.recorded);
    EXPECT_TRUE(testsupport::WriteFileBytes(box.Listing(), "after the run")) << "still held";
  }
}

TEST_F(TrustedRun, WithoutKeysAnyListingRunsAsDocumentedAndNothingIsRecorded) {
  Sandbox box;
  Terms older;
  older.serial = "4";
  box.WriteListing(Sealed(Body(older), other_));
  box.WriteState(kState);
  RunRecorder host;
  // An empty key list turns the check off: serial 4 and the seal by other_ would each fail a
  // checked run.
  RunUpdate(box.Install(), host, std::vector<velqor::TrustedKey>{});
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.front(), L"url http://127.0.0.1:1/x/f");
  EXPECT_EQ(host.calls.back(), kFailed);  // the fetch fails: nobody listens there
  EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"ListingSerial"), L"5");
}

TEST_F(TrustedRun, TheTrustExposesTheSignedEntrySizes) {
  Sandbox box;
  box.WriteListing(Sealed(Body(Terms()), trusted_));
  box.WriteState(kState);
  velqor::TStateFile state(box.Install());
  {
    const velqor::TListingTrust trust = velqor::TrustListing(box.Install(), Keys({&trusted_}), state);
    ASSERT_TRUE(trust.Trusted()) << trust.Problem();
    EXPECT_TRUE(trust.Checked());
    EXPECT_EQ(trust.Serial(), 5u);
    // Entries count from 1, as in Value1; 0 and 2 lie just outside the single entry and give no
    // size.
    EXPECT_EQ(trust.EntrySize(1), std::optional<uint64_t>(1234));
    EXPECT_EQ(trust.EntrySize(0), std::nullopt);
    EXPECT_EQ(trust.EntrySize(2), std::nullopt);
  }
  const velqor::TListingTrust unchecked = velqor::TrustListing(box.Install(), {}, state);
  // Trusted says that the run may go on, Checked that the listing was verified. Without keys only
  // the first holds, and the size written in the listing is not passed on as a signed one.
  EXPECT_TRUE(unchecked.Trusted());
  EXPECT_FALSE(unchecked.Checked());
  EXPECT_EQ(unchecked.EntrySize(1), std::nullopt);
}

// A signed listing the profile functions read otherwise than the check did (here a section
// header without its bracket): the run would walk other entries than were checked.
TEST_F(TrustedRun, AListingTheProfileFunctionsReadOtherwiseThanCheckedIsRefused) {
  Sandbox box;
  box.WriteState(kState);
  std::string body = Body(Terms());
  // Cut before sealing, so the signature matches the damaged text and the refusal has to come from
  // comparing the two readings.
  body.replace(body.find("[VelqorNum]"), 11, "[VelqorNum");
  box.WriteListing(Sealed(body, trusted_));
  // If the profile functions still gave 1 here, the two readings would agree and the rest would
  // prove nothing.
  ASSERT_NE(Ini(box.Listing(), L"VelqorNum", L"Num"), L"1") << "the profile functions read it as checked";
  velqor::TStateFile state(box.Install());
  const velqor::TListingTrust trust = velqor::TrustListing(box.Install(), Keys({&trusted_}), state);
  EXPECT_FALSE(trust.Trusted());
  EXPECT_EQ(trust.Problem(), "the listing as the profile functions read it is not the one checked");
}

TEST_F(TrustedRun, TrustedKeysAreReadWithTheirIdsAndMalformedOnesRefused) {
  std::vector<velqor::TrustedKey> keys;
  ASSERT_TRUE(velqor::ParseTrustedKeys(trusted_.PublicHex() + "," + other_.PublicHex(), &keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].id, trusted_.Id());
  EXPECT_EQ(keys[1].id, other_.Id());

  const std::string hex = trusted_.PublicHex();
  // One digit short, one too many, a letter that is no hex digit at the right length, and a good
  // key followed by a bad one, which gets the whole text refused.
  for (const std::string& bad : {hex.substr(1), hex + "0", "g" + hex.substr(1), hex + ",x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(velqor::ParseTrustedKeys(bad, &keys));
    EXPECT_EQ(keys.size(), 2u) << "a refused text leaves the keys as they were";
  }
}

// Endless data: the fault server sends bytes for as long as it is read; the signed size
// (1234 bytes) bounds what the run reads, and the entry fails at once.
TEST_F(TrustedRun, TheSignedSizeBoundsWhatTheRunReads) {
  updatertest::Servers servers;
  ASSERT_TRUE(servers.Ready()) << "UPDATER_FIXTURE servers not up";
  Sandbox box;
  box.WriteListing(Sealed(Body(Terms()), trusted_));
  const std::string base = servers.FaultBase("endless", updatertest::Token("signedsize"));
  // Split at the last slash, because the run joins ServerName and UpdateFolder with one.
  box.WriteState("[UpdateConfig]\r\nVersion=2.1\r\nServerName=" + base.substr(0, base.rfind('/')) +
                 "\r\nUpdateFolder=" + base.substr(base.rfind('/') + 1) +
                 "\r\nListingSerial=5\r\n[FilesVersion]\r\nValue1=2.1\r\n");
  RunRecorder host;
  const ULONGLONG began = ::GetTickCount64();
  RunUpdate(box.Install(), host, Keys({&trusted_}));
  // The body has no end of its own, so a run that waited for one would overrun this limit.
  EXPECT_LT(::GetTickCount64() - began, 5000u);
  EXPECT_EQ(host.calls.back(), kFailed);
  int64_t most = 0;
  for (const std::wstring& b : host.bodies) {
    // Texts with a slash are skipped and the others read as numbers. The largest is kept, so a
    // single body read too far is enough to fail.
    if (b.find(L'/') == std::wstring::npos) most = std::max<int64_t>(most, std::stoll(b));
  }
  EXPECT_LE(most, 1234) << "read past the signed size";
  // What arrived before the stop must not be left under the entry's final name.
  EXPECT_FALSE(testsupport::FileExists(box / L"Data\\skin.xml"));
}

}  // namespace
