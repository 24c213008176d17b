// publish: makes a release folder from a folder of suite files (the files named with their
// trailing "t", and the listing VersionFile.ini with per-file digests), checks a published
// one, and shows what clients will fetch.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "Listing.h"
#include "Sha256.h"
#include "Signing.h"
#include "ToolEntry.h"

namespace fs = std::filesystem;
using namespace publish;

namespace {

const char kUsage[] =
    "usage:\n"
    "  publish build --from DIR [--previous OLD_VersionFile.ini] --version V --out SERVERDIR\n"
    "      DIR mirrors the installation folder (programs at its top, pictures under\n"
    "      ressrc\\, data under Data\\). Writes SERVERDIR/<name>t for every file and\n"
    "      SERVERDIR/VersionFile.ini (UTF-16 LE); SERVERDIR must be new or empty.\n"
    "      --sign KEY signs the listing with KEY.key from keygen: --expires DAYS or\n"
    "      YYYY-MM-DDTHH:MM:SSZ (default 30 days), --serial N (default the previous\n"
    "      listing's + 1, and never lower), --product NAME (default Lumetra).\n"
    "  publish verify --listing VersionFile.ini --server SERVERDIR [--key KEY.pub [--product NAME]]\n"
    "  publish keygen --out KEYBASE   (KEYBASE.key, owner only, and KEYBASE.pub)\n"
    "  publish diff OLD_VersionFile.ini NEW_VersionFile.ini\n"
    "exit status: 0 done, 1 refused or failed (with a message), 2 command line not understood\n";

struct Failure {
  std::string message;
};
struct UsageError {
  std::string message;
};

std::string Show(const fs::path& p) { return "'" + p.u8string() + "'"; }

std::string ReadWhole(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) throw Failure{Show(path) + " does not exist"};
  if (fs::is_directory(st)) throw Failure{Show(path) + " is a folder, not a file"};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{Show(path) + " cannot be opened"};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure{Show(path) + " cannot be read"};
  return bytes;
}

bool HashFile(const fs::path& path, std::string* hex) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Sha256 h;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.Update(buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return false;
  *hex = h.FinalHex();
  return true;
}

bool DecodeAnsi(const std::string& bytes, std::string* utf8) {
#ifdef _WIN32
  if (bytes.empty()) return utf8->clear(), true;
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()), utf8);
#else
  // The suite's machines use the Chinese ANSI code page.
  iconv_t cd = iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = bytes, out(bytes.size() * 4 + 4, '\0');
  char* ip = &in[0];
  char* op = &out[0];
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  out.resize(out.size() - ol);
  *utf8 = out;
  return true;
#endif
}

Listing LoadListing(const fs::path& path, std::string* encoding = nullptr) {
  std::string bytes = ReadWhole(path);
  IniText ini;
  std::string error;
  if (!ini.Parse(bytes, DecodeAnsi, &error)) throw Failure{Show(path) + ": " + error};
  Listing listing;
  std::vector<std::string> errors;
  if (!ReadListing(ini, path.u8string(), &listing, &errors)) {
    std::string all;
    for (size_t i = 0; i < errors.size(); ++i) all += (i ? "\npublish: " : "") + errors[i];
    throw Failure{all};
  }
  if (encoding) *encoding = ini.Encoding();
  return listing;
}

// Options of the form --name VALUE; the positional rest.
std::map<std::string, std::string> Options(const std::vector<std::string>& args,
                                           const std::vector<std::string>& known,
                                           std::vector<std::string>* positional) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (std::find(known.begin(), known.end(), a) == known.end()) {
        throw UsageError{"unknown option '" + a + "'"};
      }
      if (i + 1 == args.size()) throw UsageError{a + " needs a value"};
      if (out.count(a)) throw UsageError{a + " given twice"};
      out[a] = args[++i];
    } else if (positional) {
      positional->push_back(a);
    } else {
      throw UsageError{"unexpected '" + a + "'"};
    }
  }
  return out;
}

std::string Need(const std::map<std::string, std::string>& o, const std::string& name,
                 const std::string& command) {
  auto it = o.find(name);
  if (it == o.end()) throw UsageError{command + " needs " + name};
  return it->second;
}

const char* StateWord(EntryState s) {
  switch (s) {
    case EntryState::Unchanged: return "same";
    case EntryState::Changed: return "changed";
    case EntryState::Added: return "new";
    case EntryState::Missing: return "MISSING";
  }
  return "";
}

std::vector<VerifyLine> VerifyFolder(const Listing& listing, const std::string& file,
                                     const fs::path& server) {
  return VerifyRelease(listing, file, [&](const std::string& serverPath, std::string* hash) {
    fs::path p = server / fs::u8path(serverPath);
    std::error_code ec;
    return fs::is_regular_file(p, ec) && HashFile(p, hash);
  });
}

// ---- signed listings (Signing.h) ----------------------------------------------------------

const char kDefaultProduct[] = "Lumetra";

std::string ProductOption(const std::map<std::string, std::string>& o) {
  auto it = o.find("--product");
  const std::string product = it == o.end() ? kDefaultProduct : it->second;
  bool good = !product.empty();
  for (char c : product) {
    good = good && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-');
  }
  if (!good) throw UsageError{"--product takes letters, digits, '.', '_' and '-'"};
  return product;
}

struct SignRequest {
  bool sign = false;
  KeyPair key;
  SignedTerms terms;
};

// What --sign asks of a build, settled before anything is written.
SignRequest SigningFor(const std::map<std::string, std::string>& o, const std::string& previousFile,
                       const Plan& plan, const std::vector<fs::path>& sources) {
  SignRequest r;
  if (!o.count("--sign")) {
    for (const char* companion : {"--expires", "--serial", "--product"}) {
      if (o.count(companion)) throw UsageError{std::string(companion) + " needs --sign"};
    }
    return r;
  }
  std::string why;
  const std::string keyFile = o.at("--sign");
  if (!ParsePrivateKeyText(ReadWhole(fs::u8path(keyFile)), &r.key, &why)) {
    throw Failure{Show(fs::u8path(keyFile)) + ": " + why};
  }
  r.terms.product = ProductOption(o);

  const int64_t now = std::time(nullptr);
  const std::string expires = o.count("--expires") ? o.at("--expires") : "30";
  uint64_t days = 0;
  if (velqor::ParseSerial(expires, &days)) {
    if (days < 1 || days > 3650) throw UsageError{"--expires takes 1 to 3650 days"};
    r.terms.expires = now + static_cast<int64_t>(days) * 86400;
  } else if (!velqor::ParseUtcTime(expires, &r.terms.expires)) {
    throw UsageError{"--expires takes days or a time YYYY-MM-DDTHH:MM:SSZ"};
  } else if (r.terms.expires <= now) {
    throw Failure{"--expires " + expires + " lies in the past: clients would refuse the listing"};
  }

  IniText previous;
  uint64_t previousSerial = 0;
  if (!previousFile.empty()) {
    // Read already by the plan; here for its serial and the sizes of missing files.
    previous.Parse(ReadWhole(fs::u8path(previousFile)), DecodeAnsi, &why);
    if (!ListingSerial(previous, &previousSerial, &why)) throw Failure{previousFile + ": " + why};
  }
  r.terms.serial = previousSerial + 1;
  if (o.count("--serial") && !velqor::ParseSerial(o.at("--serial"), &r.terms.serial)) {
    throw UsageError{"--serial takes a whole number (at most 18 digits)"};
  }
  if (r.terms.serial <= previousSerial) {
    throw Failure{"serial " + std::to_string(r.terms.serial) + " is not above the previous listing's " +
                  std::to_string(previousSerial) + ": clients that took it would refuse this one"};
  }

  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const PlannedEntry& p = plan.entries[i];
    uint64_t size = 0;
    std::error_code ec;
    if (p.source >= 0) {
      size = fs::file_size(sources[p.source], ec);
      if (ec) throw Failure{Show(sources[p.source]) + " cannot be read"};
    } else {
      const IniValue* v = previous.Find("FilesSize", "Value" + std::to_string(i + 1));
      if (!v || !velqor::ParseSerial(v->value, &size)) {
        throw Failure{"entry " + std::to_string(i + 1) + " '" + p.entry.name +
                      "' has no file in the suite folder and the previous listing names no "
                      "size for it: a signed listing needs every entry's size"};
      }
    }
    r.terms.sizes.push_back(size);
  }
  r.sign = true;
  return r;
}

// The seal of a listing checked against one key, as the updater checks it; "" when good.
std::string SealProblem(const std::string& bytes, const velqor::PublicKey& point,
                        const std::string& product, velqor::ReleaseTerms* terms) {
  velqor::ListingCheck check;
  check.keys.push_back({point, KeyId(point)});
  check.product = product;
  check.now = std::time(nullptr);
  check.verify = [](const velqor::TrustedKey& key, const void* data, size_t size,
                    const velqor::Signature& signature) {
    velqor::Digest digest;
    Sha256 h;
    h.Update(data, size);
    h.Final(digest.data());
    return VerifyDigest(key.point, digest, signature);
  };
  std::string why;
  return velqor::CheckSignedListing(bytes, check, terms, &why) ? "" : why;
}

int Keygen(const std::vector<std::string>& args) {
  auto o = Options(args, {"--out"}, nullptr);
  const std::string base = Need(o, "--out", "keygen");
  const fs::path secret = fs::u8path(base + ".key"), open = fs::u8path(base + ".pub");
  std::error_code ec;
  for (const fs::path& p : {secret, open}) {
    if (fs::exists(p, ec)) throw Failure{Show(p) + " exists already; a key is never overwritten"};
  }
  KeyPair key;
  std::string why;
  if (!GenerateKeyPair(&key, &why)) throw Failure{why};
  if (!WriteSecretFile(secret, PrivateKeyText(key), &why)) throw Failure{Show(secret) + " " + why};
  std::ofstream f(open, std::ios::binary);
  f << PublicKeyText(key.point);
  f.close();
  if (!f) throw Failure{Show(open) + " cannot be written"};
  std::cout << "key " << KeyId(key.point) << "\n  secret: " << secret.u8string()
            << " (owner only; keep it offline)\n  public: " << open.u8string()
            << " (for -DVELQOR_TRUSTED_KEYS=...)\n";
  return 0;
}

int Build(const std::vector<std::string>& args) {
  auto o = Options(args, {"--from", "--previous", "--version", "--out", "--sign", "--expires",
                          "--serial", "--product"}, nullptr);
  const fs::path from = fs::u8path(Need(o, "--from", "build"));
  const std::string version = Need(o, "--version", "build");
  const fs::path out = fs::u8path(Need(o, "--out", "build"));

  Listing previous;
  bool havePrevious = o.count("--previous") != 0;
  std::string previousFile;
  if (havePrevious) {
    previousFile = o["--previous"];
    std::string encoding;
    previous = LoadListing(fs::u8path(previousFile), &encoding);
    std::cout << previousFile << ": " << previous.entries.size() << " entries, version "
              << previous.version << ", read as " << encoding << "\n";
  }

  std::error_code ec;
  if (!fs::is_directory(from, ec)) throw Failure{Show(from) + " is not a folder"};
  {
    // A release folder inside the suite folder would be published with the next release.
    const fs::path f = fs::weakly_canonical(from, ec), o = fs::weakly_canonical(out, ec);
    auto rest = std::mismatch(f.begin(), f.end(), o.begin(), o.end());
    if (!ec && rest.first == f.end()) {
      throw Failure{Show(out) + " lies inside the suite folder " + Show(from)};
    }
  }
  std::vector<SourceFile> files;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    fs::path rel = fs::relative(it->path(), from, ec);
    std::string relText;
    for (const fs::path& part : rel) {
      std::string p = part.u8string();
      if (p.find('\\') != std::string::npos) {
        throw Failure{Show(it->path()) + ": a '\\' inside a file name would read as a folder"};
      }
      relText += (relText.empty() ? "" : "\\") + p;
    }
    if (!it->is_regular_file(ec)) throw Failure{Show(it->path()) + " is not a regular file"};
    SourceFile f;
    f.relPath = relText;
    if (!HashFile(it->path(), &f.hash)) throw Failure{Show(it->path()) + " cannot be read"};
    files.push_back(f);
    paths.push_back(it->path());
  }
  if (ec) throw Failure{Show(from) + ": " + ec.message()};
  // New entries are appended in name order, so that a rerun gives the same listing.
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return files[a].relPath < files[b].relPath; });
  std::vector<SourceFile> sortedFiles;
  std::vector<fs::path> sortedPaths;
  for (size_t i : order) {
    sortedFiles.push_back(files[i]);
    sortedPaths.push_back(paths[i]);
  }

  Plan plan = PlanRelease(havePrevious ? &previous : nullptr, previousFile, sortedFiles, version);
  for (const std::string& w : plan.warnings) std::cerr << "publish: warning: " << w << "\n";
  if (!plan.errors.empty()) {
    for (const std::string& e : plan.errors) std::cerr << "publish: " << e << "\n";
    throw Failure{"release refused, nothing written"};
  }
  if (plan.entries.empty()) throw Failure{Show(from) + " holds no files"};
  const SignRequest signing = SigningFor(o, previousFile, plan, sortedPaths);

  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec)) throw Failure{Show(out) + " exists and is not a folder"};
    if (!fs::is_empty(out, ec)) {
      throw Failure{Show(out) + " is not empty; a release folder is written fresh"};
    }
  }
  fs::create_directories(out, ec);
  if (ec) throw Failure{Show(out) + " cannot be created: " + ec.message()};

  std::printf("%5s  %-8s %-8s %-20s %s\n", "entry", "version", "", "target folder", "name");
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const PlannedEntry& p = plan.entries[i];
    std::printf("%5zu  %-8s %-8s %-20s %s\n", i + 1, p.entry.version.c_str(),
                StateWord(p.state), TargetLabel(PlacementOf(p.entry.name)),
                p.entry.name.c_str());
    if (p.source < 0) continue;
    fs::path target = out / fs::u8path(ServerPath(p.entry.name));
    fs::create_directories(target.parent_path(), ec);
    if (ec || !fs::copy_file(sortedPaths[p.source], target, ec) || ec) {
      throw Failure{Show(target) + " cannot be written" + (ec ? ": " + ec.message() : "")};
    }
  }
  const fs::path listingPath = out / "VersionFile.ini";
  {
    std::string bytes = WriteListing(plan.listing);
    std::string why;
    if (signing.sign && !SignListing(bytes, signing.terms, signing.key, &bytes, &why)) {
      throw Failure{why};
    }
    std::ofstream f(listingPath, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) throw Failure{Show(listingPath) + " cannot be written"};
  }
  // What reached the disk must read back as what was meant.
  Listing back = LoadListing(listingPath);
  bool good = back.version == plan.listing.version &&
              back.entries.size() == plan.listing.entries.size();
  for (size_t i = 0; good && i < back.entries.size(); ++i) {
    good = back.entries[i].name == plan.listing.entries[i].name &&
           back.entries[i].version == plan.listing.entries[i].version &&
           back.entries[i].hash == plan.listing.entries[i].hash;
  }
  if (!good) throw Failure{Show(listingPath) + " did not read back as written"};
  velqor::ReleaseTerms terms;
  if (signing.sign) {
    const std::string problem = SealProblem(ReadWhole(listingPath), signing.key.point,
                                            signing.terms.product, &terms);
    if (!problem.empty()) throw Failure{Show(listingPath) + ": written seal fails its check: " + problem};
    std::cout << "signed by key " << KeyId(signing.key.point) << ": " << terms.product << " serial "
              << terms.serial << ", expires " << velqor::FormatUtcTime(terms.expires) << "\n";
  }
  for (const VerifyLine& l : VerifyFolder(back, listingPath.u8string(), out)) {
    if (!l.good && plan.entries[l.index - 1].state != EntryState::Missing) {
      throw Failure{"written release fails its check: " + l.text};
    }
  }
  size_t fetched = 0;
  for (const PlannedEntry& p : plan.entries) {
    fetched += p.state == EntryState::Changed || p.state == EntryState::Added;
  }
  std::cout << listingPath.u8string() << ": version " << version << ", "
            << plan.entries.size() << " entries, " << fetched << " changed or new\n";
  return 0;
}

int Verify(const std::vector<std::string>& args) {
  auto o = Options(args, {"--listing", "--server", "--key", "--product"}, nullptr);
  const std::string file = Need(o, "--listing", "verify");
  const fs::path server = fs::u8path(Need(o, "--server", "verify"));
  std::error_code ec;
  if (!fs::is_directory(server, ec)) throw Failure{Show(server) + " is not a folder"};
  if (o.count("--product") && !o.count("--key")) throw UsageError{"--product needs --key"};
  Listing listing = LoadListing(fs::u8path(file));
  int bad = 0;
  if (o.count("--key")) {
    velqor::PublicKey point;
    std::string why;
    if (!ParsePublicKeyText(ReadWhole(fs::u8path(o["--key"])), &point, &why)) {
      throw Failure{Show(fs::u8path(o["--key"])) + ": " + why};
    }
    velqor::ReleaseTerms terms;
    const std::string problem = SealProblem(ReadWhole(fs::u8path(file)), point, ProductOption(o), &terms);
    if (!problem.empty()) {
      std::cerr << "publish: " << file << ": " << problem << "\n";
      ++bad;
    } else {
      std::cout << "signed by key " << KeyId(point) << ": " << terms.product << " serial "
                << terms.serial << ", expires " << velqor::FormatUtcTime(terms.expires) << "\n";
      for (size_t i = 0; i < listing.entries.size(); ++i) {
        const fs::path p = server / fs::u8path(ServerPath(listing.entries[i].name));
        const uint64_t size = fs::file_size(p, ec);
        if (!ec && size != terms.sizes[i]) {
          std::cerr << "publish: " << file << ": entry " << i + 1 << " " << ServerPath(listing.entries[i].name)
                    << " holds " << size << " bytes, the listing signed " << terms.sizes[i] << "\n";
          ++bad;
        }
      }
    }
  } else {
    velqor::ListingSeal seal;
    std::string why;
    if (velqor::FindSeal(ReadWhole(fs::u8path(file)), &seal, &why)) {
      std::cout << "sealed by key " << seal.keyId << ": not checked (give --key KEY.pub)\n";
    }
  }
  for (const VerifyLine& l : VerifyFolder(listing, file, server)) {
    if (l.good) {
      std::cout << l.text << "\n";
    } else {
      std::cerr << "publish: " << l.text << "\n";
      ++bad;
    }
  }
  if (bad) throw Failure{file + ": " + std::to_string(bad) + " problem" + (bad == 1 ? "" : "s")};
  std::cout << file << ": good, " << listing.entries.size() << " entries\n";
  return 0;
}

int Diff(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  Options(args, {}, &positional);
  if (positional.size() != 2) throw UsageError{"diff needs an old and a new listing"};
  Listing before = LoadListing(fs::u8path(positional[0]));
  Listing after = LoadListing(fs::u8path(positional[1]));
  for (const std::string& line : DiffListings(before, after)) std::cout << line << "\n";
  return 0;
}

}  // namespace

int ToolRun(const std::vector<std::string>& args) {
  try {
    for (const std::string& a : args) {
      if (a == "--help" || a == "-h") {
        std::cout << kUsage;
        return 0;
      }
    }
    if (args.empty()) throw UsageError{""};
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "build") return Build(rest);
    if (args[0] == "verify") return Verify(rest);
    if (args[0] == "diff") return Diff(rest);
    if (args[0] == "keygen") return Keygen(rest);
    if (args[0] == "help") {
      std::cout << kUsage;
      return 0;
    }
    throw UsageError{"unknown command '" + args[0] + "'"};
  } catch (const UsageError& e) {
    if (!e.message.empty()) std::cerr << "publish: " << e.message << "\n";
    std::cerr << kUsage;
    return 2;
  } catch (const Failure& e) {
    std::cerr << "publish: " << e.message << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "publish: " << e.what() << "\n";
    return 1;
  }
}
