// Decodes each PNG file given on the command line with our codec (to the 8-bit colour and
// alpha planes the pictures use) and with libpng (to 8-bit BGR or BGRA rows: palette and
// low depths expanded, 16 bits scaled), alternating, and prints both speeds in megapixels
// per second and their ratio. Both are checked to give the same pixels first.
//   bench_png [-n ROUNDS] file.png...
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PngCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Decoded {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> bgr, alpha;
};

// Streams straight into the planes, which are kept from one round to the next as libpng's
// rows are.
bool Ours(const std::vector<uint8_t>& file, Decoded* out) {
  png::Image info;
  std::string error;
  return png::DecodeToPlanes(
      file.data(), file.size(), &info,
      [out](const png::Image& i, png::PlaneTarget* t) {
        out->w = i.header.width;
        out->h = i.header.height;
        size_t n = size_t(out->w) * out->h;
        // An alpha plane only where the picture has transparency, as TPngImage asks.
        uint8_t ct = i.header.colorType;
        bool alpha = ct == png::kGreyAlpha || ct == png::kRgba || i.HasTransparency();
        out->bgr.resize(n * 3);
        out->alpha.resize(alpha ? n : 0);
        *t = {out->bgr.data(), size_t(out->w) * 3, alpha ? out->alpha.data() : nullptr, out->w};
        return true;
      },
      &error);
}

struct Reader {
  const std::vector<uint8_t>* file;
  size_t pos;
};

void ReadFn(png_structp p, png_bytep data, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(p));
  if (r->pos + n > r->file->size()) png_error(p, "truncated");
  std::memcpy(data, r->file->data() + r->pos, n);
  r->pos += n;
}

// libpng to interleaved 8-bit BGR(A); rows kept for the comparison.
bool Libpng(const std::vector<uint8_t>& file, std::vector<uint8_t>* pixels, int* channels) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  Reader r{&file, 0};
  png_set_read_fn(p, &r, ReadFn);
  png_read_info(p, info);
  png_set_expand(p);
  png_set_scale_16(p);
  png_set_gray_to_rgb(p);
  png_set_bgr(p);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  uint32_t w = png_get_image_width(p, info), h = png_get_image_height(p, info);
  *channels = png_get_channels(p, info);
  size_t rowBytes = png_get_rowbytes(p, info);
  pixels->resize(rowBytes * h);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = pixels->data() + y * rowBytes;
  png_read_image(p, rows.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  (void)w;
  return true;
}

// What the file's header says it is, e.g. "RGBA 8-bit Adam7", so that no row's label can
// differ from its data.
std::string Kind(const std::vector<uint8_t>& file) {
  png::Image img;
  if (!png::Decode(file.data(), file.size(), &img, nullptr)) return "?";
  const char* names[] = {"grey", "?", "RGB", "palette", "grey+alpha", "?", "RGBA"};
  const png::Header& h = img.header;
  std::string kind = h.colorType <= 6 ? names[h.colorType] : "?";
  kind += " " + std::to_string(h.bitDepth) + "-bit";
  if (h.interlace) kind += " Adam7";
  return kind;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-n" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_png [-n ROUNDS] file.png...\n");
    return 2;
  }
  double oursTotal = 0, libTotal = 0, pixelsTotal = 0;
  const size_t kLarge = 8000000;
  double lowest = 1e30, lowestLarge = 1e30;
  std::string lowestName, lowestLargeName;
  int count = 0, below = 0;
  std::printf("%-34s %-18s %10s %12s %12s %7s\n", "image", "kind (from IHDR)", "pixels",
              "ours MP/s", "libpng MP/s", "ratio");
  for (const std::string& name : files) {
    std::ifstream f(name, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), {});
    Decoded d;
    std::vector<uint8_t> lp;
    int ch = 0;
    if (!Ours(file, &d) || !Libpng(file, &lp, &ch)) {
      std::fprintf(stderr, "%s: does not decode\n", name.c_str());
      return 1;
    }
    // Same pixels (colour, and alpha where libpng has it), or the race means nothing.
    size_t n = size_t(d.w) * d.h;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* q = &lp[i * ch];
      bool alphaDiffers = ch == 4 ? d.alpha.empty() || q[3] != d.alpha[i] : !d.alpha.empty();
      if (std::memcmp(q, &d.bgr[3 * i], 3) != 0 || alphaDiffers) {
        std::fprintf(stderr, "%s: pixel %zu differs from libpng\n", name.c_str(), i);
        return 1;
      }
    }
    double ours = 1e30, lib = 1e30;  // best of the rounds, interleaved, order flipping
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 2; ++k) {
        bool oursNow = (r + k) % 2 == 0;
        auto t0 = Clock::now();
        if (oursNow) Ours(file, &d);
        else Libpng(file, &lp, &ch);
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        double& best = oursNow ? ours : lib;
        best = std::min(best, t);
      }
    }
    double mp = double(n) / 1e6;
    std::string base = name.substr(name.find_last_of('/') + 1);
    double ratio = lib / ours;
    std::printf("%-34s %-18s %10zu %12.1f %12.1f %7.2f\n", base.c_str(), Kind(file).c_str(), n,
                mp / ours, mp / lib, ratio);
    oursTotal += ours;
    libTotal += lib;
    pixelsTotal += mp;
    ++count;
    if (ratio < 1.0) ++below;
    if (ratio < lowest) {
      lowest = ratio;
      lowestName = base;
    }
    if (n >= kLarge && ratio < lowestLarge) {
      lowestLarge = ratio;
      lowestLargeName = base;
    }
  }
  std::printf("%-34s %-18s %10.0f %12.1f %12.1f %7.2f\n", "all (total time)", "", pixelsTotal * 1e6,
              pixelsTotal / oursTotal, pixelsTotal / libTotal, libTotal / oursTotal);
  std::printf("lowest ratio %.2f (%s); %d of %d pictures below 1.00\n", lowest,
              lowestName.c_str(), below, count);
  if (!lowestLargeName.empty()) {
    std::printf("lowest ratio of pictures of 8 megapixels or more %.2f (%s)\n", lowestLarge,
                lowestLargeName.c_str());
  }
  std::printf("ratio = libpng time / our time (above 1: ours is faster)\n");
  return 0;
}
