// The header of the device-independent bitmaps the layer makes, draws and writes.
#pragma once
#include <windows.h>

namespace win {

// An uncompressed DIB of width × |height| pixels at bitCount bits: its rows run from the
// top when height is negative, from the bottom otherwise (GDI's own sign rule). The image
// size is left 0, which uncompressed bitmaps allow.
inline BITMAPINFOHEADER DibHeader(int width, int height, WORD bitCount) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  h.biCompression = BI_RGB;
  return h;
}

// The same header as the BITMAPINFO that the DIB calls take, without a colour table (at 24
// and 32 bits an uncompressed DIB needs none).
inline BITMAPINFO DibInfo(int width, int height, WORD bitCount) {
  BITMAPINFO info = {};
  info.bmiHeader = DibHeader(width, height, bitCount);
  return info;
}

}  // namespace win
