// Writes the media the default scenario plays into the Dart project's assets folder: a still
// picture with transparency, three slideshow pictures of different shapes and the alpha-video
// clip (side by side: the mask on the left, the colour picture on the right). Everything is
// drawn here; nothing is downloaded.
//   make_assets <assets folder>
#include <libyuv.h>
#include <png.h>
#include <realtime_standin/stream_publisher.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Shader = std::function<void(int x, int y, uint8_t* rgba)>;

std::vector<uint8_t> draw(int width, int height, const Shader& shader) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) shader(x, y, &pixels[(static_cast<size_t>(y) * width + x) * 4]);
  }
  return pixels;
}

void writePng(const std::filesystem::path& path, int width, int height,
              const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

uint8_t clampByte(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// A badge: a rounded orange panel with a white ring, transparent around it, soft at the edge.
void stillPicture(const std::filesystem::path& folder) {
  const int w = 240, h = 120;
  writePng(folder / "logo.png", w, h, draw(w, h, [&](int x, int y, uint8_t* p) {
    const double dx = std::fmax(0.0, std::fabs(x + 0.5 - w / 2.0) - (w / 2.0 - 40));
    const double dy = std::fmax(0.0, std::fabs(y + 0.5 - h / 2.0) - (h / 2.0 - 40));
    const double edge = 38.0 - std::hypot(dx, dy);  // inside the rounded box when positive
    const double ring = std::fabs(std::hypot(x + 0.5 - 60, y + 0.5 - h / 2.0) - 26.0);
    const bool white = ring < 5.0;
    p[0] = white ? 255 : 240;
    p[1] = white ? 255 : 130;
    p[2] = white ? 255 : 30;
    p[3] = clampByte(edge * 255.0);
  }));
}

// Three pictures: wide, tall and square, each with its own colours and stripes.
void slideshowPictures(const std::filesystem::path& folder) {
  struct Slide {
    const char* name;
    int w, h;
    double r, g, b;
  };
  for (const Slide& s : {Slide{"slide1.png", 1600, 900, 220, 60, 60},
                         Slide{"slide2.png", 600, 1000, 50, 170, 90},
                         Slide{"slide3.png", 800, 800, 60, 90, 210}}) {
    writePng(folder / s.name, s.w, s.h, draw(s.w, s.h, [&](int x, int y, uint8_t* p) {
      const double shade = 0.6 + 0.4 * (x + y) / double(s.w + s.h);
      const bool stripe = ((x + y) / 60) % 2 == 0;
      p[0] = clampByte(s.r * shade + (stripe ? 30 : 0));
      p[1] = clampByte(s.g * shade + (stripe ? 30 : 0));
      p[2] = clampByte(s.b * shade + (stripe ? 30 : 0));
      p[3] = 255;
    }));
  }
}

// The alpha-video clip: 2 s at 30 fps, 1280 x 720, a disc that moves across, its colour
// turning; the left half is the mask (white where the disc is, soft at the rim), the right
// half the colour picture.
void alphaClip(const std::filesystem::path& folder) {
  const int w = 1280, h = 720, half = w / 2, frames = 60;
  realtime_standin::Mp4Writer writer;
  writer.open(folder / "alpha.mp4", w, h, 30);
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), uv(static_cast<size_t>(w) * h / 2);
  for (int n = 0; n < frames; ++n) {
    const double t = n / double(frames);
    const double cx = half * (0.25 + 0.5 * t);
    const double cy = h * 0.5;
    const double radius = h * 0.3;
    const std::vector<uint8_t> rgba = draw(w, h, [&](int x, int yy, uint8_t* p) {
      const int local = x % half;
      const double d = std::hypot(local + 0.5 - cx, yy + 0.5 - cy);
      const double inside = std::fmin(1.0, std::fmax(0.0, radius - d));
      if (x < half) {
        const uint8_t level = clampByte(inside * 255.0);
        p[0] = p[1] = p[2] = level;
      } else {
        p[0] = clampByte(127 + 127 * std::cos(6.283 * (t + local / double(half))));
        p[1] = clampByte(127 + 127 * std::cos(6.283 * (t + 0.33)));
        p[2] = clampByte(127 + 127 * std::cos(6.283 * (t + 0.66 + yy / double(h))));
      }
      p[3] = 255;
    });
    libyuv::ABGRToNV12(rgba.data(), w * 4, y.data(), w, uv.data(), w, w, h);
    writer.writeNv12(y.data(), w, uv.data(), w, static_cast<uint64_t>(n) * 1000 / 30);
  }
  if (!writer.close()) throw std::runtime_error("cannot finish alpha.mp4");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_assets <assets folder>\n");
    return 2;
  }
  try {
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    stillPicture(folder);
    slideshowPictures(folder);
    alphaClip(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
