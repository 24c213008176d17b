// The Linux program's keys and signed releases: keygen's two files (the secret one owner
// only, never overwritten), a release sealed as an independent checker (Python's
// cryptography) reads it, verify --key against the right key, another key and a changed
// byte, and the serial, expiry and key refusals with nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "NativeSupport.h"

namespace {

namespace fs = std::filesystem;

// The arguments reach the shell unquoted, so a path among them must hold no blank or shell
// character.
int Publish(const std::string& args, std::string* out) {
  return nativetest::RunCommand(std::string(PUBLISH_EXE) + " " + args, out);
}

// Built from an iterator pair, so the NUL bytes of a UTF-16 listing stay in the string and its
// size is the file's size.
std::string Text(const std::string& path) {
  std::vector<uint8_t> bytes;
  nativetest::ReadBytes(path, &bytes);
  return std::string(bytes.begin(), bytes.end());
}

// [Release] and [FilesSize] as the independent checker read them, or its complaint.
std::string Checked(const std::string& listing, const std::string& pub) {
  std::string out;
  // The exit status is dropped because a failed check is recognised by its text: one test looks
  // for "does not verify" in what comes back.
  nativetest::RunCommand("python3 " CHECK_SEAL_PY " '" + listing + "' '" + pub + "'", &out);
  return out;
}

// Every test starts from its own folder with a two-file suite and two complete key pairs. "k"
// signs; "other" is just as well formed, so a refusal of it can only come from the key not being
// the one that sealed the listing.
class Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("suite/ZaZid.exe", "manager v1");
    Put("suite/Data/skin.xml", "<skin/>");
    std::string out;
    ASSERT_EQ(Publish("keygen --out " + At("k"), &out), 0) << out;
    ASSERT_EQ(Publish("keygen --out " + At("other"), &out), 0) << out;
  }
  std::string At(const std::string& rel) const { return dir_ / rel; }
  // ASSERT_TRUE leaves only this helper, not the calling test; the test is marked failed and runs
  // on.
  void Put(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    ASSERT_TRUE(nativetest::WriteText(At(rel), text));
  }
  // The extra arguments must bring --version themselves, since the command line built here names
  // only the two folders.
  int Build(const std::string& out, const std::string& extra, std::string* output) {
    return Publish("build --from " + At("suite") + " --out " + At(out) + " " + extra, output);
  }
  // The folder in rel serves twice, as the place of the listing and as the server folder whose
  // files are checked against it.
  int Verify(const std::string& rel, const std::string& key, std::string* output) {
    return Publish("verify --listing " + At(rel + "/VersionFile.ini") + " --server " + At(rel) +
                       " --key " + At(key), output);
  }
  nativetest::TempFolder dir_;
};

TEST_F(Signing, KeygenWritesAnOwnerOnlySecretAndNeverOverwrites) {
  std::string out;
  // Even under an open umask the secret file is readable by its owner alone.
  ASSERT_EQ(nativetest::RunCommand("umask 000 && " + std::string(PUBLISH_EXE) + " keygen --out " +
                                       At("open"), &out), 0) << out;
  // The umask is set inside the child shell, so it reaches the program but not the test process or
  // later commands.
  struct stat st {};
  ASSERT_EQ(::stat(At("open.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = Text(At("open.key")), pub = Text(At("open.pub"));
  EXPECT_NE(secret.find("\nPrivateKey="), std::string::npos);
  EXPECT_EQ(pub.find("PrivateKey"), std::string::npos) << pub;
  // Everything from "KeyId=" to the end of the public file must occur as one run in the secret
  // file, so the order of those lines counts as well as their values.
  EXPECT_NE(secret.find(pub.substr(pub.find("KeyId="))), std::string::npos)
      << "the secret file carries the same id and public key";

  EXPECT_EQ(Publish("keygen --out " + At("open"), &out), 1);
  EXPECT_NE(out.find("exists already"), std::string::npos) << out;
  EXPECT_EQ(Text(At("open.key")), secret);
}

TEST_F(Signing, ASignedReleaseReadsAsTheIndependentCheckerReadsIt) {
  std::string out;
  // The clock is read before the build, whose default expiry lies 30 days on: 30 * 86400 = 2592000
  // seconds, in UTC. The comparison stops at the minute because the build reads its own clock a
  // little later.
  const time_t before = std::time(nullptr);
  ASSERT_EQ(Build("r1", "--version 2.4 --sign " + At("k.key"), &out), 0) << out;
  char expires[32];
  const time_t in30 = before + 30 * 86400;
  std::strftime(expires, sizeof expires, "%Y-%m-%dT%H:%M", std::gmtime(&in30));
  // The text before the expiry is compared whole, which also fixes the first serial at 1 when none
  // is given; the expiry depends on the clock and is looked up separately.
  const std::string checked = Checked(At("r1/VersionFile.ini"), At("k.pub"));
  // Entry 1 is Data/skin.xml (7 bytes), entry 2 ZaZid.exe (10 bytes), in name order.
  EXPECT_EQ(checked.substr(0, checked.find("Release/Expires=")),
            "FilesSize/Value1=7\nFilesSize/Value2=10\nRelease/Product=Lumetra\nRelease/Serial=1\n")
      << checked;
  EXPECT_NE(checked.find("Release/Expires=" + std::string(expires)), std::string::npos) << checked;

  ASSERT_EQ(Verify("r1", "k.pub", &out), 0) << out;
  EXPECT_NE(out.find("Lumetra serial 1"), std::string::npos) << out;
  // Without --key the files are still verified and the exit status stays 0, but the output must
  // say that the seal was not checked.
  ASSERT_EQ(Publish("verify --listing " + At("r1/VersionFile.ini") + " --server " + At("r1"), &out), 0);
  EXPECT_NE(out.find(": not checked (give --key KEY.pub)"), std::string::npos) << out;
  EXPECT_EQ(Verify("r1", "other.pub", &out), 1);
  EXPECT_NE(out.find("not trusted"), std::string::npos) << out;
  EXPECT_EQ(Publish("verify --listing " + At("r1/VersionFile.ini") + " --server " + At("r1") +
                        " --key " + At("k.pub") + " --product Ostrum", &out), 1);
  EXPECT_NE(out.find("for product 'Lumetra', not 'Ostrum'"), std::string::npos) << out;

  std::string listing = Text(At("r1/VersionFile.ini"));
  // The five bytes are "2.4" in UTF-16LE without its last zero byte. The length is given because
  // of the NULs inside, and \000 takes three octal digits, which leaves the 4 a character of its
  // own. find lands on the '2', and 0x32 ^ 1 = 0x33 is '3'.
  listing[listing.find(std::string("2\0.\0004", 5))] ^= 1;  // Version=2.4 becomes 3.4
  ASSERT_TRUE(nativetest::WriteText(At("r1/VersionFile.ini"), listing));
  EXPECT_EQ(Verify("r1", "k.pub", &out), 1);
  EXPECT_NE(out.find("does not match"), std::string::npos) << out;
  EXPECT_NE(Checked(At("r1/VersionFile.ini"), At("k.pub")).find("does not verify"), std::string::npos);
}

TEST_F(Signing, SerialsOnlyGrowAndRefusalsWriteNothing) {
  std::string out;
  ASSERT_EQ(Build("r1", "--version 2.4 --sign " + At("k.key") + " --serial 7", &out), 0) << out;
  Put("suite/ZaZid.exe", "manager v2");
  // This ends in "--sign " so that each use appends its key file first and further options after
  // it.
  const std::string next = "--version 2.5 --previous " + At("r1/VersionFile.ini") + " --sign ";
  // Status 2 marks a command line that is wrong by itself, such as --expires without --sign;
  // status 1 marks a refusal that depends on a file or the clock.
  const struct {
    const char* refusal;
    std::string args;
    int status;
    const char* says;
  } rows[] = {
      {"serial equal to the previous", next + At("k.key") + " --serial 7", 1, "not above the previous listing's 7"},
      {"serial below", next + At("k.key") + " --serial 3", 1, "serial 3 is not above"},
      {"expiry past", next + At("k.key") + " --expires 2020-01-01T00:00:00Z", 1, "lies in the past"},
      {"zero days", next + At("k.key") + " --expires 0", 2, "1 to 3650 days"},
      {"expiry without --sign", "--version 2.5 --expires 3", 2, "--expires needs --sign"},
      {"a public key to sign with", next + At("k.pub"), 1, "no PrivateKey"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refusal);
    EXPECT_EQ(Build("r2", row.args, &out), row.status) << out;
    EXPECT_NE(out.find(row.says), std::string::npos) << out;
    // The check also keeps r2 free for the rows that follow and for the successful build at the
    // end, because a build refuses an output folder that is not empty.
    EXPECT_FALSE(fs::exists(At("r2"))) << "a refused release writes nothing";
  }
  // Halves of two keys in one file would sign listings that no client takes.
  const std::string k = Text(At("k.key")), other = Text(At("other.key"));
  // Cuts out "Name=value" without its line end, so a key file can be put together from lines of
  // different files.
  const auto line = [](const std::string& t, const std::string& name) {
    const size_t b = t.find(name + "=");
    return t.substr(b, t.find('\n', b) - b);
  };
  // Each half is valid alone; only deriving the public key from the private one, or an equal
  // check, shows that they do not match.
  ASSERT_TRUE(nativetest::WriteText(At("mixed.key"), line(other, "PublicKey") + "\n" + line(k, "PrivateKey") + "\n"));
  EXPECT_EQ(Build("r2", next + At("mixed.key"), &out), 1);
  EXPECT_NE(out.find("does not belong to its PrivateKey"), std::string::npos) << out;

  // By default the next serial is the previous one's + 1.
  ASSERT_EQ(Build("r2", next + At("k.key") + " --expires 3", &out), 0) << out;
  // The listing in r1 carries serial 7, so the build without --serial must arrive at 7 + 1 = 8.
  EXPECT_NE(Checked(At("r2/VersionFile.ini"), At("k.pub")).find("Release/Serial=8\n"), std::string::npos);
}

// A signed listing needs a size for each entry. With the file gone the size can come only from the
// previous listing, so the unsigned r1 leads to a refusal and the signed s1 to a release.
TEST_F(Signing, AnEntryWhoseFileIsGoneKeepsItsSignedSize) {
  std::string out;
  ASSERT_EQ(Build("r1", "--version 2.4", &out), 0) << out;  // unsigned: no sizes in it
  fs::remove(At("suite/Data/skin.xml"));
  EXPECT_EQ(Build("r2", "--version 2.5 --allow-missing --previous " + At("r1/VersionFile.ini") +
                            " --sign " + At("k.key"), &out), 1);
  EXPECT_NE(out.find("entry 1 'skin.xml' has no file in the suite folder and the previous listing "
                     "names no size"), std::string::npos) << out;

  Put("suite/Data/skin.xml", "<skin/>");
  ASSERT_EQ(Build("s1", "--version 2.4 --sign " + At("k.key"), &out), 0) << out;
  fs::remove(At("suite/Data/skin.xml"));
  ASSERT_EQ(Build("s2", "--version 2.5 --allow-missing --previous " + At("s1/VersionFile.ini") +
                            " --sign " + At("k.key"), &out), 0) << out;
  const std::string checked = Checked(At("s2/VersionFile.ini"), At("k.pub"));
  // The 7 for skin.xml is taken over from s1, as the file no longer exists when s2 is built;
  // ZaZid.exe is still there with its 10 bytes.
  EXPECT_NE(checked.find("FilesSize/Value1=7\nFilesSize/Value2=10\n"), std::string::npos) << checked;
}

}  // namespace
