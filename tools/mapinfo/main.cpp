// mapinfo: shows the resume record at the end of a download's record file (<file>.map).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "MapInfo.h"
#include "ToolEntry.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: mapinfo FILE.map [--digest TEXT] [--json]\n"
    "  Shows the resume record at the file's end: digest, segments (start, length,\n"
    "  received), total and percentage, and whether the download component would resume\n"
    "  from it; --digest also tells whether a download with that digest text would.\n"
    "exit status: 0 the record would be resumed, 1 it would not (or the file cannot be\n"
    "read), 2 command line not understood\n";

}  // namespace

int ToolRun(const std::vector<std::string>& args) {
  std::string file, digest;
  bool json = false, haveDigest = false;
  // A pass of its own, so that a request for help wins over mistakes elsewhere: "--bogus --help"
  // prints the usage and returns 0.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--digest") {
      // Tested before the index moves on, so the read below stays inside args. The next argument
      // is taken as the text even if it begins with a dash.
      if (i + 1 == args.size()) {
        std::cerr << "mapinfo: --digest needs a text\n" << kUsage;
        return 2;
      }
      digest = args[++i];
      // Kept apart from the text itself, so an empty text given with --digest is still compared.
      haveDigest = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "mapinfo: unknown option '" << a << "'\n" << kUsage;
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      std::cerr << "mapinfo: one file at a time\n" << kUsage;
      return 2;
    }
  }
  if (file.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Arguments arrive as UTF-8, which a plain path constructor would not assume on Windows.
  const fs::path path = fs::u8path(file);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    std::cerr << "mapinfo: '" << file << "' "
              << (fs::exists(path, ec) ? "is not a file" : "does not exist")
              << "; give the <local path>.map file of a stopped download\n";
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const int64_t size = static_cast<int64_t>(in.tellg());
  // tellg gives -1 on failure; catching it here keeps a negative size out of the tail computation
  // below.
  if (!in || size < 0) {
    std::cerr << "mapinfo: '" << file << "' cannot be read\n";
    return 1;
  }
  // A file of 100 bytes gives a tail of 100, which Inspect refuses as too short.
  std::vector<uint8_t> tail(static_cast<size_t>(size < 264 ? size : 264));
  // For a file of 1264 bytes this seeks to 1000, where the record begins.
  in.seekg(size - static_cast<int64_t>(tail.size()));
  in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  // A read that delivers fewer bytes than asked for also fails the stream, so a partly filled tail
  // does not reach Inspect.
  if (!in) {
    std::cerr << "mapinfo: '" << file << "' cannot be read\n";
    return 1;
  }
  // The component takes each character of the digest text as its low byte.
  std::u16string digest16(digest.begin(), digest.end());
  mapinfo::MapReport report =
      mapinfo::Inspect(tail.data(), tail.size(), size, haveDigest ? &digest16 : nullptr);
  if (!report.hasRecord) {
    // Refused outright: a table of numbers read from some other file would only mislead.
    if (json) std::cout << mapinfo::FormatJson(report, file);
    // Goes to standard error in both modes, which leaves standard output empty or holding the JSON
    // object alone.
    std::cerr << "mapinfo: '" << file << "' is no record file: " << report.reason
              << "; a download finds the same and starts afresh (a record file cut short or "
                 "overwritten reads so too; give the <local path>.map of a stopped download)\n";
    return 1;
  }
  std::cout << (json ? mapinfo::FormatJson(report, file) : mapinfo::FormatText(report, file));
  return mapinfo::Resumes(report) ? 0 : 1;
}
