// skinpack: builds, lists, verifies and unpacks the resource packages that hold a skin's
// pictures (Data\Resource.dat).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Md5.h"
#include "ResloaderPackage.h"
#include "SkinPack.h"
#include "ToolEntry.h"

#ifdef SKINPACK_PLATFORM_JPEG
#include "ui/Jpeg.h"
#endif

namespace fs = std::filesystem;
using namespace lumetra;

namespace {

const char kUsage[] =
    "usage:\n"
    "  skinpack build OUTPUT [--kept VALUE] ITEM...\n"
    "      ITEM is ID=FILE, or @LIST: a text file of \"ID FILE\" lines (FILE relative to\n"
    "      the list's folder; # after white space or at a line's start begins a comment).\n"
    "      Each picture's kind (JPEG, PNG, BMP) comes from its content; VALUE goes to\n"
    "      header offset 24 (default 0).\n"
    "  skinpack list PACKAGE\n"
    "  skinpack verify PACKAGE\n"
    "  skinpack extract PACKAGE ID OUTPUT\n";

using tool::Failure;
using tool::UsageError;

std::string Show(const fs::path& path) { return "'" + path.u8string() + "'"; }

// The size comes from seeking to the end, then the whole file is read in one call. A missing path
// and a folder are told apart first, so that each gets its own message. An empty file gives an
// empty vector, and every failure leaves as a Failure.
std::vector<uint8_t> ReadWhole(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) throw Failure{Show(path) + " does not exist"};
  if (fs::is_directory(status)) throw Failure{Show(path) + " is a folder, not a file"};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{Show(path) + " cannot be opened"};
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 on failure, which would turn into a huge size in the cast below.
  if (size < 0) throw Failure{Show(path) + " cannot be read"};
  // Keeps every file below 2 GiB, so a size still fits the int32_t that PlatformJpegProblem casts
  // to.
  if (size > std::numeric_limits<int32_t>::max()) throw Failure{Show(path) + " is too large"};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    throw Failure{Show(path) + " cannot be read"};
  }
  return bytes;
}

// Replaces the file's old content. A failure once the file is open removes it, so a failed write
// also loses what stood there before.
void WriteWhole(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Failure{Show(path) + " cannot be written"};
  if (size != 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffer, so an error such as a full disk may show only here. That is why
  // the stream is tested after the close and not after the write.
  out.close();
  if (!out) {
    std::error_code ec;
    fs::remove(path, ec);  // no half-written file left behind
    throw Failure{Show(path) + " cannot be written"};
  }
}

// A whole decimal number in the 32-bit range, sign allowed; nothing else.
bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // Twelve characters hold any signed 32-bit number and keep v below 10^12, so the loop cannot
  // overflow 64 bits. Padding counts too: a number with enough leading zeros to pass twelve
  // characters is refused.
  if (text.empty() || text.size() > 12) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // A sign alone is no number.
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  // The caller's value is set only after this test, so it keeps its old content on failure.
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// The text in where leads the message, so an error in a list names its file and line; Extract
// passes an empty one.
int32_t ParseId(const std::string& text, const std::string& where) {
  int64_t v = 0;
  if (!ParseInt(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                &v)) {
    throw Failure{where + "'" + text + "' is not a picture id (a whole 32-bit number)"};
  }
  return static_cast<int32_t>(v);
}

// The item takes the last part of the path as its name and the whole file as its data. Content
// that DetectKind does not know is refused here, while the message can still say which argument or
// list line brought it in.
skinpack::TSkinItem LoadItem(int32_t id, const fs::path& file, const std::string& where) {
  skinpack::TSkinItem item;
  item.Id = id;
  item.Name = file.filename().u8string();
  try {
    item.Data = ReadWhole(file);
  } catch (const Failure& f) {
    // ReadWhole knows only the path, so its message is thrown again with the place in front.
    throw Failure{where + f.message};
  }
  if (skinpack::DetectKind(item.Data.data(), item.Data.size()) == 0) {
    throw Failure{where + Show(file) + " is no JPEG, PNG or BMP file"};
  }
  return item;
}

// Items are appended in the order of the lines. The first bad line ends the run with a Failure
// that names the list and the line number, counted from 1 with blank and comment lines included.
void AddList(const fs::path& list, std::vector<skinpack::TSkinItem>* items) {
  std::vector<uint8_t> bytes = ReadWhole(list);
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  // For a list named without a folder this is empty, and joining it to a relative file leaves that
  // file as it is.
  const fs::path folder = list.parent_path();
  std::string line;
  for (int number = 1; std::getline(text, line); ++number) {
    std::string where = list.u8string() + ":" + std::to_string(number) + ": ";
    // The text was read in binary mode, so a Windows line end leaves its carriage return here; it
    // would otherwise become part of the file name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t idEnd = line.find_first_of(" \t", start);
    if (idEnd == std::string::npos) throw Failure{where + "a picture id and a file are needed"};
    int32_t id = ParseId(line.substr(start, idEnd - start), where);
    // A '#' after white space starts a comment.
    for (size_t hash = line.find('#', idEnd); hash != std::string::npos;
         hash = line.find('#', hash + 1)) {
      // The character at idEnd is a blank, so any '#' found lies at least one place after it and
      // hash - 1 stays inside the line. With "7 a#b.png # old" the first '#' follows a letter and
      // is kept, the second follows a space, and the file is a#b.png.
      if (line[hash - 1] == ' ' || line[hash - 1] == '\t') {
        line.erase(hash);
        break;
      }
    }
    size_t fileStart = line.find_first_not_of(" \t", idEnd);
    if (fileStart == std::string::npos) throw Failure{where + "a file is needed after the id"};
    // Only the ends are trimmed, so a file name may have blanks inside it.
    size_t fileEnd = line.find_last_not_of(" \t");
    fs::path file = fs::u8path(line.substr(fileStart, fileEnd + 1 - fileStart));
    items->push_back(LoadItem(id, file.is_absolute() ? file : folder / file, where));
  }
}

// Arguments are handled from left to right, and pictures keep that order whether they come from
// ID=FILE or from a list. The option --kept may stand anywhere after the output, and the last one
// wins. Nothing is written until all pictures have been loaded and the package has been built in
// memory.
int Build(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError{"build needs an output file"};
  const fs::path output = fs::u8path(args[0]);
  uint32_t kept = 0;
  std::vector<skinpack::TSkinItem> items;
  bool anyItem = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--kept") {
      int64_t v = 0;
      // The range joins the signed and unsigned 32-bit numbers, so -1 and 4294967295 both end up
      // as 0xFFFFFFFF after the cast.
      if (i + 1 == args.size() ||
          !ParseInt(args[i + 1], std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<uint32_t>::max(), &v)) {
        throw UsageError{"--kept needs a whole 32-bit number"};
      }
      kept = static_cast<uint32_t>(v);
      // Steps over the value, which would otherwise be taken for an item.
      ++i;
    } else if (!a.empty() && a[0] == '@') {
      AddList(fs::u8path(a.substr(1)), &items);
      anyItem = true;
    } else {
      // The first '=' splits the argument, so the file name may hold more of them.
      size_t eq = a.find('=');
      if (eq == std::string::npos) throw UsageError{"'" + a + "' is neither ID=FILE nor @LIST"};
      std::string where = "'" + a + "': ";
      items.push_back(LoadItem(ParseId(a.substr(0, eq), where), fs::u8path(a.substr(eq + 1)), where));
      anyItem = true;
    }
  }
  // A list counts as an item even when it has no pictures in it; BuildPackage then decides about
  // the empty set.
  if (!anyItem) throw UsageError{"build needs at least one ID=FILE or @LIST"};

  std::vector<uint8_t> image;
  std::string error;
  if (!skinpack::BuildPackage(items, kept, &image, &error)) throw Failure{error};
  WriteWhole(output, image.data(), image.size());
  // Read back what reached the disk: only a file that passes the check counts as written.
  std::vector<uint8_t> written = ReadWhole(output);
  if (!CheckPackageImage(written.data(), written.size(), nullptr)) {
    std::error_code ec;
    fs::remove(output, ec);
    throw Failure{Show(output) + " did not read back intact"};
  }
  std::cout << output.u8string() << ": " << items.size()
            << (items.size() == 1 ? " picture, " : " pictures, ") << image.size()
            << " bytes\n";
  return 0;
}

// The check's result is only reported: a damaged package is still listed as far as its header and
// directory can be read, and the exit code stays 0.
int List(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError{"list needs one package"};
  const fs::path path = fs::u8path(args[0]);
  std::vector<uint8_t> image = ReadWhole(path);
  TPackageHeader header;
  if (!ReadPackageHeader(image.data(), image.size(), &header)) {
    throw Failure{Show(path) + " is shorter than a package header"};
  }
  bool good = CheckPackageImage(image.data(), image.size(), nullptr);
  char kept[16];
  std::snprintf(kept, sizeof kept, "0x%08X", static_cast<unsigned>(header.Kept));
  std::cout << path.u8string() << ": " << header.Count << " entries, kept value " << kept
            << (good ? ", signatures and digest good\n"
                     : ", FAILS the check (see 'skinpack verify')\n");
  std::vector<TPackageEntry> entries;
  // The summary line is already out at this point, so a bad entry count still leaves the header's
  // facts on the screen.
  if (!ReadPackageDirectory(image.data(), image.size(), &entries)) {
    throw Failure{Show(path) + ": the directory cannot be read (bad entry count)"};
  }
  std::printf("%6s %6s %5s %10s %10s %11s  %s\n", "entry", "id", "kind", "offset", "size",
              "picture", "name");
  for (size_t i = 0; i < entries.size(); ++i) {
    const TPackageEntry& e = entries[i];
    std::string picture = "-";
    size_t offset = 0;
    int w = 0, h = 0;
    // The range test must come before PictureSize, which is handed a pointer into the image. An
    // entry that fails it shows "outside", and one whose picture gives no size keeps the "-".
    if (!PackageEntryRange(image.size(), header.Count, e, &offset)) {
      picture = "outside";
    } else if (skinpack::PictureSize(e.Kind, image.data() + offset, static_cast<size_t>(e.Size),
                                     &w, &h)) {
      picture = std::to_string(w) + "x" + std::to_string(h);
    }
    // The table goes through printf and the summary through cout; they appear in the right order
    // as long as the C++ streams stay synchronized with stdio, which is their default.
    std::printf("%6zu %6d %5s %10d %10d %11s  %s\n", i, e.Id, skinpack::KindName(e.Kind).c_str(),
                e.Offset, e.Size, picture.c_str(), skinpack::EntryName(e).c_str());
  }
  return 0;
}

#ifdef SKINPACK_PLATFORM_JPEG
// The updater's own JPEG picture, which decodes through the platform's imaging component.
std::string PlatformJpegProblem(const uint8_t* data, size_t size) {
  // An empty result means that the picture loaded; otherwise the exception's message is the
  // problem text, put into UTF-8 by way of fs::path.
  try {
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    TJPEGImage picture;
    picture.LoadFromStream(&stream);
    return "";
  } catch (const Exception& e) {
    return fs::path(e.Message()).u8string();
  }
}
#endif

// Problems go to the error stream, one line each, with exit code 1. The line on the standard
// output appears only when VerifyPackage reports none.
int Verify(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError{"verify needs one package"};
  const fs::path path = fs::u8path(args[0]);
  std::vector<uint8_t> image = ReadWhole(path);
#ifdef SKINPACK_PLATFORM_JPEG
  const skinpack::JpegDecoder jpeg = PlatformJpegProblem;
#else
  const skinpack::JpegDecoder jpeg;  // none here: JPEGs are checked by their markers
#endif
  std::vector<std::string> problems = skinpack::VerifyPackage(image.data(), image.size(), jpeg);
  if (!problems.empty()) {
    for (const std::string& p : problems) std::cerr << path.u8string() << ": " << p << "\n";
    return 1;
  }
  TPackageHeader header;
  ReadPackageHeader(image.data(), image.size(), &header);
  std::cout << path.u8string() << ": good, " << header.Count << " pictures";
  std::vector<TPackageEntry> entries;
  ReadPackageDirectory(image.data(), image.size(), &entries);
  size_t jpegs = 0;
  // The comparison adds 1 for each JPEG entry and 0 for the others.
  for (const TPackageEntry& e : entries) jpegs += e.Kind == kPictureJpeg;
  // An empty decoder means that this build could not decode the JPEGs, so the result says how far
  // the check went.
  if (jpegs && !jpeg) {
    std::cout << " (" << jpegs << (jpegs == 1 ? " JPEG entry" : " JPEG entries")
              << " checked up to the scan data only; skinpack.exe on Windows decodes JPEGs"
              << " in full)";
  }
  std::cout << "\n";
  return 0;
}

// A package that fails the check gives only a warning, so pictures can still be taken out of a
// damaged one. The command fails when FindPackagePicture finds nothing for the id.
int Extract(const std::vector<std::string>& args) {
  if (args.size() != 3) throw UsageError{"extract needs a package, an id and an output file"};
  const fs::path path = fs::u8path(args[0]);
  int32_t id = ParseId(args[1], "");
  std::vector<uint8_t> image = ReadWhole(path);
  if (!CheckPackageImage(image.data(), image.size(), nullptr)) {
    std::cerr << "skinpack: warning: " << Show(path)
              << " fails the check; the program would show none of its pictures\n";
  }
  TPackagePicture picture;
  if (!FindPackagePicture(image.data(), image.size(), id, &picture)) {
    throw Failure{Show(path) + " has no readable picture with id " + std::to_string(id)};
  }
  WriteWhole(fs::u8path(args[2]), picture.Data, picture.Size);
  std::cout << args[2] << ": " << skinpack::KindName(picture.Kind) << ", " << picture.Size
            << " bytes\n";
  return 0;
}

}  // namespace

// The chosen command's return value is handed to RunCommand, and a Failure or UsageError thrown on
// the way leaves the lambda for RunCommand as well. Each command gets only the arguments after its
// own name.
int ToolRun(const std::vector<std::string>& args) {
  return tool::RunCommand("skinpack", kUsage, [&] {
    if (args.empty()) throw UsageError{""};
    const std::string& command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "build") return Build(rest);
    if (command == "list") return List(rest);
    if (command == "verify") return Verify(rest);
    if (command == "extract") return Extract(rest);
    if (command == "-h" || command == "--help" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    throw UsageError{"unknown command '" + command + "'"};
  });
}
