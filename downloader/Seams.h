// Test builds only (brannix_dll ... SEAMS): what a test may change in a library of its own
// where the real part cannot produce the case in time.
#pragma once
#include <windows.h>

namespace brannix::seams {

// Every probe lookup first waits this long, as behind a name service that does not answer
// (Wine's resolver cannot be made to hang on request).
extern volatile LONG g_probeDelayMs;

// BrannixSeamHeaderLimit(ms) sets g_headerTotalMs (Httpdownloader.h), the header block's
// time limit, so that a test of it takes seconds, not half a minute.

}  // namespace brannix::seams
