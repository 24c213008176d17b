/*
 * Keeps the live loop servers in order of creation; Current walks the list backwards, so the
 * newest active one wins and inactive ones are passed over.
 */
#include "LoopServer.h"

#include <algorithm>
#include <vector>

namespace {
// Touched on the UI thread only.
std::vector<TLoopServer*> gServers;
}  // namespace

TLoopServer::TLoopServer() { gServers.push_back(this); }

TLoopServer::~TLoopServer() {
  gServers.erase(std::remove(gServers.begin(), gServers.end(), this), gServers.end());
}

TLoopServer* TLoopServer::Current() {
  for (auto it = gServers.rbegin(); it != gServers.rend(); ++it) {
    if ((*it)->Active()) return *it;
  }
  return nullptr;
}
