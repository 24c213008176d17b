/*
 * Reads command lines, loads and hashes files, lays out tables, draws the progress line and checks
 * a release folder for publish's commands. A listing comes in through a chain: LoadListing calls
 * LoadIni, which takes the bytes from ReadWhole and hands DecodeAnsi to the INI parser for legacy
 * text. Problems in the command line or in a file being loaded are thrown as UsageError or
 * Failure, while HashFile and DecodeAnsi return false and leave the wording to their caller.
 */
#include "Cli.h"
#include "Patches.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <unistd.h>
#endif

#include "Sha256.h"
#include "text/Json.h"

namespace publish {

// Null means the option was not given; an option given an empty value yields a pointer to an empty
// string. The pointer refers into the map, so it must not outlive this Args.
const std::string* Args::Value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

std::string Args::Need(const std::string& name, const std::string& command) const {
  const std::string* v = Value(name);
  if (!v) throw UsageError{command + " needs " + name};
  return *v;
}

Args ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valued,
               const std::vector<std::string>& switches, size_t maxPositional) {
  Args out;
  auto known = [](const std::vector<std::string>& list, const std::string& a) {
    return std::find(list.begin(), list.end(), a) != list.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "--" or "-" fails this test and counts as a positional argument.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (known(switches, a)) {
        // Repeating a switch is harmless because flags is a set; repeating an option with a value
        // is an error below.
        out.flags.insert(a);
        continue;
      }
      if (!known(valued, a)) throw UsageError{"unknown option '" + a + "'"};
      if (i + 1 == args.size()) throw UsageError{a + " needs a value"};
      if (out.values.count(a)) throw UsageError{a + " given twice"};
      // The next argument is taken as it stands, even when it looks like an option: "--from
      // --json" stores "--json" as the value of --from and sets no flag.
      out.values[a] = args[++i];
    } else if (out.positional.size() < maxPositional) {
      out.positional.push_back(a);
    } else {
      throw UsageError{"unexpected '" + a + "'"};
    }
  }
  return out;
}

std::string Show(const fs::path& p) { return "'" + p.u8string() + "'"; }

std::string ReadWhole(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // A status that cannot be determined also fails exists(), so an error such as an unreachable
  // parent folder ends here rather than in a later step.
  if (!fs::exists(st)) throw Failure{Show(path) + " does not exist (check the path)"};
  // Checked before opening, because on Linux a stream can open a folder and fail only when it is
  // read.
  if (fs::is_directory(st)) throw Failure{Show(path) + " is a folder; name the file in it"};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{Show(path) + " cannot be opened (check its access rights)"};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure{Show(path) + " cannot be read"};
  return bytes;
}

bool HashFile(const fs::path& path, std::string* hex, Progress* progress) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Sha256 h;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and ends the loop, yet its bytes still count, so
    // gcount() and not the buffer size is hashed. A file of 70000 bytes gives 65536, then 4464.
    h.Update(buf.data(), static_cast<size_t>(in.gcount()));
    if (progress) progress->Add(static_cast<uint64_t>(in.gcount()));
  }
  // Reaching the end of the file sets eof and fail but not bad, so bad alone tells a read error
  // from a normal finish. On failure *hex keeps its old content.
  if (in.bad()) return false;
  *hex = h.FinalHex();
  return true;
}

bool DecodeAnsi(const std::string& bytes, std::string* utf8) {
#ifdef _WIN32
  // MultiByteToWideChar reports an input length of 0 as an error, so empty text must succeed here.
  if (bytes.empty()) return utf8->clear(), true;
  // The first call only counts the UTF-16 units, and its flag makes bytes that are invalid in the
  // code page return 0; the second call fills a buffer of that size.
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
  // Four output bytes for each input byte is more than this conversion needs, so one iconv call is
  // enough. iconv advances the pointers it is given, hence the writable copy of the input.
  std::string in = bytes, out(bytes.size() * 4 + 4, '\0');
  char* ip = &in[0];
  char* op = &out[0];
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  // ol is the room left over. A two-byte character that becomes three UTF-8 bytes starts with 12
  // bytes of room and leaves 9, so out shrinks to 3.
  out.resize(out.size() - ol);
  *utf8 = out;
  return true;
#endif
}

IniText LoadIni(const fs::path& path) {
  std::string bytes = ReadWhole(path);
  IniText ini;
  std::string error;
  if (!ini.Parse(bytes, DecodeAnsi, &error)) throw Failure{Show(path) + ": " + error};
  return ini;
}

Listing LoadListing(const fs::path& path, std::string* encoding) {
  IniText ini = LoadIni(path);
  Listing listing;
  std::vector<std::string> errors;
  if (!ReadListing(ini, path.u8string(), &listing, &errors)) {
    std::string all;
    // Every problem but the first gets its own "publish: " prefix, so the joined text starts
    // without one.
    for (size_t i = 0; i < errors.size(); ++i) all += (i ? "\npublish: " : "") + errors[i];
    throw Failure{all + "\npublish: mend the listing (or give the one the release was built "
                        "from) and run again"};
  }
  if (encoding) *encoding = ini.Encoding();
  return listing;
}

namespace {

// Terminal columns a UTF-8 text takes, counting each code point as one.
size_t Width(const std::string& text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts code points. A
  // three-byte Chinese character adds 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Trees above this size get a progress line.
constexpr uint64_t kProgressFrom = 8ull << 20;

}  // namespace

std::string Table::Text() const {
  std::vector<size_t> widths;
  for (const Column& c : columns_) widths.push_back(std::max(c.minWidth, Width(c.head)));
  for (const auto& row : rows_) {
    // Cells beyond the last column neither widen anything nor get printed; a row that is too short
    // is filled with blank cells in the line lambda.
    for (size_t k = 0; k < row.size() && k < widths.size(); ++k) {
      widths[k] = std::max(widths[k], Width(row[k]));
    }
  }
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string l;
    for (size_t k = 0; k < columns_.size(); ++k) {
      const std::string cell = k < cells.size() ? cells[k] : "";
      if (k) l.append(columns_[k].gap, ' ');
      // The min keeps this unsigned subtraction from wrapping around.
      const size_t pad = widths[k] - std::min(widths[k], Width(cell));
      const bool last = k + 1 == columns_.size();
      if (columns_[k].right) l.append(pad, ' ');
      l += cell;
      if (!columns_[k].right && !last) l.append(pad, ' ');
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  };
  std::vector<std::string> heads;
  for (const Column& c : columns_) heads.push_back(c.head);
  line(heads);
  for (const auto& row : rows_) line(row);
  return out;
}

// The total must exceed 8 MiB for the line to show; a total of exactly 8388608 bytes draws
// nothing, and the terminal is then not even queried.
Progress::Progress(const char* what, uint64_t totalBytes)
    : what_(what), total_(totalBytes), shown_(totalBytes > kProgressFrom && StderrIsTerminal()) {}

// Ends the rewritten line so that later output starts on a row of its own. The draw before it
// matters when no bytes were added: lastTenth_ is then still -1 and nothing has appeared yet.
Progress::~Progress() {
  if (!shown_) return;
  Draw(false);
  std::fputs("\n", stderr);
}

void Progress::Add(uint64_t bytes) {
  done_ += bytes;
  if (shown_) Draw(false);
}

void Progress::Draw(bool force) {
  // Progress in thousandths, so the terminal is written only when that figure changes, not for
  // every 64 KiB block. 12 of 300 MiB gives 40, shown as 4%; a total of zero counts as complete.
  const int tenth = total_ ? static_cast<int>(done_ * 1000 / total_) : 1000;
  if (!force && tenth == lastTenth_) return;
  lastTenth_ = tenth;
  std::fprintf(stderr, "\rpublish: %s %.1f of %.1f MiB (%d%%)   ", what_.c_str(),
               static_cast<double>(done_) / (1 << 20), static_cast<double>(total_) / (1 << 20),
               tenth / 10);
  std::fflush(stderr);
}

std::string JsonList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + text::JsonString(texts[i]);
  return out + "]";
}

// Supplies the two checkers with lookups into the server folder, then appends the patch results
// after those of the entries.
std::vector<VerifyLine> VerifyServerFolder(const Listing& listing, const std::string& file,
                                           const fs::path& server, bool flat) {
  std::vector<VerifyLine> lines = VerifyRelease(
      listing, file,
      [&](const std::string& serverPath, std::string* hash) {
        std::error_code ec;
        // Listing paths are UTF-8, which a plain fs::path constructor would read in the ANSI code
        // page on Windows.
        const fs::path p = server / fs::u8path(serverPath);
        return fs::is_regular_file(p, ec) && HashFile(p, hash);
      },
      flat);
  for (VerifyLine& l : VerifyPatches(listing, file, [&](const std::string& serverPath,
                                                        std::string* hash, uint64_t* size) {
         std::error_code ec;
         const fs::path p = server / fs::u8path(serverPath);
         if (!fs::is_regular_file(p, ec) || !HashFile(p, hash)) return false;
         *size = fs::file_size(p, ec);
         // A size that cannot be read makes the whole lookup fail, so a patch is not judged by a
         // digest without its size.
         return !ec;
       })) {
    lines.push_back(l);
  }
  return lines;
}

}  // namespace publish
