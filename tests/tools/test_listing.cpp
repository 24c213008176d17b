// The listing rules of the release tool: versions as numbers, names the updater refuses,
// the folder each name lands in, the text encodings read and written, and the merge of a
// suite folder into the previous listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Listing.h"

namespace {

using namespace publish;

// A code page decoder that refuses everything. A parse that succeeds with it has recognised the
// bytes as UTF-8 or UTF-16 without falling back to ANSI.
bool NoAnsi(const std::string&, std::string*) { return false; }

// Looks for part inside the messages, so further messages and text around it do not matter.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

// A version is digits, optionally followed by one point and more digits. Read as a decimal number,
// "2.10" is 2.1 and therefore less than 2.9, which the release tests below build on. Signs,
// blanks, exponents and a point without digits on both sides are refused.
TEST(PublishRules, VersionsAreDecimalNumbers) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"2.4", true, 2.4},   {"2.10", true, 2.1},  {"2", true, 2},     {"0.0", true, 0},
      {"10.05", true, 10.05}, {"", false, 0},     {"1.0.0.5", false, 0}, {"2.", false, 0},
      {".5", false, 0},     {"-1", false, 0},     {"2,4", false, 0},  {"v2", false, 0},
      {" 2.4", false, 0},   {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No case has the value -7, so finding it afterwards proves that a refused text leaves the
    // output untouched.
    double v = -7;
    EXPECT_EQ(ParseVersion(c.text, &v), c.ok);
    EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -7);
  }
}

// The extension starts at the first point of the whole name, folders included, and is compared
// with case. "a.b.exe" thus has the extension "b.exe" and "sub.d\x.exe" has "d\x.exe", and both go
// to Data. A name without a point counts as a whole, so "exe" goes to the installation folder.
// icudtl.dat is an exception for that exact name and does not hold in a subfolder.
TEST(PublishRules, PlacementByFirstPointWithCase) {
  const struct {
    const char* name;
    Target target;
  } cases[] = {
      {"ZaZid.exe", Target::Install},     {"icudtl.dat", Target::Install},
      {"a.dll", Target::Install},         {"core.pak", Target::Install},
      {"vcl.bpl", Target::Install},       {"logo.gif", Target::Ressrc},
      {"skin.png", Target::Data},         {"config.xml", Target::Data},
      {"Setup.EXE", Target::Data},        {"libfoo.dll.bak", Target::Data},
      {"a.b.exe", Target::Data},          {"exe", Target::Install},
      {"idrovel\\idrovel3.exe", Target::Install}, {"sub.d\\x.exe", Target::Data},
      {"sub\\icudtl.dat", Target::Data},  {"LOGO.GIF", Target::Data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlacementOf(c.name), c.target);
  }
}

// Where several rules fit, the table fixes which one is reported: "\\server\..." is a UNC path
// rather than an absolute one, and "C:x.dll" a drive path rather than a stray ':'. Device names
// count without their extension, in either case and with blanks before the point dropped, so "aux
// .txt" is refused. "com0.dll" and "console.dll" pass because the part before the point must match
// a device name in full.
TEST(PublishRules, RefusedNames) {
  const struct {
    const char* name;
    const char* problem;  // empty: accepted
  } cases[] = {
      {"ZaZid.exe", ""},
      {"idrovel\\idrovel3.exe", ""},
      {"皮肤\\按钮.gif", ""},
      {"a b.txt", ""},
      {"", "empty"},
      {"\\Windows\\x.dll", "absolute path"},
      {"/etc/x.dll", "absolute path"},
      {"\\\\server\\share\\x.dll", "UNC or device"},
      {"\\\\?\\C:\\x.dll", "UNC or device"},
      {"\\\\.\\PhysicalDrive0", "UNC or device"},
      {"C:\\x.dll", "drive path"},
      {"C:x.dll", "drive path"},
      {"a.txt:stream", "':'"},
      {"..\\x.dll", "'..'"},
      {"sub\\..\\..\\x.dll", "'..'"},
      {"sub/../x.dll", "'..'"},
      {".\\x.dll", "'.' folder"},
      {"sub\\\\x.dll", "empty folder"},
      {"sub\\", "empty folder"},
      {"x.dll.", "ends in a point or blank"},
      {"x.dll ", "ends in a point or blank"},
      {"sub.\\x.dll", "ends in a point or blank"},
      {"CON", "device name"},
      {"nul.txt", "device name"},
      {"sub\\com1.dll", "device name"},
      {"LPT9", "device name"},
      {"aux .txt", "device name"},
      {"conout$", "device name"},
      {"com0.dll", ""},
      {"console.dll", ""},
      {"a<b.dll", "cannot be in a Windows file name"},
      {"a?.dll", "cannot be in a Windows file name"},
      {"a\tb.dll", "control characters"},
      {"a#b.dll", "URL"},
      {"100%.dll", "URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem = NameProblem(c.name);
    // An accepted name needs its own comparison: searching for "" succeeds in any string, so the
    // other branch would pass even if a problem were reported.
    if (*c.problem == 0) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(PublishRules, SuiteFolderPathsBecomeNamesThatPlaceThemThere) {
  const struct {
    const char* path;
    const char* name;  // empty: cannot be placed there
  } cases[] = {
      {"ZaZid.exe", "ZaZid.exe"},
      {"idrovel\\idrovel3.exe", "idrovel\\idrovel3.exe"},
      {"icudtl.dat", "icudtl.dat"},
      {"ressrc\\logo.gif", "logo.gif"},
      {"ressrc\\sub\\a.gif", "sub\\a.gif"},
      {"Data\\config.xml", "config.xml"},
      {"data\\skin.png", "skin.png"},
      {"Data\\tools\\x.exe", "Data\\tools\\x.exe"},
      {"Data\\icudtl.dat", ""},      // the whole name icudtl.dat goes to the installation folder
      {"readme.txt", ""},            // would land in Data\ .
      {"logo.gif", ""},              // would land in ressrc\ .
      {"Setup.EXE", ""},             // upper case: Data\ .
      {"ressrc\\x.png", ""},
      {"Data\\a.gif", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(NameForPath(c.path, &why), c.name);
    // The reason is filled exactly when no name is returned.
    EXPECT_EQ(why.empty(), *c.name != 0) << why;
  }
  std::string why;
  NameForPath("Setup.EXE", &why);
  EXPECT_NE(why.find("it would land in Data\\Setup.EXE"), std::string::npos) << why;
  // Server names carry an added "t". ServerPath also turns '\' into '/', while FlatServerPath
  // keeps it as part of one file name, so the two agree for a name without a folder.
  EXPECT_EQ(ServerPath("idrovel\\idrovel3.exe"), "idrovel/idrovel3.exet");
  EXPECT_EQ(FlatServerPath("idrovel\\idrovel3.exe"), "idrovel\\idrovel3.exet");
  EXPECT_EQ(FlatServerPath("logo.gif"), ServerPath("logo.gif"));
}

// One text goes through the reader in three encodings and must give the same listing each time.
// Then come the ANSI fallback, the refused encodings and the exact form of a written listing.
TEST(PublishRules, ListingReadInEveryEncodingAndWrittenAsUtf16) {
  // The text mixes what the reader has to tolerate: a comment line, section and key names in
  // another case, blanks and tabs around a value, a quoted value, and a key repeated in another
  // case.
  const std::string body =
      "; written by hand\r\n[updateconfig]\r\n version =\t2.3 \t\r\n[VelqorNum]\r\nNum=2\r\n"
      "[FilesVersion]\r\nValue1=1.5\r\nValue2=\"2.0\"\r\nvalue1=9.9\r\n"
      "[FilesValue]\r\nValue1=ZaZid.exe\r\nValue2=\xE7\x9A\xAE\xE8\x82\xA4.png\r\n";
  // The same text as UTF-16 LE with BOM, as UTF-8 with and without BOM.
  std::u16string units;
  ASSERT_TRUE(Utf8ToUtf16(body, &units));
  std::string utf16 = "\xFF\xFE";
  for (char16_t u : units) {
    // Low byte first: U+76AE is stored as AE 76.
    utf16.push_back(static_cast<char>(u & 0xFF));
    utf16.push_back(static_cast<char>(u >> 8));
  }
  for (const std::string& bytes : {utf16, body, "\xEF\xBB\xBF" + body}) {
    IniText ini;
    std::string error;
    ASSERT_TRUE(ini.Parse(bytes, NoAnsi, &error)) << error;
    Listing l;
    std::vector<std::string> errors;
    ASSERT_TRUE(ReadListing(ini, "old.ini", &l, &errors)) << errors[0];
    EXPECT_EQ(l.version, "2.3");
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].version, "1.5");  // the first of a repeated key wins
    EXPECT_EQ(l.entries[1].version, "2.0");
    EXPECT_EQ(l.entries[1].name, "\xE7\x9A\xAE\xE8\x82\xA4.png");
    EXPECT_EQ(l.entries[1].line, 12);
  }
  // ANSI: bytes that are no UTF-8 go through the code page's decoder.
  IniText ansi;
  std::string error;
  // Stands in for a GBK decoder: it checks that the raw bytes arrive unchanged, then returns a
  // fixed text. That text has a [VelqorNum] section which the input lacks, so the parser must be
  // using what the decoder returned.
  auto gbk = [](const std::string& in, std::string* out) {
    if (in.find("\xC6\xA4\xB7\xF4") == std::string::npos) return false;
    *out = "[FilesValue]\nValue1=\xE7\x9A\xAE\xE8\x82\xA4.png\n[VelqorNum]\nNum=1\n";
    return true;
  };
  ASSERT_TRUE(ansi.Parse("[FilesValue]\nValue1=\xC6\xA4\xB7\xF4.png\n", gbk, &error)) << error;
  EXPECT_EQ(ansi.Encoding(), "ANSI");
  // Sections and keys are found without regard to case.
  EXPECT_EQ(ansi.Find("filesvalue", "VALUE1")->value, "\xE7\x9A\xAE\xE8\x82\xA4.png");
  EXPECT_FALSE(IniText().Parse("\xFE\xFF\0[\0", NoAnsi, &error));
  EXPECT_NE(error.find("big-endian"), std::string::npos);
  // The explicit length keeps the zero bytes, which would otherwise end the string after "[".
  // UTF-16 is refused without its mark rather than guessed.
  EXPECT_FALSE(IniText().Parse(std::string("[\0U\0", 4), NoAnsi, &error));
  EXPECT_NE(error.find("without a byte order mark"), std::string::npos);

  // Written: BOM, UTF-16 LE, CRLF, the five sections; the digest only where known.
  Listing out;
  out.version = "2.4";
  out.entries.push_back({"idrovel\\idrovel3.exe", "2.4", std::string(64, 'a'), 0});
  // An entry without a digest gets no line in [FilesHash]. The other keys keep their entry's
  // number, so a gap there is normal.
  out.entries.push_back({"\xE7\x9A\xAE.png", "1.0", "", 0});
  std::string written = WriteListing(out);
  ASSERT_GE(written.size(), 4u);
  // The first four bytes are the mark FF FE and then '[' as 5B 00.
  EXPECT_EQ(written.substr(0, 4), std::string("\xFF\xFE[\0", 4));
  std::u16string back16;
  // Starts behind the two bytes of the mark and joins pairs, low byte first. The uint8_t casts
  // matter where char is signed: AE 76 must give 0x76AE, but a sign-extended AE would fill the
  // high byte and give 0xFFAE.
  for (size_t i = 2; i + 1 < written.size(); i += 2) {
    back16.push_back(static_cast<char16_t>(static_cast<uint8_t>(written[i]) |
                                           static_cast<uint8_t>(written[i + 1]) << 8));
  }
  std::string back;
  ASSERT_TRUE(Utf16ToUtf8(back16, &back));
  // The whole text is compared, which fixes the order of the sections and the spelling of their
  // keys as well.
  EXPECT_EQ(back,
            "[UpdateConfig]\r\nVersion=2.4\r\n[VelqorNum]\r\nNum=2\r\n[FilesVersion]\r\n"
            "Value1=2.4\r\nValue2=1.0\r\n[FilesValue]\r\nValue1=idrovel\\idrovel3.exe\r\n"
            "Value2=\xE7\x9A\xAE.png\r\n[FilesHash]\r\nValue1=" + std::string(64, 'a') + "\r\n");
}

TEST(PublishRules, ListingErrorsNameFileAndLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[VelqorNum]\nNum=two\n", "old.ini:2: [VelqorNum] Num=two is not a whole number"},
      {"[VelqorNum]\nNum=2\n[FilesValue]\nValue1=a.exe\n", "old.ini: entry 2 has no name"},
      {"[VelqorNum]\nNum=1\n[FilesValue]\nValue1=a.exe\n[FilesHash]\n\nValue1=abc\n",
       "old.ini:7: [FilesHash] Value1 is not 64 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IniText ini;
    std::string error;
    ASSERT_TRUE(ini.Parse(c.text, NoAnsi, &error));
    Listing l;
    std::vector<std::string> errors;
    EXPECT_FALSE(ReadListing(ini, "old.ini", &l, &errors));
    EXPECT_TRUE(Contains(errors, c.message)) << (errors.empty() ? "" : errors[0]);
  }
}

Listing Previous() {
  Listing l;
  l.version = "2.9";
  l.entries.push_back({"ZaZid.exe", "2.9", std::string(64, '1'), 3});
  l.entries.push_back({"logo.gif", "1.5", std::string(64, '2'), 4});
  l.entries.push_back({"gone.dll", "2.0", std::string(64, '3'), 5});
  l.entries.push_back({"config.xml", "2.1", std::string(64, '4'), 6});
  return l;
}

TEST(PublishRelease, OrderKeptChangedBumpedMissingKeptNewAppended) {
  Listing prev = Previous();
  // The files are given in another order than the listing on purpose, as the result must follow
  // the listing and put new names at the end. gone.dll is left out to play the missing file.
  std::vector<SourceFile> files = {
      {"Data\\config.xml", std::string(64, '4')},  // unchanged
      {"new.dll", std::string(64, '9')},
      {"ressrc\\logo.gif", std::string(64, '8')},  // changed
      {"ZaZid.exe", std::string(64, '1')},         // unchanged
  };
  // The digest decides what counts as changed. logo.gif goes from 2s to 8s and takes the release
  // version 3.0, while ZaZid.exe keeps 2.9. The missing entry keeps both its version and its
  // digest, and is not an error.
  Plan plan = PlanRelease(&prev, "old.ini", files, "3.0");
  ASSERT_TRUE(plan.errors.empty()) << plan.errors[0];
  ASSERT_EQ(plan.listing.entries.size(), 5u);
  const struct {
    const char* name;
    const char* version;
    EntryState state;
    char hash;
  } want[] = {
      {"ZaZid.exe", "2.9", EntryState::Unchanged, '1'},
      {"logo.gif", "3.0", EntryState::Changed, '8'},
      {"gone.dll", "2.0", EntryState::Missing, '3'},
      {"config.xml", "2.1", EntryState::Unchanged, '4'},
      {"new.dll", "3.0", EntryState::Added, '9'},
  };
  // plan.entries and plan.listing.entries run in parallel: the same index is the same entry.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(plan.listing.entries[i].name, want[i].name);
    EXPECT_EQ(plan.listing.entries[i].version, want[i].version);
    EXPECT_EQ(plan.entries[i].state, want[i].state);
    EXPECT_EQ(plan.listing.entries[i].hash, std::string(64, want[i].hash));
  }
  EXPECT_EQ(plan.listing.version, "3.0");
  // The caller decides about a missing file; the plan names where the entry came from.
  EXPECT_EQ(plan.entries[2].where, "old.ini:5: entry 3 'gone.dll'");
}

// The release must be greater than the previous suite version as a number: 2.10 is 2.1 and fails
// against 2.9, and an equal 2.9 fails too. The other cases cover files that cannot be placed or
// named, two names that differ only in case, and names the updater keeps for its own state.
TEST(PublishRelease, RefusedReleases) {
  const struct {
    std::string version;
    std::vector<SourceFile> files;
    const char* message;
  } cases[] = {
      {"2.10", {{"ZaZid.exe", std::string(64, '1')}},
       "release version 2.10 is not newer than the previous suite version 2.9"},
      {"2.9", {{"ZaZid.exe", std::string(64, '1')}}, "is not newer than the previous suite"},
      {"3.0.1", {}, "release version '3.0.1' is not a decimal number"},
      {"3.0", {{"Setup.EXE", "x"}}, "'Setup.EXE': the updater cannot place it there"},
      {"3.0", {{"readme.txt", "x"}}, "it would land in Data\\readme.txt"},
      {"3.0", {{"nul.dll", "x"}}, "'nul.dll' is a device name"},
      {"3.0", {{"a.dll.", "x"}}, "ends in a point or blank"},
      {"3.0", {{"A.dll", "x"}, {"a.dll", "y"}}, "are one file on Windows"},
      {"3.0", {{"Data\\updateconfig.ini", "x"}}, "is the updater's own state file"},
      {"3.0", {{"Data\\VersionFile.ini", "x"}}, "is the updater's own state file"},
      {"3.0", {{"Data\\version.ini", "x"}}, "is the updater's own state file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.message);
    Listing prev = Previous();
    Plan plan = PlanRelease(&prev, "old.ini", c.files, c.version);
    EXPECT_TRUE(Contains(plan.errors, c.message)) << (plan.errors.empty() ? "" : plan.errors[0]);
  }
  // A changed file whose own version is ahead of the release: "2.95" after "2.9" passes the
  // suite check, but entry 1 stood at 3.1.
  Listing prev = Previous();
  // Raised above the suite version so that the two checks disagree: 2.95 is greater than 2.9 but
  // less than 3.1. The digest of 7s below marks the file as changed, which brings its own version
  // into play.
  prev.entries[0].version = "3.1";
  Plan plan = PlanRelease(&prev, "old.ini", {{"ZaZid.exe", std::string(64, '7')}}, "2.95");
  EXPECT_TRUE(Contains(plan.errors, "old.ini:3: entry 1 'ZaZid.exe' changed, but release "
                                    "version 2.95 (2.95 as a number) is not newer than its "
                                    "version 3.1"))
      << (plan.errors.empty() ? "" : plan.errors[0]);
}

// The advice offers two versions that are greater as numbers: the older one with a digit 1 added,
// and the next whole number. After 2.9 these are 2.91 and 3.0; after "2", which has no decimals,
// 2.1 and 3.0. The remark about dotted versions belongs to 2.10 after 2.9, where 10 looks later
// than 9, and is absent for 1.5 after 10.05.
TEST(PublishRelease, NotNewerReasonReadsTheVersionsGiven) {
  const struct {
    const char *newer, *older, *reason;
  } cases[] = {
      {"2.10", "2.9", "the updater compares them as decimal numbers, 2.10 = 2.1 and 2.9 = 2.9, "
                      "so 2.10 is older although it reads as a later dotted version; use 2.91 or 3.0"},
      {"2.5", "2.5", "2.5 = 2.5 and 2.5 = 2.5, the same number; use 2.51 or 3.0"},
      {"2.0", "2", "2.0 = 2 and 2 = 2, the same number; use 2.1 or 3.0"},
      {"1.5", "10.05", "1.5 = 1.5 and 10.05 = 10.05; use 10.051 or 11.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.newer) + " after " + c.older);
    EXPECT_NE(NotNewerReason(c.newer, c.older).find(c.reason), std::string::npos)
        << NotNewerReason(c.newer, c.older);
  }
}

TEST(PublishRelease, VerifyAndDiff) {
  Listing before = Previous();
  // Three differences are made to the copy: entry 2 gets a higher version, and entries 5 and 6 are
  // new.
  Listing after = before;
  after.version = "3.0";
  after.entries[1].version = "3.0";
  after.entries.push_back({"new.dll", "3.0", std::string(64, '9'), 0});
  after.entries.push_back({"old.dll", "1.10", "", 0});  // equal to 1.1 as a number
  DiffReport diff = DiffListings(before, after);
  EXPECT_TRUE(diff.newer);
  // Entries with an equal version give no row, so gone.dll and config.xml do not appear. A new
  // entry counts as installed at 0.0, which makes any version above zero a fetch. Versions are
  // shown as written, "1.10" and not 1.1.
  EXPECT_EQ(diff.fetched, 3u);
  const struct {
    int index;
    const char *name, *installed, *latest, *target, *note;
  } fetched[] = {
      {2, "logo.gif", "1.5", "3.0", "ressrc\\", ""},
      {5, "new.dll", "0.0", "3.0", "installation folder", "new entry"},
      {6, "old.dll", "0.0", "1.10", "installation folder", "new entry"},
  };
  ASSERT_EQ(diff.rows.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const DiffRow& r = diff.rows[k];
    EXPECT_EQ(r.index, fetched[k].index);
    EXPECT_EQ(r.name, fetched[k].name);
    EXPECT_EQ(r.installed, fetched[k].installed);
    EXPECT_EQ(r.latest, fetched[k].latest);
    EXPECT_EQ(r.target, fetched[k].target);
    EXPECT_EQ(r.note, fetched[k].note);
    EXPECT_FALSE(r.stop);
  }
  // A version that is no number ends the updater's run: nothing after it is reached.
  after.entries[0].version = "3.x";
  diff = DiffListings(before, after);
  // The single row is the stop at entry 1. Entries 2, 5 and 6 still differ, but they come after it
  // and are no longer counted as fetched.
  ASSERT_EQ(diff.rows.size(), 1u);
  EXPECT_TRUE(diff.rows[0].stop);
  EXPECT_EQ(diff.rows[0].index, 1);
  EXPECT_EQ(diff.fetched, 0u);

  // The server holds entry 1 with a wrong digest, lacks entry 3, entry 4 is well.
  auto lookup = [](const std::string& path, std::string* hash) {
    if (path == "ZaZid.exet") return *hash = std::string(64, 'f'), true;
    if (path == "logo.gift") return *hash = std::string(64, '2'), true;
    if (path == "config.xmlt") return *hash = std::string(64, '4'), true;
    return false;
  };
  std::vector<VerifyLine> lines = VerifyRelease(before, "v.ini", lookup);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].good);
  EXPECT_FALSE(lines[1].good);
  // "ffff" is just the start of the digest the lookup returned, so the check holds however many
  // digits the message prints.
  EXPECT_NE(lines[1].text.find("v.ini:3: entry 1 'ZaZid.exe': ZaZid.exet has digest ffff"),
            std::string::npos) << lines[1].text;
  EXPECT_TRUE(lines[2].good) << lines[2].text;
  EXPECT_FALSE(lines[3].good);
  EXPECT_NE(lines[3].text.find("gone.dllt is not in the release folder"), std::string::npos);
  EXPECT_TRUE(lines[4].good);
  EXPECT_EQ(lines[4].status, "ok");

  // With the flat layout a subfolder entry is looked up under both of its server names.
  Listing sub;
  sub.version = "1.0";
  sub.entries.push_back({"idrovel\\idrovel3.exe", "1.0", std::string(64, '5'), 7});
  // folders and flatFile say which copies the folder holds, and flat says whether the second one
  // is required. The last case lacks the flat copy and is still good because nobody asked for it.
  // In the third, the flat copy does not make up for the absent one under idrovel/.
  const struct {
    bool folders, flatFile, flat;
    const char* problem;  // empty: good
  } layouts[] = {
      {true, true, true, ""},
      {true, false, true, "idrovel\\idrovel3.exet (the copy for servers without the '\\' rewrite) "
                          "is not in the release folder"},
      {false, true, true, "idrovel/idrovel3.exet is not in the release folder"},
      {true, false, false, ""},
  };
  for (const auto& c : layouts) {
    SCOPED_TRACE(std::string(c.folders ? "folders " : "") + (c.flatFile ? "flat " : "") +
                 (c.flat ? "checked" : "unchecked"));
    // Answers to '/' and '\' as two different names, so each copy can be taken away separately.
    auto served = [&](const std::string& path, std::string* hash) {
      if (path == "idrovel/idrovel3.exet" && c.folders) return *hash = std::string(64, '5'), true;
      if (path == "idrovel\\idrovel3.exet" && c.flatFile) return *hash = std::string(64, '5'), true;
      return false;
    };
    std::vector<VerifyLine> v = VerifyRelease(sub, "s.ini", served, c.flat);
    // Both server names of an entry share one line, so the count stays at two even when both are
    // looked up.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].good, *c.problem == 0) << v[1].text;
    if (*c.problem) {
      EXPECT_NE(v[1].text.find("s.ini:7: entry 1 'idrovel\\idrovel3.exe': " + std::string(c.problem)),
                std::string::npos) << v[1].text;
    }
  }
}

}  // namespace
