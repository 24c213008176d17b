// publish build: a release folder from a folder of suite files.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

#include "Cli.h"
#include "Patches.h"
#ifdef PUBLISH_DIFFER
#include "ReleasePatches.h"
#endif
#include "text/Json.h"

namespace publish {
namespace {

// These words appear both in the printed table and as "state" in the JSON output, so changing one
// changes what scripts read.
const char* StateWord(EntryState s) {
  switch (s) {
    case EntryState::Unchanged: return "same";
    case EntryState::Changed: return "changed";
    case EntryState::Added: return "new";
    case EntryState::Missing: return "MISSING";
    case EntryState::Carried: return "carried";
  }
  return "";
}

// Three parallel lists: index i means the same file in each. A planned entry's source is an index
// into them, so they must be reordered together.
struct Found {
  std::vector<SourceFile> files;  // in name order
  std::vector<fs::path> paths;
  std::vector<uint64_t> sizes;
};

// Collects the files, sorts them and only then hashes them. Names are built before any content is
// read, so a name that cannot be published is refused before the long part starts.
Found Walk(const fs::path& from) {
  Found found;
  std::vector<size_t> order;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    // Folders give no entry of their own, so an empty folder leaves no trace in the listing.
    if (it->is_directory(ec)) continue;
    fs::path rel = fs::relative(it->path(), from, ec);
    std::string relText;
    for (const fs::path& part : rel) {
      std::string p = part.u8string();
      if (p.find('\\') != std::string::npos) {
        throw Failure{Show(it->path()) + ": a '\\' inside a file name would read as a folder; "
                      "rename it"};
      }
      // Joins the parts with a backslash on either platform: sub/a.dll on Linux is listed as
      // sub\a.dll.
      relText += (relText.empty() ? "" : "\\") + p;
    }
    if (!it->is_regular_file(ec)) {
      throw Failure{Show(it->path()) + " is not a regular file; put the file itself there"};
    }
    SourceFile f;
    f.relPath = relText;
    found.files.push_back(f);
    found.paths.push_back(it->path());
    found.sizes.push_back(static_cast<uint64_t>(it->file_size(ec)));
  }
  if (ec) throw Failure{Show(from) + ": " + ec.message() + " (check its access rights)"};
  // New entries are appended in name order, so that a rerun gives the same listing.
  order.resize(found.files.size());
  // Sorts positions instead of the files, so that one order can be applied to all three lists: for
  // names b, a the order becomes 1, 0.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A plain byte comparison that does not depend on the locale; upper case sorts before lower
  // case, so B.dll comes before a.dll.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return found.files[a].relPath < found.files[b].relPath; });
  Found sorted;
  for (size_t i : order) {
    sorted.files.push_back(found.files[i]);
    sorted.paths.push_back(found.paths[i]);
    sorted.sizes.push_back(found.sizes[i]);
  }
  // Summed before hashing starts, as the progress display takes its total up front.
  uint64_t total = 0;
  for (uint64_t s : sorted.sizes) total += s;
  Progress progress("hashing", total);
  for (size_t i = 0; i < sorted.files.size(); ++i) {
    if (!HashFile(sorted.paths[i], &sorted.files[i].hash, &progress)) {
      throw Failure{Show(sorted.paths[i]) + " cannot be read (check its access rights)"};
    }
  }
  return sorted;
}

// Accepts both separators, since a name may come from an earlier listing as well as from Walk,
// which writes backslashes.
bool HasFolder(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

// What a client's updater does with an entry it fetches, where that depends on its age.
std::vector<std::string> ClientNotes(const std::string& name) {
  std::vector<std::string> notes;
  if (SameName(name, "Velqor.exe")) {
    notes.push_back("'" + name + "': the updater replaces its own running program by moving "
                    "the running image aside and placing the new file; clients whose updater "
                    "is older than that fail this entry on every run and never finish the "
                    "release");
  }
  if (HasFolder(name)) {
    // The + 1 keeps the separator: bin\x\a.dll gives the folder bin\x\.
    const std::string folder = name.substr(0, name.find_last_of("\\/") + 1);
    notes.push_back("'" + name + "': the updater makes the folder " + folder +
                    " where the installation lacks it; clients whose updater is older than "
                    "that fail this entry on every run where the folder is missing");
  }
  return notes;
}

// Copies or links source to target; false with *why on failure.
bool Put(const fs::path& source, const fs::path& target, bool link, std::string* why) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (!ec && link) {
    fs::create_hard_link(source, target, ec);
    if (!ec) return true;
    ec.clear();  // another file system or no links: a copy does as well
  }
  // copy_file without options reports an error if the target exists, so an existing file is not
  // overwritten. The release folder has to start out empty for this to work.
  if (!ec && fs::copy_file(source, target, ec) && !ec) return true;
  *why = ec ? ec.message() : "not copied";
  return false;
}

}  // namespace

namespace {

// Takes every "--patch-from DIR" out of args: the one option that may be repeated.
std::vector<fs::path> TakePatchFrom(std::vector<std::string>* args) {
  std::vector<fs::path> dirs;
  // The index moves on only past arguments that are kept. After the erase the next argument has
  // slid into place i: from "--patch-from old --json", position 0 then holds "--json".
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

}  // namespace

// Works in three phases: plan, write, check. Problems with the plan are gathered in plan.errors,
// so that one run reports them together, and nothing is written while that list has entries. After
// writing, the listing is read back from disk and the folder is checked against it. A failure
// during or after writing throws and leaves the partly made folder in place, which is why those
// messages say to remove it.
int BuildCommand(const std::vector<std::string>& givenArgs) {
  std::vector<std::string> args = givenArgs;
  // Has to run before ParseArgs, whose option lists do not include --patch-from.
  const std::vector<fs::path> patchFrom = TakePatchFrom(&args);
#ifndef PUBLISH_DIFFER
  if (!patchFrom.empty()) {
    throw UsageError{"--patch-from: patches are made by the Linux program (build-native/bin/publish)"};
  }
#endif
  const Args a = ParseArgs(args, {"--from", "--previous", "--version", "--out", "--carry-from",
                                  "--sign", "--expires", "--serial", "--product"},
                           {"--dry-run", "--json", "--allow-missing"});
  const fs::path from = fs::u8path(a.Need("--from", "build"));
  const std::string version = a.Need("--version", "build");
  const fs::path out = fs::u8path(a.Need("--out", "build"));
  const bool dryRun = a.Flag("--dry-run"), json = a.Flag("--json");
  const std::string* carryText = a.Value("--carry-from");
  const fs::path carry = carryText ? fs::u8path(*carryText) : fs::path();
  // They are two different answers to the same case, an entry whose file is gone: copy it from the
  // old release, or leave it out with a warning.
  if (carryText && a.Flag("--allow-missing")) {
    throw UsageError{"--carry-from and --allow-missing exclude each other"};
  }
  std::error_code ec;
  if (carryText && !fs::is_directory(carry, ec)) {
    throw Failure{Show(carry) + " is not a folder; --carry-from names the release folder "
                  "published before this one"};
  }

  // The previous listing: as given, or the one in the release carried from.
  std::string previousFile;
  // An explicit --previous wins over the listing inside the carried release. With neither option
  // the name stays empty and PlanRelease gets no previous listing.
  if (const std::string* p = a.Value("--previous")) {
    previousFile = *p;
  } else if (carryText) {
    previousFile = (carry / "VersionFile.ini").u8string();
  }
  const bool havePrevious = !previousFile.empty();
  Listing previous;
  std::string encoding;
  if (havePrevious) previous = LoadListing(fs::u8path(previousFile), &encoding);

  if (!fs::is_directory(from, ec)) {
    throw Failure{Show(from) + " is not a folder; --from names the folder that mirrors the "
                  "installation folder"};
  }
  {
    // A release folder inside the suite folder would be published with the next release.
    const fs::path f = fs::weakly_canonical(from, ec), o = fs::weakly_canonical(out, ec);
    // Compares whole path parts, not characters: for /a/suite, the folder /a/suite2 is outside,
    // while /a/suite/rel uses up the first path and is refused. The suite folder itself is refused
    // too.
    auto rest = std::mismatch(f.begin(), f.end(), o.begin(), o.end());
    if (!ec && rest.first == f.end()) {
      throw Failure{Show(out) + " lies inside the suite folder " + Show(from) +
                    "; write the release elsewhere"};
    }
  }
  const Found found = Walk(from);
  Plan plan = PlanRelease(havePrevious ? &previous : nullptr, previousFile, found.files, version);
  if (plan.entries.empty() && plan.errors.empty()) {
    plan.errors.push_back(Show(from) + " holds no files; copy the suite's files into it");
  }

  // Entries whose file is gone from the suite folder: carried, allowed, or refused.
  std::vector<fs::path> carried(plan.entries.size());
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    PlannedEntry& p = plan.entries[i];
    if (p.state != EntryState::Missing) continue;
    if (carryText) {
      const fs::path folders = carry / fs::u8path(ServerPath(p.entry.name));
      const fs::path flat = carry / fs::u8path(FlatServerPath(p.entry.name));
      // The old release may hold the file in real subfolders or under its one flat name; the
      // subfolder copy is preferred.
      const fs::path source = fs::is_regular_file(folders, ec) ? folders : flat;
      std::string hash;
      // The listed digest is the proof that a carried copy is the right file, so an entry without
      // one is refused before any file is opened.
      if (p.entry.hash.empty()) {
        plan.errors.push_back(p.where + " has no file in the suite folder and no digest in " +
                              previousFile + ", so a carried copy cannot be checked; put its "
                              "file into the suite folder");
      } else if (!fs::is_regular_file(source, ec) || !HashFile(source, &hash)) {
        plan.errors.push_back(p.where + " has no file in the suite folder, nor " +
                              Show(folders) + "; put its file into the suite folder");
      } else if (hash != p.entry.hash) {
        plan.errors.push_back(p.where + " has no file in the suite folder, and " + Show(source) +
                              " has digest " + hash + ", not the listed " + p.entry.hash +
                              "; put the right file into the suite folder");
      } else {
        // Leaving the Missing state matters later: the final check excuses entries that are still
        // Missing, but not carried ones.
        p.state = EntryState::Carried;
        carried[i] = source;
      }
    } else if (a.Flag("--allow-missing")) {
      // The state stays Missing on purpose: the copy loop then skips the entry and the final check
      // tolerates its absent file.
      plan.warnings.push_back(p.where + " has no file in the suite folder; entry and version " +
                              p.entry.version + " stay, and clients older than it still fetch "
                              "its file: copy " + ServerPath(p.entry.name) +
                              " into the release folder (verify fails until then)");
    } else {
      plan.errors.push_back(p.where + " has no file in the suite folder; clients older than " +
                            p.entry.version + " still fetch it (the updater deletes nothing): "
                            "put it back, give --carry-from OLD_RELEASE_DIR to copy it from "
                            "the release before (its digest checked), or --allow-missing");
    }
  }

  std::vector<std::vector<std::string>> notes(plan.entries.size());
  bool anyFolder = false;
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const PlannedEntry& p = plan.entries[i];
    anyFolder = anyFolder || HasFolder(p.entry.name);
    // Entries that stay the same or are carried get no notes, since this release does not give
    // them a new file.
    if (p.state == EntryState::Added || p.state == EntryState::Changed) {
      notes[i] = ClientNotes(p.entry.name);
      plan.warnings.insert(plan.warnings.end(), notes[i].begin(), notes[i].end());
    }
  }
  if (anyFolder && !kFlatNames) {
    plan.warnings.push_back("a Windows folder cannot hold a file name with '\\', so this release "
                            "has its subfolder files in folders only: serve it with the "
                            "backslash rewrite of the README, or build it with the Linux "
                            "publish for a plain static server");
  }

  // Recorded as errors instead of thrown, so they are reported with the others, and a dry run
  // finds them as well.
  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec)) {
      plan.errors.push_back(Show(out) + " exists and is not a folder; name a new folder");
    } else if (!fs::is_empty(out, ec)) {
      plan.errors.push_back(Show(out) + " is not empty; a release folder is written fresh: "
                            "name a new folder");
    }
  }

  // Captures by reference, so it prints the plan as it stands at the call. It is called once on
  // the paths that use it: for a refused plan, a dry run or a finished release, with written true
  // in the last case alone.
  auto jsonOut = [&](bool written) {
    std::string j = "{\"version\":" + text::JsonString(version) + ",\"out\":" +
                    text::JsonString(out.u8string()) + ",\"dry_run\":" +
                    (dryRun ? "true" : "false") + ",\"written\":" + (written ? "true" : "false") +
                    ",\"entries\":[";
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      const PlannedEntry& p = plan.entries[i];
      j += std::string(i ? "," : "") + "{\"entry\":" + std::to_string(i + 1) +
           ",\"name\":" + text::JsonString(p.entry.name) + ",\"version\":" +
           text::JsonString(p.entry.version) + ",\"state\":\"" + StateWord(p.state) +
           "\",\"target\":" + text::JsonString(TargetLabel(PlacementOf(p.entry.name))) +
           ",\"sha256\":" + text::JsonString(p.entry.hash) + ",\"notes\":" + JsonList(notes[i]) +
           "}";
    }
    j += "],\"warnings\":" + JsonList(plan.warnings) + ",\"errors\":" + JsonList(plan.errors) + "}\n";
    std::cout << j;
  };

  // Signing is prepared only for a plan without errors, and before the dry run ends, so a problem
  // raised there shows up in a dry run too.
  const SignRequest signing =
      plan.errors.empty() ? SigningFor(a, previousFile, plan, found.paths, carried) : SignRequest{};
  // Patches of the previous listing rebuild the previous files: never carried over.
  for (Entry& e : plan.listing.entries) {
    e.patches.clear();
    e.size = 0;
  }
  if (!plan.errors.empty()) {
    // The refusal is still described as JSON on standard output, with written false, before the
    // exception ends the command.
    if (json) jsonOut(false);
    for (const std::string& w : plan.warnings) std::cerr << "publish: warning: " << w << "\n";
    for (const std::string& e : plan.errors) std::cerr << "publish: " << e << "\n";
    throw Failure{"release refused, nothing written"};
  }

  if (!json) {
    if (havePrevious) {
      std::cout << previousFile << ": " << previous.entries.size() << " entries, version "
                << previous.version << ", read as " << encoding << "\n";
    }
    Table table({{"entry", 5, true, 0}, {"version", 8, false, 2}, {"", 8, false, 1},
                 {"target folder", 20, false, 1}, {"name", 0, false, 1}});
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      const PlannedEntry& p = plan.entries[i];
      table.Add({std::to_string(i + 1), p.entry.version, StateWord(p.state),
                 TargetLabel(PlacementOf(p.entry.name)), p.entry.name});
    }
    std::cout << table.Text();
    // Sent to standard error to keep them out of the table's stream; with --json they are part of
    // the object instead.
    for (const std::string& w : plan.warnings) std::cerr << "publish: warning: " << w << "\n";
  }
  size_t fetched = 0;
  for (const PlannedEntry& p : plan.entries) {
    // The comparison adds 1 or 0: for the states changed, same and new the count is 2.
    fetched += p.state == EntryState::Changed || p.state == EntryState::Added;
  }
  const fs::path listingPath = out / "VersionFile.ini";
  // Placed after the planning checks and before the first change to the disk, so a dry run refuses
  // the same plans a real run would.
  if (dryRun) {
    if (json) {
      jsonOut(false);
    } else {
      std::cout << "dry run: " << listingPath.u8string() << " would be version " << version
                << ", " << plan.entries.size() << " entries, " << fetched
                << " changed or new; nothing written\n";
    }
    return 0;
  }

  fs::create_directories(out, ec);
  if (ec) throw Failure{Show(out) + " cannot be created: " + ec.message()};
  uint64_t total = 0;
  for (const PlannedEntry& p : plan.entries) {
    // Carried files are not counted, as their sizes were not collected. The progress step in the
    // loop below uses the same condition, so the sum of its steps meets this total.
    if (p.source >= 0) total += found.sizes[p.source];
  }
  {
    Progress progress("copying", total);
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      const PlannedEntry& p = plan.entries[i];
      // A negative source means the suite folder has no file for this entry; then the carried copy
      // is used, if there is one.
      const fs::path source = p.source >= 0 ? found.paths[p.source] : carried[i];
      if (source.empty()) continue;  // allowed to be missing
      const fs::path target = out / fs::u8path(ServerPath(p.entry.name));
      std::string why;
      // A real copy, not a link: a link would share its content with the suite file, and a later
      // edit there could change the published release.
      if (!Put(source, target, false, &why)) {
        throw Failure{Show(target) + " cannot be written: " + why + " (check the free space "
                      "and rights of the release folder, remove it and run again)"};
      }
      // The same file under the one name with '\' that a plain static server maps the
      // updater's "%5C" request to (a Linux file name may hold a '\'; Windows' may not).
      const fs::path flat = out / fs::u8path(FlatServerPath(p.entry.name));
      // Linked to the copy just made inside the release, so both names can share one file's space.
      // If the two paths are equal, the one file serves for both.
      if (flat != target && !Put(target, flat, true, &why)) {
        throw Failure{Show(flat) + " cannot be written: " + why + " (remove the release folder "
                      "and run again)"};
      }
      if (p.source >= 0) progress.Add(found.sizes[p.source]);
    }
  }
#ifdef PUBLISH_DIFFER
  if (!patchFrom.empty()) {
    std::vector<fs::path> sources(plan.entries.size());
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      // Carried and missing entries keep an empty path here, so the list still lines up with
      // plan.entries.
      if (plan.entries[i].source >= 0) sources[i] = found.paths[plan.entries[i].source];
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
  {
    // A signed listing carries every entry's size in its terms, the patches' included.
    std::string bytes = WriteListing(plan.listing, !signing.sign);
    std::string why;
    // On success bytes is replaced by the signed listing, so the code below writes either form in
    // the same way.
    if (signing.sign && !SignListing(bytes, signing.terms, signing.key, &bytes, &why)) {
      throw Failure{why};
    }
    // Binary mode keeps Windows from changing line ends, which would make the file differ from the
    // bytes that were signed.
    std::ofstream f(listingPath, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test because buffered data may reach the disk only now, so a full disk may
    // show up at this point.
    f.close();
    if (!f) throw Failure{Show(listingPath) + " cannot be written (check the free space)"};
  }
  // What reached the disk must read back as what was meant.
  Listing back = LoadListing(listingPath);
  // The entry counts are compared first, since the loop below uses one index for both lists.
  bool good = back.version == plan.listing.version &&
              back.entries.size() == plan.listing.entries.size();
  for (size_t i = 0; good && i < back.entries.size(); ++i) {
    good = back.entries[i].name == plan.listing.entries[i].name &&
           back.entries[i].version == plan.listing.entries[i].version &&
           back.entries[i].hash == plan.listing.entries[i].hash;
  }
  // Patches are compared through their written form, which covers them without a field by field
  // loop.
  good = good && PatchSectionsText(back) == PatchSectionsText(plan.listing);
  if (!good) {
    throw Failure{Show(listingPath) + " did not read back as written; the disk or the folder "
                  "may be at fault: remove the release folder and run again"};
  }
  if (signing.sign) {
    velqor::ReleaseTerms terms;
    // Checks the seal on the bytes read again from disk, using the public point of the signing key
    // and the product that was signed for.
    const std::string problem = SealProblem(ReadWhole(listingPath), signing.key.point,
                                            signing.terms.product, &terms);
    if (!problem.empty()) {
      throw Failure{Show(listingPath) + ": written seal fails its check: " + problem +
                    " (remove the release folder and run again)"};
    }
    if (!json) {
      std::cout << "signed by key " << KeyId(signing.key.point) << ": " << terms.product
                << " serial " << terms.serial << ", expires "
                << velqor::FormatUtcTime(terms.expires) << "\n";
    }
  }
  for (const VerifyLine& l : VerifyServerFolder(back, listingPath.u8string(), out, kFlatNames)) {
    // Entry numbers start at 1, and 0 is not tied to an entry, so such a failure is fatal; testing
    // it first also keeps the index from going below zero. A failure for an entry left out with
    // --allow-missing is passed over.
    if (!l.good && (l.index == 0 || plan.entries[l.index - 1].state != EntryState::Missing)) {
      throw Failure{"written release fails its check: " + l.text +
                    " (remove the release folder and run again)"};
    }
  }
  // Printed only after the checks have passed, so written true means the folder was also read back
  // and verified.
  if (json) {
    jsonOut(true);
  } else {
    std::cout << listingPath.u8string() << ": version " << version << ", "
              << plan.entries.size() << " entries, " << fetched << " changed or new\n";
  }
  return 0;
}

}  // namespace publish
