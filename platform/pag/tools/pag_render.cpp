// pag-render FILE OUTDIR [FRAMES...]
// Loads a PAG file, prints "width height frameRate duration(us) numTexts numImages" on one
// line and writes the asked frames (default: first, middle, last) as OUTDIR/frame_<n>.png.
// A file it refuses gives a one-line reason and exit code 1.
#include <pag/pag.h>
#include <pag_standin/reader.h>

#include <cairo.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool writePng(const pag::PAGSurface& surface, const std::string& path) {
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, surface.width(), surface.height());
  cairo_surface_flush(image);
  // Cairo keeps premultiplied native-endian ARGB, which is BGRA in memory here.
  surface.readPixels(pag::ColorType::BGRA_8888, pag::AlphaType::Premultiplied,
                     cairo_image_surface_get_data(image),
                     static_cast<size_t>(cairo_image_surface_get_stride(image)));
  cairo_surface_mark_dirty(image);
  const bool ok = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pag-render FILE OUTDIR [FRAMES...]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string outDir = argv[2];
  auto bytes = pag::ByteData::FromPath(path);
  if (!bytes) {
    std::printf("%s: cannot be read\n", path.c_str());
    return 1;
  }
  std::string reason;
  if (!pag_standin::readFile(bytes->data(), bytes->length(), &reason)) {
    std::printf("%s: refused: %s\n", path.c_str(), reason.c_str());
    return 1;
  }
  auto file = pag::PAGFile::Load(bytes->data(), bytes->length(), path);
  const int64_t frames = file->file().main().duration;
  std::printf("%d %d %g %lld %d %d\n", file->width(), file->height(), double(file->frameRate()),
              static_cast<long long>(file->duration()), file->numTexts(), file->numImages());

  std::vector<int64_t> wanted;
  for (int i = 3; i < argc; ++i) {
    int64_t n = 0;
    const char* end = argv[i] + std::char_traits<char>::length(argv[i]);
    if (std::from_chars(argv[i], end, n).ptr != end || n < 0 || n >= frames) {
      std::printf("%s: frame %s is not in 0..%lld\n", path.c_str(), argv[i],
                  static_cast<long long>(frames - 1));
      return 1;
    }
    wanted.push_back(n);
  }
  if (wanted.empty()) wanted = {0, frames / 2, frames - 1};

  std::error_code error;
  std::filesystem::create_directories(outDir, error);
  auto surface = pag::PAGSurface::MakeOffscreen(file->width(), file->height());
  if (!surface) {
    std::printf("%s: no surface of %d x %d\n", path.c_str(), file->width(), file->height());
    return 1;
  }
  pag::PAGPlayer player;
  player.setSurface(surface);
  player.setComposition(file);
  for (int64_t frame : wanted) {
    // The middle of the frame's time, so the progress falls on it whatever the rounding.
    player.setProgress((static_cast<double>(frame) + 0.5) / static_cast<double>(frames));
    player.flush();
    const std::string out = outDir + "/frame_" + std::to_string(frame) + ".png";
    if (!writePng(*surface, out)) {
      std::printf("%s: cannot write %s\n", path.c_str(), out.c_str());
      return 1;
    }
  }
  return 0;
}
