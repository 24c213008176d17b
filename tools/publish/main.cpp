// publish: makes a release folder from a folder of suite files (the files named with their
// trailing "t", and the listing VersionFile.ini with per-file digests), checks a published
// one, and shows what clients will fetch.
#include <algorithm>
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
#include "Patches.h"
#ifdef PUBLISH_DIFFER
#include "ReleasePatches.h"
#endif
#include "Sha256.h"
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
    "      --patch-from OLD_SERVERDIR (repeatable, Linux program): patches from the files\n"
    "      of that earlier release folder, listed beside the entries.\n"
    "  publish verify --listing VersionFile.ini --server SERVERDIR\n"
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
  std::vector<VerifyLine> lines =
      VerifyRelease(listing, file, [&](const std::string& serverPath, std::string* hash) {
        fs::path p = server / fs::u8path(serverPath);
        std::error_code ec;
        return fs::is_regular_file(p, ec) && HashFile(p, hash);
      });
  for (VerifyLine& l : VerifyPatches(listing, file, [&](const std::string& serverPath,
                                                        std::string* hash, uint64_t* size) {
         fs::path p = server / fs::u8path(serverPath);
         std::error_code ec;
         if (!fs::is_regular_file(p, ec) || !HashFile(p, hash)) return false;
         *size = fs::file_size(p, ec);
         return !ec;
       })) {
    lines.push_back(l);
  }
  return lines;
}

// Takes every "--patch-from DIR" out of args: the one option that may be repeated.
std::vector<fs::path> TakePatchFrom(std::vector<std::string>* args) {
  std::vector<fs::path> dirs;
  for (size_t i = 0; i < args->size();) {
    if ((*args)[i] != "--patch-from") {
      ++i;
      continue;
    }
    if (i + 1 == args->size()) throw UsageError{"--patch-from needs a value"};
    dirs.push_back(fs::u8path((*args)[i + 1]));
    args->erase(args->begin() + static_cast<std::ptrdiff_t>(i),
                args->begin() + static_cast<std::ptrdiff_t>(i + 2));
  }
  return dirs;
}

int Build(std::vector<std::string> args) {
  const std::vector<fs::path> patchFrom = TakePatchFrom(&args);
#ifndef PUBLISH_DIFFER
  if (!patchFrom.empty()) {
    throw UsageError{"--patch-from: patches are made by the Linux program (build-native/bin/publish)"};
  }
#endif
  auto o = Options(args, {"--from", "--previous", "--version", "--out"}, nullptr);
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
  // Patches of the previous listing rebuild the previous files: never carried over.
  for (Entry& e : plan.listing.entries) {
    e.patches.clear();
    e.size = 0;
  }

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
#ifdef PUBLISH_DIFFER
  if (!patchFrom.empty()) {
    std::vector<fs::path> sources(plan.entries.size());
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      if (plan.entries[i].source >= 0) sources[i] = sortedPaths[plan.entries[i].source];
    }
    std::vector<std::string> lines;
    std::string error;
    bool made = AddReleasePatches(patchFrom, [](const fs::path& f) { return LoadListing(f); },
                                  sources, out, &plan.listing, &lines, &error);
    for (const std::string& l : lines) {
      (l.compare(0, 8, "warning:") == 0 ? std::cerr << "publish: " : std::cout) << l << "\n";
    }
    if (!made) throw Failure{error};
  }
#endif
  const fs::path listingPath = out / "VersionFile.ini";
  {
    std::string bytes = WriteListing(plan.listing);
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
  good = good && PatchSectionsText(back) == PatchSectionsText(plan.listing);
  if (!good) throw Failure{Show(listingPath) + " did not read back as written"};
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
  auto o = Options(args, {"--listing", "--server"}, nullptr);
  const std::string file = Need(o, "--listing", "verify");
  const fs::path server = fs::u8path(Need(o, "--server", "verify"));
  std::error_code ec;
  if (!fs::is_directory(server, ec)) throw Failure{Show(server) + " is not a folder"};
  Listing listing = LoadListing(fs::u8path(file));
  int bad = 0;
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
