// Feeds arbitrary bytes to the PAG reader; whatever it accepts is rendered, first and last
// frame, on a small surface.
#include <pag/pag.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = pag::PAGFile::Load(data, size);
  if (!file) return 0;
  if (file->width() <= 0 || file->height() <= 0 || file->frameRate() <= 0) std::abort();
  auto surface = pag::PAGSurface::MakeOffscreen(32, 32);
  pag::PAGPlayer player;
  player.setSurface(surface);
  player.setComposition(file);
  for (double progress : {0.0, 1.0}) {
    player.setProgress(progress);
    if (!player.flush()) std::abort();
  }
  return 0;
}
