// The test-only exports of a library built with SEAMS; never part of the deliverable.
#include "Seams.h"

#include "Httpdownloader.h"

namespace brannix::seams {
volatile LONG g_probeDelayMs = 0;
}  // namespace brannix::seams

extern "C" __declspec(dllexport) void __stdcall BrannixSeamProbeDelay(DWORD ms) {
  InterlockedExchange(&brannix::seams::g_probeDelayMs, static_cast<LONG>(ms));
}

extern "C" __declspec(dllexport) void __stdcall BrannixSeamHeaderLimit(DWORD ms) {
  InterlockedExchange(&brannix::g_headerTotalMs, static_cast<LONG>(ms));
}
