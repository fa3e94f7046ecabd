// Feeds arbitrary bytes to the PAG reader; whatever it accepts is rendered as the player does
// (its first and middle frames, the zoom scale mode), on a surface of the file's own shape
// scaled to at most 720 pixels on its longer side. What it catches: a crash, an abort where a
// call the player makes fails, what the sanitizers see (a read out of bounds, undefined
// behaviour, a leak), a file whose frames take more memory than -rss_limit_mb, and one that
// hangs (-timeout, a minute). A frame's work is bounded by the renderer's own count of it
// (FrameBudget), which the PAG tests check for the damaged files found here; a file that is
// merely slow is a lead (scripts/fuzz.sh keeps it as slow-unit-*), not a finding, since the
// time an input takes depends on the machine and its load.
#include <pag/pag.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Plays the bytes as the player does; false when a call the player makes fails.
bool play(const uint8_t* data, size_t size) {
  auto file = pag::PAGFile::Load(data, size);
  if (!file) return true;
  if (file->width() <= 0 || file->height() <= 0 || file->frameRate() <= 0) return false;
  const double scale = std::min(1.0, 720.0 / std::max(file->width(), file->height()));
  const int width = std::max(1, int(std::lround(file->width() * scale)));
  const int height = std::max(1, int(std::lround(file->height() * scale)));
  auto surface = pag::PAGSurface::MakeOffscreen(width, height);
  if (!surface) return false;
  pag::PAGPlayer player;
  player.setScaleMode(pag::PAGScaleMode::Zoom);
  player.setSurface(surface);
  player.setComposition(file);
  for (double progress : {0.0, 0.5}) {
    player.setProgress(progress);
    if (!player.flush()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!play(data, size)) std::abort();
  // Cairo keeps fonts and glyphs of every size it met, across files: released after each input
  // (nothing of Cairo's is alive here), so the memory limit measures one file's frames.
  cairo_debug_reset_static_data();
  return 0;
}
