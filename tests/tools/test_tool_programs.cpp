// The Linux programs publish and mapinfo run on fixture folders: a release built, checked
// and rebuilt with one file changed; a previous listing in the Chinese ANSI code page;
// the refused cases with their exit status and message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Delta.h"
#include "NativeSupport.h"

namespace {

namespace fs = std::filesystem;

// The arguments are shell text without quoting, so blanks part them; the status that comes back is
// the program's own exit status.
int RunTool(const std::string& program, const std::string& args, std::string* out) {
  return nativetest::RunCommand(program + " " + args, out);
}
int Publish(const std::string& args, std::string* out) { return RunTool(PUBLISH_EXE, args, out); }
int MapInfo(const std::string& args, std::string* out) { return RunTool(MAPINFO_EXE, args, out); }

std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes;
  nativetest::ReadBytes(path, &bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The listing as UTF-8, through the system's iconv rather than the tool's own reader.
std::string ListingText(const std::string& path) {
  std::string out;
  // With plain UTF-16 iconv takes the byte order from the mark at the start of the file. EXPECT is
  // used because ASSERT returns without a value, which does not compile in a function that returns
  // a string.
  EXPECT_EQ(nativetest::RunCommand("iconv -f UTF-16 -t UTF-8 " + path, &out), 0) << out;
  return out;
}

// The digest is the first 64 characters of the line. The path must hold no backslash or single
// quote: sha256sum puts a '\' before the digest when it has to escape a name, which would shift
// the cut by one.
std::string Sha256sum(const std::string& path) {
  std::string out;
  EXPECT_EQ(nativetest::RunCommand("sha256sum '" + path + "'", &out), 0) << out;
  return out.substr(0, 64);
}

// A Python expression over the JSON document on the first line of output (as d): the output
// read by a parser that is not the tool's. "<not JSON>" when it does not parse.
std::string JsonQuery(const std::string& output, const std::string& expr) {
  // The expression stands between single quotes on the command line, so it must use double quotes
  // for its own strings. Results come back as Python prints them: True, [1, 2], 'text'.
  nativetest::TempFolder dir;
  EXPECT_TRUE(nativetest::WriteText(dir / "out.json", output.substr(0, output.find('\n'))));
  std::string out;
  if (nativetest::RunCommand("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                             "print(eval(sys.argv[2]))' " + (dir / "out.json") + " '" + expr +
                             "' 2>/dev/null", &out) != 0) {
    return "<not JSON>";
  }
  // Only the line end that print adds is taken off, so expected values can be written without it.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class ToolPrograms : public ::testing::Test {
 protected:
  // Missing parent folders are made on the way, so a test lays out a whole tree by naming its
  // files. ASSERT_TRUE leaves only this helper on failure, not the test.
  void Put(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir_ / rel).parent_path());
    ASSERT_TRUE(nativetest::WriteText(dir_ / rel, text));
  }
  nativetest::TempFolder dir_;
};

TEST_F(ToolPrograms, ReleaseBuiltVerifiedAndRebuiltWithOneChange) {
  // The entry numbers expected below follow the paths in byte order, capitals before small
  // letters: Data/ is 1, ZaZid.exe 2, idrovel/ 3 and ressrc/ 4.
  Put("suite/ZaZid.exe", "manager v1");
  Put("suite/idrovel/idrovel3.exe", "idrovel v1");
  Put("suite/ressrc/logo.gif", "GIF89a");
  Put("suite/Data/\xE7\x9A\xAE\xE8\x82\xA4.png", "skin");
  std::string out;
  ASSERT_EQ(Publish("build --from " + (dir_ / "suite") + " --version 2.4 --out " + (dir_ / "r1"), &out), 0)
      << out;
  EXPECT_NE(out.find("    2  2.4      new      installation folder  ZaZid.exe"), std::string::npos)
      << out;
  EXPECT_NE(out.find("    3  2.4      new      installation folder  idrovel\\idrovel3.exe"),
            std::string::npos) << out;
  EXPECT_NE(out.find("    4  2.4      new      ressrc\\              logo.gif"), std::string::npos);
  // What a client does with a subfolder entry depends on its updater's age: said once.
  EXPECT_NE(out.find("'idrovel\\idrovel3.exe': the updater makes the folder idrovel\\ where the "
                     "installation lacks it; clients whose updater is older than that fail"),
            std::string::npos) << out;
  // Every file under its name plus "t", folders as folders, bytes as they were.
  EXPECT_EQ(Text(dir_ / "r1/idrovel/idrovel3.exet"), "idrovel v1");
  EXPECT_EQ(Text(dir_ / "r1/logo.gift"), "GIF89a");
  EXPECT_EQ(Text(dir_ / "r1/\xE7\x9A\xAE\xE8\x82\xA4.pngt"), "skin");
  const std::string listing = ListingText(dir_ / "r1/VersionFile.ini");
  EXPECT_NE(listing.find("[UpdateConfig]\r\nVersion=2.4\r\n[VelqorNum]\r\nNum=4\r\n"),
            std::string::npos) << listing;
  EXPECT_NE(listing.find("Value1=\xE7\x9A\xAE\xE8\x82\xA4.png\r\n"), std::string::npos);
  EXPECT_NE(listing.find("Value3=idrovel\\idrovel3.exe\r\n"), std::string::npos);
  // The digests stand in entry order, so Value1 belongs to the png and Value2 to ZaZid.exe. They
  // are computed over the served copies, which also shows that the copies are whole.
  EXPECT_NE(listing.find("[FilesHash]\r\nValue1=" + Sha256sum(dir_ / "r1/\xE7\x9A\xAE\xE8\x82\xA4.pngt") +
                         "\r\nValue2=" + Sha256sum(dir_ / "r1/ZaZid.exet")),
            std::string::npos) << listing;
  ASSERT_EQ(Publish("verify --listing " + (dir_ / "r1/VersionFile.ini") + " --server " + (dir_ / "r1"),
                    &out), 0) << out;
  EXPECT_NE(out.find("good, 4 entries"), std::string::npos);

  // The same file under its flat name too, for servers that map "%5C" to a '\' in a name.
  EXPECT_EQ(Text(dir_ / "r1/idrovel\\idrovel3.exet"), "idrovel v1");

  // One file changed, one added, one gone: only the first two get the new version, and the
  // gone one is refused unless carried over (digest checked) or allowed to be missing.
  Put("suite/idrovel/idrovel3.exe", "idrovel v2");
  Put("suite/Data/new.xml", "<new/>");
  fs::remove(dir_ / "suite/ressrc/logo.gif");
  // No earlier release is named here; each build below adds --previous or --carry-from, and that
  // choice decides what becomes of the missing logo.gif.
  const std::string next = "build --from " + (dir_ / "suite") + " --version 2.5 --out ";
  EXPECT_EQ(Publish(next + (dir_ / "r2") + " --previous " + (dir_ / "r1/VersionFile.ini"), &out), 1);
  EXPECT_NE(out.find("r1/VersionFile.ini:14: entry 4 'logo.gif' has no file in the suite folder; "
                     "clients older than 2.4 still fetch it (the updater deletes nothing): put it "
                     "back, give --carry-from OLD_RELEASE_DIR"),
            std::string::npos) << out;
  // The refusal must come before the output folder is made, and the next build relies on it, as it
  // writes to the same r2.
  EXPECT_FALSE(fs::exists(dir_ / "r2"));
  // --carry-from is enough without --previous: the listing inside r1 supplies the old entries and
  // versions, and the folder supplies the bytes of logo.gif.
  ASSERT_EQ(Publish(next + (dir_ / "r2") + " --carry-from " + (dir_ / "r1"), &out), 0) << out;
  EXPECT_NE(out.find("    4  2.4      carried  ressrc\\              logo.gif"), std::string::npos) << out;
  EXPECT_EQ(Text(dir_ / "r2/logo.gift"), "GIF89a");
  ASSERT_EQ(Publish("verify --listing " + (dir_ / "r2/VersionFile.ini") + " --server " + (dir_ / "r2"),
                    &out), 0) << out;
  // Only entries whose version differs appear. Entry 3 was rebuilt; new.xml takes number 5 behind
  // the four old entries, although its path would sort earlier, so the old numbers stay as clients
  // recorded them. An entry the old listing lacks counts as installed version 0.0.
  ASSERT_EQ(Publish("diff " + (dir_ / "r1/VersionFile.ini") + " " + (dir_ / "r2/VersionFile.ini"), &out), 0);
  EXPECT_EQ(out,
            "suite version 2.4 -> 2.5\n"
            "entry  installed  latest  target folder        name                  note\n"
            "    3  2.4        2.5     installation folder  idrovel\\idrovel3.exe\n"
            "    5  0.0        2.5     Data\\                new.xml               new entry\n"
            "2 files to fetch\n");
  // A carried file that is not the one listed is refused, and nothing is written.
  fs::create_directories(dir_ / "r1bad");
  fs::copy(dir_ / "r1", dir_ / "r1bad", fs::copy_options::recursive);
  // Only the file changes, not the listing beside it, so its digest no longer matches the one
  // listed for entry 4.
  ASSERT_TRUE(nativetest::WriteText(dir_ / "r1bad/logo.gift", "GIF89a altered"));
  EXPECT_EQ(Publish(next + (dir_ / "r3") + " --carry-from " + (dir_ / "r1bad"), &out), 1);
  EXPECT_NE(out.find("entry 4 'logo.gif' has no file in the suite folder, and '" +
                     (dir_ / "r1bad/logo.gift") + "' has digest " + Sha256sum(dir_ / "r1bad/logo.gift") +
                     ", not the listed " + Sha256sum(dir_ / "r1/logo.gift")),
            std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "r3"));
  // Allowed to be missing: written, with its verify failing until the file is copied in.
  ASSERT_EQ(Publish(next + (dir_ / "r4") + " --previous " + (dir_ / "r1/VersionFile.ini") +
                        " --allow-missing", &out), 0) << out;
  // The entry stays in the listing with its old version 2.4, so clients that lack it will still
  // ask for the file; that is why verify must fail on this folder.
  EXPECT_NE(out.find("    4  2.4      MISSING  ressrc\\              logo.gif"), std::string::npos) << out;
  EXPECT_EQ(Publish("verify --listing " + (dir_ / "r4/VersionFile.ini") + " --server " + (dir_ / "r4"),
                    &out), 1);
  EXPECT_NE(out.find("entry 4 'logo.gif': logo.gift is not in the release folder"), std::string::npos)
      << out;
  // Without the flat copy only a server with the rewrite serves the release.
  fs::remove(dir_ / "r2/idrovel\\idrovel3.exet");
  // By default both copies of a file in a subfolder are required, the one in its folder and the
  // flat one with '\' in its name. --folders-only drops the demand for the flat copy, and the same
  // release then passes.
  EXPECT_EQ(Publish("verify --listing " + (dir_ / "r2/VersionFile.ini") + " --server " + (dir_ / "r2"),
                    &out), 1);
  EXPECT_NE(out.find("entry 3 'idrovel\\idrovel3.exe': idrovel\\idrovel3.exet (the copy for servers "
                     "without the '\\' rewrite) is not in the release folder"),
            std::string::npos) << out;
  EXPECT_EQ(Publish("verify --folders-only --listing " + (dir_ / "r2/VersionFile.ini") + " --server " +
                        (dir_ / "r2"), &out), 0) << out;
  // A tampered file is caught by its digest.
  ASSERT_TRUE(nativetest::WriteText(dir_ / "r1/ZaZid.exet", "manager v1 tampered"));
  EXPECT_EQ(Publish("verify --listing " + (dir_ / "r1/VersionFile.ini") + " --server " + (dir_ / "r1"),
                    &out), 1);
  EXPECT_NE(out.find(":12: entry 2 'ZaZid.exe': ZaZid.exet has digest " +
                     Sha256sum(dir_ / "r1/ZaZid.exet")),
            std::string::npos) << out;
}

// Patches from the two earlier releases: each changed file gets one per earlier content,
// listed beside its entry; a file the patch cannot beat gets none; each patch rebuilds the
// file from its base; verify checks them; the next release does not carry them over.
TEST_F(ToolPrograms, PatchesFromEarlierReleases) {
  // Versions differ only in each 50th line, 40 of 2000, so a patch between them is small. For i =
  // 50 the value is 350 % 101 = 47 plus the version: 48 in version 1, 49 in version 2.
  auto lines = [](int version, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      s += "record " + std::to_string(i) + " value " + std::to_string(i * 7 % 101 + (i % 50 == 0 ? version : 0)) + "\n";
    }
    return s;
  };
  // The same seed gives the same 20000 bytes, while two seeds give contents with nothing useful in
  // common, so a patch between them saves nothing.
  auto noise = [](uint32_t seed) {
    std::vector<uint8_t> b = nativetest::RandomBytes(20000, seed);
    return std::string(b.begin(), b.end());
  };
  const std::string d = dir_.Path() + "/";
  std::string out;
  Put("suite/ZaZid.exe", lines(1, 2000));
  Put("suite/Data/pack.dat", lines(10, 1500));
  Put("suite/Data/noise.bin", noise(1));
  ASSERT_EQ(Publish("build --from " + d + "suite --version 1.0 --out " + d + "r1", &out), 0) << out;
  // Release 2.0 changes ZaZid.exe and pack.dat and leaves noise.bin alone.
  Put("suite/ZaZid.exe", lines(2, 2000));
  Put("suite/Data/pack.dat", lines(20, 1500));
  ASSERT_EQ(Publish("build --from " + d + "suite --previous " + d + "r1/VersionFile.ini --version 2.0 "
                    "--out " + d + "r2 --patch-from " + d + "r1", &out), 0) << out;
  // In 3.0 ZaZid.exe differs from both earlier releases, pack.dat only from 1.0, and noise.bin
  // from one content that both share. That leads to two patches, one patch, and one attempt that
  // is not kept.
  Put("suite/ZaZid.exe", lines(3, 2000) + "appended\n");
  Put("suite/Data/noise.bin", noise(2));
  ASSERT_EQ(Publish("build --from " + d + "suite --previous " + d + "r2/VersionFile.ini --version 3.0 "
                    "--out " + d + "r3 --patch-from " + d + "r2 --patch-from " + d + "r1", &out), 0)
      << out;
  EXPECT_NE(out.find("entry 1 'noise.bin': patch from '" + d + "r2' (2.0) not kept"),
            std::string::npos) << out;

  const std::string listing = ListingText(d + "r3/VersionFile.ini");
  const std::string zazid2 = Sha256sum(d + "r2/ZaZid.exet"), zazid1 = Sha256sum(d + "r1/ZaZid.exet");
  const std::string pack1 = Sha256sum(d + "r1/pack.datt");
  // The number k counts the patches of one entry in the order of the --patch-from options: r2 was
  // named first, so ZaZid.exe has 3.1 from r2 and 3.2 from r1. For pack.dat the copy in r2 equals
  // the new file, so the patch from r1 is number 1.
  const struct {
    int entry, k;
    std::string base, baseFile, file;
  } patches[] = {
      {2, 1, pack1, d + "r1/pack.datt", d + "r3/pack.datt"},
      {3, 1, zazid2, d + "r2/ZaZid.exet", d + "r3/ZaZid.exet"},
      {3, 2, zazid1, d + "r1/ZaZid.exet", d + "r3/ZaZid.exet"},
  };
  // Entries without a patch are left out of the count section, so Value1 for noise.bin is absent
  // rather than 0.
  EXPECT_NE(listing.find("[FilesPatchNum]\r\nValue2=1\r\nValue3=2\r\n[FilesPatchBase]\r\n"),
            std::string::npos) << listing;
  for (const auto& p : patches) {
    SCOPED_TRACE(p.baseFile);
    // The same key, such as "Value3.2=", occurs in the sections for base digest, name, size and
    // digest alike, so each check below looks for the key together with its value.
    const std::string key = "Value" + std::to_string(p.entry) + "." + std::to_string(p.k) + "=";
    const std::string name =
        (p.entry == 2 ? "pack.dat." : "ZaZid.exe.") + p.base.substr(0, 16) + ".lmp";
    // A patch is named after its target and the first 16 digits of its base's digest, which keeps
    // patches from different bases apart, and is served with the added "t" like other files.
    const std::string served = d + "r3/" + name + "t";
    std::vector<uint8_t> base, patch, file, rebuilt;
    ASSERT_TRUE(nativetest::ReadBytes(served, &patch));
    ASSERT_TRUE(nativetest::ReadBytes(p.baseFile, &base));
    ASSERT_TRUE(nativetest::ReadBytes(p.file, &file));
    EXPECT_NE(listing.find(key + p.base + "\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(key + name + "\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(key + std::to_string(patch.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(listing.find(key + Sha256sum(served) + "\r\n"), std::string::npos);
    // The patch must be less than a quarter of the file, which a patch that just carried the new
    // content would not reach.
    EXPECT_LT(patch.size() * 4, file.size());
    std::string why;
    // The patch is applied with the library itself, not the publish program, and needs the exact
    // base, the patch and the size expected for the result.
    ASSERT_TRUE(velqor::ApplyPatch(base.data(), base.size(), patch.data(), patch.size(),
                                   file.size(), &rebuilt, &why)) << why;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both files.
    EXPECT_TRUE(rebuilt == file);
  }
  EXPECT_EQ(listing.find("Value1.1="), std::string::npos) << listing;
  // This unsigned listing gives sizes only for the entries with patches, so the section starts at
  // Value2. The 9 added for entry 3 are the bytes of "appended\n".
  EXPECT_NE(listing.find("[FilesSize]\r\nValue2=" + std::to_string(lines(20, 1500).size()) +
                         "\r\nValue3=" + std::to_string(lines(3, 2000).size() + 9) + "\r\n"),
            std::string::npos) << listing;

  const std::string verify = "verify --listing " + d + "r3/VersionFile.ini --server " + d + "r3";
  ASSERT_EQ(Publish(verify, &out), 0) << out;
  EXPECT_NE(out.find("2 patches of entry 3  ok"), std::string::npos) << out;
  const std::string pack = "pack.dat." + pack1.substr(0, 16) + ".lmpt";
  // The replacement is 5 bytes long, so the size alone gives it away and the message names the
  // length, not the digest.
  ASSERT_TRUE(nativetest::WriteText(d + "r3/" + pack, "short"));
  EXPECT_EQ(Publish(verify, &out), 1);
  EXPECT_NE(out.find("entry 2 'pack.dat': " + pack + " has 5 bytes, the listing says"),
            std::string::npos) << out;
  fs::remove(d + "r3/" + pack);
  EXPECT_EQ(Publish(verify, &out), 1);
  EXPECT_NE(out.find(pack + " is not in the release folder"), std::string::npos) << out;

  // The next release lists no patch it was not asked to make; an earlier file that is not
  // what its listing says gives no patch.
  ASSERT_EQ(Publish("build --from " + d + "suite --previous " + d + "r3/VersionFile.ini "
                    "--version 4.0 --out " + d + "r4", &out), 0) << out;
  // The search text is the common start of the patch section names, so it rules out
  // [FilesPatchNum] and [FilesPatchBase] in one go.
  EXPECT_EQ(ListingText(d + "r4/VersionFile.ini").find("FilesPatch"), std::string::npos);
  // The file in r1 loses its last line while the listing there keeps the old digest. A patch from
  // this base would fit no client, as clients hold the file that was listed.
  ASSERT_TRUE(nativetest::WriteText(d + "r1/ZaZid.exet", lines(1, 1999)));
  Put("suite/ZaZid.exe", lines(5, 2000));
  // An unusable base is only a warning: the build exits with 0 and the entry is offered as a whole
  // file.
  ASSERT_EQ(Publish("build --from " + d + "suite --previous " + d + "r3/VersionFile.ini "
                    "--version 5.0 --out " + d + "r5 --patch-from " + d + "r1", &out), 0) << out;
  EXPECT_NE(out.find("warning: entry 3 'ZaZid.exe': no patch from '" + d +
                     "r1' (1.0): ZaZid.exet differs from the digest its listing names"),
            std::string::npos) << out;
  EXPECT_EQ(ListingText(d + "r5/VersionFile.ini").find("Value3.1="), std::string::npos);
}

TEST_F(ToolPrograms, PreviousListingInTheAnsiCodePage) {
  Put("suite/Data/\xE7\x9A\xAE\xE8\x82\xA4.png", "skin");
  // The digest of the present file goes into the old listing, so the entry can come out unchanged
  // once its name is read correctly.
  std::string hash = Sha256sum(dir_ / "suite/Data/\xE7\x9A\xAE\xE8\x82\xA4.png");
  // 皮肤 in code page 936 is C6 A4 B7 F4.
  Put("old.ini", "[UpdateConfig]\r\nVersion=1.0\r\n[VelqorNum]\r\nNum=1\r\n[FilesVersion]\r\n"
                 "Value1=1.0\r\n[FilesValue]\r\nValue1=\xC6\xA4\xB7\xF4.png\r\n[FilesHash]\r\n"
                 "Value1=" + hash + "\r\n");
  std::string out;
  ASSERT_EQ(Publish("build --from " + (dir_ / "suite") + " --previous " + (dir_ / "old.ini") +
                        " --version 1.1 --out " + (dir_ / "r"), &out), 0) << out;
  EXPECT_NE(out.find("1 entries, version 1.0, read as ANSI"), std::string::npos) << out;
  // "same" with version 1.0 needs both the digest and the name to match. Had the four bytes been
  // decoded in another code page, the png would have been a new entry with version 1.1.
  EXPECT_NE(out.find("    1  1.0      same     Data\\                \xE7\x9A\xAE\xE8\x82\xA4.png"),
            std::string::npos) << out;
}

TEST_F(ToolPrograms, RefusalsAndUsage) {
  Put("suite/ZaZid.exe", "m");
  Put("bad/readme.txt", "r");
  Put("old.ini", "[UpdateConfig]\nVersion=2.9\n[VelqorNum]\nNum=1\n[FilesVersion]\nValue1=2.9\n"
                 "[FilesValue]\nValue1=ZaZid.exe\n");
  Put("broken.ini", "[VelqorNum]\n\nNum=x\n");
  // An empty file is enough to make the output folder count as not empty.
  Put("full/x", "");
  Put("rec.map", std::string(100, '\0'));
  // All 300 bytes are spaces, so the file is long enough for a record, but its segment count reads
  // as 0x20202020 = 538976288, far outside 1 to 10.
  Put("text.map", std::string(300, ' '));
  const std::string d = dir_.Path() + "/";
  const std::string build = "build --from " + d + "suite --out " + d + "out ";
  // The status tells the kinds of failure apart: 2 for a command line that cannot be understood, 1
  // for a request that was understood and refused or found wanting, 0 for help that was asked for.
  const struct {
    std::string program, args;
    int status;
    std::string message;
  } cases[] = {
      {PUBLISH_EXE, "", 2, "usage:"},
      {PUBLISH_EXE, "--help", 0, "publish build --from DIR"},
      {PUBLISH_EXE, "ship", 2, "publish: unknown command 'ship'"},
      {PUBLISH_EXE, "build --from " + d + "suite --out " + d + "out", 2, "build needs --version"},
      {PUBLISH_EXE, build + "--version 1 --colour red", 2, "unknown option '--colour'"},
      {PUBLISH_EXE, build + "--version 2.10 --previous " + d + "old.ini", 1,
       "release version 2.10 is not newer than the previous suite version 2.9: the updater "
       "compares them as decimal numbers, 2.10 = 2.1 and 2.9 = 2.9"},
      {PUBLISH_EXE, build + "--version 3.0 --previous " + d + "broken.ini", 1,
       "broken.ini:3: [VelqorNum] Num=x is not a whole number"},
      {PUBLISH_EXE, build + "--version 3.0 --previous " + d + "none.ini", 1, "none.ini' does not exist"},
      {PUBLISH_EXE, "build --from " + d + "bad --out " + d + "out --version 1", 1,
       "'readme.txt': the updater cannot place it there"},
      {PUBLISH_EXE, "build --from " + d + "suite --out " + d + "full --version 1", 1,
       "full' is not empty"},
      {PUBLISH_EXE, "build --from " + d + "suite --out " + d + "suite/rel --version 1", 1,
       "rel' lies inside the suite folder"},
      {PUBLISH_EXE, "verify --listing " + d + "old.ini --server " + d + "suite", 1,
       "old.ini:8: entry 1 'ZaZid.exe': ZaZid.exet is not in the release folder"},
      {PUBLISH_EXE, "diff " + d + "old.ini", 2, "diff needs an old and a new listing"},
      {MAPINFO_EXE, "", 2, "usage: mapinfo FILE.map"},
      {MAPINFO_EXE, d + "rec.map --frob", 2, "unknown option '--frob'"},
      {MAPINFO_EXE, d + "gone.map", 1, "gone.map' does not exist"},
      {MAPINFO_EXE, d + "rec.map", 1, "mapinfo: '" + d + "rec.map' is no record file: the file "
       "is shorter than the 264-byte record"},
      {MAPINFO_EXE, d + "rec.map --json", 1, "\"has_record\":false"},
      {MAPINFO_EXE, d + "text.map", 1, "is no record file: its last 264 bytes are "
       "no resume record (segment count 538976288 is outside 1 to 10)"},
  };
  // None of the cases may leave anything in "out", which most of the build cases share; a folder
  // left behind by one would change the answer of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(RunTool(c.program, c.args, &out), c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // A refused release writes nothing.
  EXPECT_FALSE(fs::exists(d + "out"));
}

TEST_F(ToolPrograms, DryRunAndJson) {
  Put("suite/ZaZid.exe", "manager");
  Put("suite/idrovel/idrovel3.exe", "idrovel");
  const std::string build = "build --from " + (dir_ / "suite") + " --version 2.4 --out ";
  std::string out;
  // A dry run reports the same entry lines as a real build. The next build uses the same folder r
  // and would be refused if this one had written anything.
  ASSERT_EQ(Publish(build + (dir_ / "r") + " --dry-run", &out), 0) << out;
  EXPECT_NE(out.find("    2  2.4      new      installation folder  idrovel\\idrovel3.exe"),
            std::string::npos) << out;
  EXPECT_NE(out.find("would be version 2.4, 2 entries, 2 changed or new; nothing written"),
            std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "r"));

  ASSERT_EQ(Publish(build + (dir_ / "r") + " --json", &out), 0) << out;
  EXPECT_EQ(JsonQuery(out, "[d[\"written\"], d[\"dry_run\"], len(d[\"entries\"]), d[\"errors\"]]"),
            "[True, False, 2, []]") << out;
  // The index 1 is entry 2, as Python counts from 0. The name holds one backslash; Python prints
  // it doubled inside a list, and the C++ literal doubles each of those again.
  EXPECT_EQ(JsonQuery(out, "[d[\"entries\"][1][k] for k in (\"entry\", \"name\", \"state\", \"target\")]"),
            "[2, 'idrovel\\\\idrovel3.exe', 'new', 'installation folder']") << out;
  EXPECT_EQ(JsonQuery(out, "\"makes the folder idrovel\" in d[\"entries\"][1][\"notes\"][0]"), "True");
  EXPECT_EQ(JsonQuery(out, "d[\"entries\"][0][\"sha256\"]"), Sha256sum(dir_ / "suite/ZaZid.exe"));
  // Refused: the JSON says so as well, and the exit status.
  EXPECT_EQ(Publish(build + (dir_ / "r") + " --json", &out), 1) << out;
  // The folder r now holds the first release, so the repeated command is refused, and "written"
  // turns false under otherwise equal options.
  EXPECT_EQ(JsonQuery(out, "[d[\"written\"], \"is not empty\" in d[\"errors\"][0]]"), "[False, True]") << out;

  const std::string verify = "verify --json --listing " + (dir_ / "r/VersionFile.ini") + " --server " +
                             (dir_ / "r");
  ASSERT_EQ(Publish(verify, &out), 0) << out;
  EXPECT_EQ(JsonQuery(out, "[d[\"good\"], [e[\"check\"] for e in d[\"entries\"]]]"), "[True, ['ok', 'ok']]");
  // "altered" has 7 bytes, as has "manager", so the size cannot show the change and the digest has
  // to.
  ASSERT_TRUE(nativetest::WriteText(dir_ / "r/ZaZid.exet", "altered"));
  EXPECT_EQ(Publish(verify, &out), 1) << out;
  EXPECT_EQ(JsonQuery(out, "[d[\"good\"], [e[\"check\"] for e in d[\"entries\"]], len(d[\"problems\"])]"),
            "[False, ['FAILED', 'ok'], 1]") << out;

  // A listing compared with itself offers no update: equal versions lead to an empty fetch list
  // and exit status 0.
  ASSERT_EQ(Publish("diff --json " + (dir_ / "r/VersionFile.ini") + " " + (dir_ / "r/VersionFile.ini"), &out), 0);
  EXPECT_EQ(JsonQuery(out, "[d[\"offered\"], d[\"count\"], d[\"fetch\"]]"), "[False, 0, []]") << out;
  ASSERT_EQ(Publish("--version", &out), 0);
  EXPECT_EQ(out, "publish 1.1\n");
}

// A progress line on a terminal (script(1) gives the program one) for a tree above 8 MiB;
// none for a small tree, none into a pipe.
TEST_F(ToolPrograms, ProgressLineOnlyOnATerminalForLargeTrees) {
  // 9 << 20 is 9437184 bytes, 9 MiB, just above the 8 MiB from which progress is shown; the
  // expected line counts in the same unit.
  Put("big/big.dll", std::string(9 << 20, 'b'));
  Put("small/small.dll", "s");
  const struct {
    const char* what;
    std::string suite;
    bool terminal, shown;
  } cases[] = {
      {"large on a terminal", "big", true, true},
      {"small on a terminal", "small", true, false},
      {"large into a pipe", "big", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own output folder, r1 to r3, because a build into a folder that is not
    // empty is refused.
    const std::string build = std::string(PUBLISH_EXE) + " build --from " + (dir_ / c.suite) +
                              " --version 1 --out " + (dir_ / ("r" + std::to_string(++n)));
    std::string out;
    // The -e option makes script return the status of the command it runs, which the assertion
    // needs. The build command goes between single quotes, so it must not hold any itself.
    ASSERT_EQ(nativetest::RunCommand(c.terminal ? "script -qec '" + build + "' /dev/null" : build, &out), 0)
        << out;
    // The carriage return at the front lets each progress line overwrite the one before; looking
    // for it tells the progress line from ordinary output.
    EXPECT_EQ(out.find("\rpublish: hashing 9.0 of 9.0 MiB (100%)") != std::string::npos, c.shown) << out;
    EXPECT_EQ(out.find("publish: copying") != std::string::npos, c.shown) << out;
  }
}

TEST_F(ToolPrograms, PlanShowsWhatOneClientFetches) {
  Put("suite/ZaZid.exe", "manager");
  Put("suite/idrovel/idrovel3.exe", "idrovel");
  Put("suite/ressrc/logo.gif", "GIF89a");
  Put("suite/Data/skin.xml", "<skin/>");
  std::string out;
  ASSERT_EQ(Publish("build --from " + (dir_ / "suite") + " --version 2.4 --out " + (dir_ / "r"), &out), 0)
      << out;
  // Entries 1 skin.xml, 2 ZaZid.exe, 3 idrovel\idrovel3.exe, 4 logo.gif. The client has
  // entry 2 already and no idrovel\ folder.
  Put("inst/Data/UpdateConfig.ini", "[UpdateConfig]\r\nVersion=2.1\r\nServerName=http://test:9081\r\n"
                                    "UpdateFolder=r\r\n[FilesVersion]\r\nValue2=2.4\r\n");
  // The client is appended last, either as an installation folder or as the path of its
  // configuration file; the cases below use both forms.
  const std::string plan = "plan --release " + (dir_ / "r") + " --client ";
  ASSERT_EQ(Publish(plan + (dir_ / "inst"), &out), 0) << out;
  // The first column counts the fetches and the second gives the entry, so entry 2, already at
  // 2.4, leaves a gap in the second only. Entries with no recorded version count as 0.0. The sizes
  // add up to 7 + 7 + 6 = 20 bytes.
  EXPECT_NE(out.find("installed 2.1, release 2.4, requests go to http://test:9081/r/<name>t\n"
                     "order  entry  installed  latest  bytes  outcome  target folder        name\n"
                     "    1      1  0.0        2.4         7  fetch    Data\\                skin.xml\n"
                     "    2      3  0.0        2.4         7  fetch    installation folder  idrovel\\idrovel3.exe\n"
                     "    3      4  0.0        2.4         6  fetch    ressrc\\              logo.gif\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("entry 3 'idrovel\\idrovel3.exe': the installation lacks idrovel\\: an updater "
                     "that makes listed folders makes it, an older one fails this entry"),
            std::string::npos) << out;
  EXPECT_NE(out.find("3 files to fetch, 20 bytes; 0 would fail\nthe run finishes: suite version 2.4 "
                     "recorded, ServerName reset to the built-in default"),
            std::string::npos) << out;

  // These clients differ only in their recorded state: one is up to date, one has an odd version
  // number, one has an entry version that is no number, and "fresh" has no state file at all.
  Put("current/Data/UpdateConfig.ini", "[UpdateConfig]\r\nVersion=2.4\r\n");
  Put("dot.ini", "[UpdateConfig]\r\nVersion=2.\r\n");
  Put("stops.ini", "[UpdateConfig]\r\nVersion=2.1\r\n[FilesVersion]\r\nValue1=x\r\n");
  fs::create_directories(dir_ / "fresh");
  const struct {
    const char* what;
    std::string client;
    // The damage is done to the shared release r and is not undone, so the rows with true must
    // stay behind all rows that need the release whole.
    bool damage;  // logo.gift altered, skin.xmlt gone
    const char* query;
    const char* want;
  } cases[] = {
      {"whole", "inst", false, "[d[\"offered\"], d[\"fetches\"], d[\"bytes\"], d[\"finishes\"]]",
       "[True, 3, 20, True]"},
      {"current", "current", false, "[d[\"offered\"], d[\"steps\"], \"roll back by publishing the old "
       "files as a newer version\" in d[\"verdict\"]]", "[False, [], True]"},
      {"no state", "fresh", false, "[d[\"state_found\"], d[\"offered\"], \"cannot compare suite versions\" "
       "in d[\"verdict\"]]", "[False, False, True]"},
      // The updater's own numbers: "2." is 2 to it (the release tool itself refuses "2.").
      {"updater's numbers", "dot.ini", false, "[d[\"offered\"], d[\"fetches\"]]", "[True, 4]"},
      {"stops", "stops.ini", false, "[d[\"stops\"], [(s[\"entry\"], s[\"outcome\"]) for s in d[\"steps\"]]]",
       "[True, [(1, 'stops')]]"},
      {"damaged", "inst", true, "[(s[\"entry\"], s[\"outcome\"]) for s in d[\"steps\"]] + [d[\"failures\"], "
       "d[\"finishes\"]]", "[(1, 'fails'), (3, 'fetch'), (4, 'fails'), 2, False]"},
      {"404", "inst", true, "d[\"steps\"][0][\"why\"]", "skin.xmlt is not in the release folder: the server answers 404"},
      {"digest", "inst", true, "d[\"steps\"][2][\"why\"]",
       "the served file's digest differs from the listing: the updater does not place it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.damage) {
      fs::remove(dir_ / "r/skin.xmlt");
      ASSERT_TRUE(nativetest::WriteText(dir_ / "r/logo.gift", "GIF89a altered"));
    }
    // The plan exits with 0 even where steps fail or the run stops; the outcome is in the JSON,
    // not in the status.
    ASSERT_EQ(Publish(plan + (dir_ / c.client) + " --json", &out), 0) << out;
    EXPECT_EQ(JsonQuery(out, c.query), c.want) << out;
  }
  // A listing written by hand whose name holds a '#' (the request would end there): the
  // updater's own name rule refuses it.
  Put("hand/VersionFile.ini", "[UpdateConfig]\r\nVersion=2.4\r\n[VelqorNum]\r\nNum=1\r\n"
                              "[FilesVersion]\r\nValue1=2.4\r\n[FilesValue]\r\nValue1=a#b.dll\r\n");
  // The file is there under its served name, so the failure can come only from the rule about
  // names and not from a missing file.
  Put("hand/a#b.dllt", "x");
  ASSERT_EQ(Publish("plan --json --release " + (dir_ / "hand") + " --client " + (dir_ / "inst"), &out), 0);
  EXPECT_EQ(JsonQuery(out, "[d[\"steps\"][0][\"outcome\"], d[\"steps\"][0][\"why\"]]"),
            "['fails', 'the updater refuses the name (it would leave its target folder, or change "
            "the URL it is fetched from)']") << out;
  // A client path that does not exist is an error with status 1, unlike the existing but empty
  // folder "fresh", which gets a plan without a state.
  EXPECT_EQ(Publish(plan + (dir_ / "none"), &out), 1);
  EXPECT_NE(out.find("none' does not exist; --client names an installation folder or its "
                     "Data\\UpdateConfig.ini"), std::string::npos) << out;
}

// The release engineer's walk-through of tools/publish/README.md, run as it stands: the sh
// block after its marker, with the Linux publish on the PATH and a free port.
TEST_F(ToolPrograms, ReadmeWalkThroughRuns) {
  const std::string readme = Text(PUBLISH_README);
  // The searches run one after the other, each from the last hit, so other sh blocks before the
  // marker are passed over.
  const size_t marker = readme.find("<!-- walk-through:");
  ASSERT_NE(marker, std::string::npos);
  const size_t begin = readme.find("```sh\n", marker);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = readme.find("\n```\n", begin);
  ASSERT_NE(end, std::string::npos);
  // The 6 skips the opening fence with its line feed. end points at the line feed before the
  // closing fence, and the + 1 keeps it, so the script ends in a complete line.
  Put("walk.sh", readme.substr(begin + 6, end + 1 - (begin + 6)));
  const std::string bin = fs::path(PUBLISH_EXE).parent_path().string();
  std::string out;
  // bash stops at the first failing command, unset variable or failing pipe, so status 0 means
  // that the whole walk went through. Binding to port 0 lets the system pick a free port, which
  // the script receives in PORT.
  const int status = nativetest::RunCommand(
      "cd " + dir_.Path() + " && PATH='" + bin + "':$PATH PORT=$(python3 -c 'import socket; "
      "s=socket.socket(); s.bind((\"127.0.0.1\",0)); print(s.getsockname()[1])') "
      "bash -euo pipefail walk.sh", &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("    4  2.4      carried  ressrc\\              logo.gif"), std::string::npos) << out;
  EXPECT_NE(out.find("release/2.6/VersionFile.ini: version 2.6, 4 entries, 1 changed or new"),
            std::string::npos) << out;
}

TEST_F(ToolPrograms, MapinfoOnARecordFile) {
  // The record is the last 264 bytes of the file and the 1000 bytes before it are the data, so the
  // program must take the total from what precedes the record.
  std::string file(1000, 'x');
  std::string rec(264, '\0');
  // Copies the value in the machine's own byte order to a byte offset in the record; at + 8 must
  // stay within its 264 bytes.
  auto i64 = [&](size_t at, int64_t v) { std::memcpy(&rec[at], &v, 8); };
  // The first byte of the digest, matching the "12" that starts the --digest argument below.
  rec[0] = '\x12';
  // The number of segments that follow. Each takes three 8-byte values from offset 24 on: start,
  // length and bytes received.
  rec[20] = 2;
  i64(24, 0), i64(32, 500), i64(40, 250);
  // The second segment starts at 500, where the first ends, and has received nothing. Together
  // they cover the 1000 bytes, with 250 + 0 received, which is the 25.0% expected below.
  i64(48, 500), i64(56, 500), i64(64, 0);
  Put("a.bin.map", file + rec);
  std::string out;
  EXPECT_EQ(MapInfo(dir_ / "a.bin.map", &out), 0) << out;
  EXPECT_NE(out.find("total      250 of 1000 bytes, 25.0%"), std::string::npos) << out;
  EXPECT_EQ(MapInfo(dir_ / "a.bin.map --json --digest 12000000000000000000000000000000", &out), 0) << out;
  EXPECT_NE(out.find("\"accepted\":true,\"digest_matches\":true,\"resumes\":true}"), std::string::npos) << out;
  // Another digest: the one verdict is no, and nothing says yes.
  EXPECT_EQ(MapInfo(dir_ / "a.bin.map --digest 13000000000000000000000000000000", &out), 1) << out;
  EXPECT_NE(out.find("accepted   NO: the record is sound, but its digest differs"), std::string::npos) << out;
  // The whole output is searched, so no other line may answer "yes" while the verdict is no.
  EXPECT_EQ(out.find("yes"), std::string::npos) << out;
  // Offset 40 is the received count of segment 0; 501 is one more than its length of 500, the
  // smallest value that breaks the rule.
  i64(40, 501);
  Put("a.bin.map", file + rec);
  EXPECT_EQ(MapInfo(dir_ / "a.bin.map", &out), 1) << out;
  EXPECT_NE(out.find("accepted   NO: segment 0: more bytes received than its length"),
            std::string::npos) << out;
}

}  // namespace
