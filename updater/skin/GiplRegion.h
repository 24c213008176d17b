// The two ways the unit builds a window region from a PNG's alpha plane (pixels with alpha
// 0 are outside). Both give the same region; CreatePngRgn uses the one-call build and falls
// back to the per-run one.
#pragma once
#include <windows.h>

class TPngImage;

namespace gipl_region {

// The runs of non-zero alpha as rectangles, made into a region by one ExtCreateRegion call.
// Null when the system refuses or memory runs out.
HRGN FromRuns(TPngImage* png);
// The documented way: the rectangle (0, 0, w, h), then one exclusive-or per run of alpha 0.
// A failure on the way keeps what was built so far.
HRGN ByCombining(TPngImage* png);

}  // namespace gipl_region
