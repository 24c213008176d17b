// What one client does with a release: the updater's own rules (version numbers, entry
// count, placement and name checks of updater_portable) applied to the client's installed
// state and the release's listing and files. Portable: files are reached through the
// lookups the caller gives.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Listing.h"

namespace publish {

// A release file by its server path: false when absent.
struct ServedFile {
  uint64_t size = 0;
  std::string sha256;
};
using ServedLookup = std::function<bool(const std::string& serverPath, ServedFile* file)>;
// Whether a folder (relative to the installation folder, '\' between folders) exists;
// null when the installation folder is unknown (only its UpdateConfig.ini was given).
using FolderLookup = std::function<bool(const std::string& relFolder)>;

struct ClientStep {
  int index = 0;
  std::string name, installed, latest, target;
  uint64_t bytes = 0;
  std::string outcome;             // "fetch", "fails", "stops"
  std::string why;                 // for fails and stops
  std::vector<std::string> notes;  // what depends on the client (its updater, code page)
};

struct ClientPlan {
  std::string installedSuite, latestSuite, baseUrl;
  bool offered = false;  // the client's window offers the update
  std::string verdict;   // one sentence on the whole
  std::vector<ClientStep> steps;  // only entries the run acts on, in its order
  size_t fetches = 0, failures = 0;
  uint64_t bytes = 0;
  bool stops = false;     // the run stops part-way without a word
  bool finishes = false;  // every fetch succeeds: the suite version is recorded
};

// state: the client's UpdateConfig.ini (empty when it has none); listing: the release's
// VersionFile.ini as the profile functions read it.
ClientPlan PlanClient(const IniText& state, const IniText& listing, const ServedLookup& served,
                      const FolderLookup& folders);

}  // namespace publish
