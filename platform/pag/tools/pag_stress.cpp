// pag-stress FILE OUTDIR FIRST_SEED COUNT [FRAMES]
// Damages copies of a PAG file (one to three bytes changed per copy, mostly where the structure
// is) and plays each copy that loads as the player does: a surface of the file's own size, the
// zoom scale mode, FRAMES frames (default 6) spread over its length. Each copy runs in a child
// process, so its peak resident memory is its own and a runaway copy is stopped after 30 s.
// Copies whose slowest frame takes more than 0.4 s of processor time or whose peak memory is
// above 384 MB are kept as OUTDIR/<name>-<seed>.pag and listed, one line each:
//   <seed> <worst frame s> <peak MB> <status>
#include <pag/pag.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Plays the bytes; writes the slowest frame's processor time to `out`. Returns 0 when they
// load, 1 when they are refused.
int play(const std::vector<uint8_t>& bytes, int frames, int out) {
  auto file = pag::PAGFile::Load(bytes.data(), bytes.size());
  double worst = 0;
  int status = 1;
  if (file) {
    status = 0;
    auto surface = pag::PAGSurface::MakeOffscreen(file->width(), file->height());
    if (surface) {
      pag::PAGPlayer player;
      player.setScaleMode(pag::PAGScaleMode::Zoom);
      player.setSurface(surface);
      player.setComposition(file);
      std::vector<uint8_t> pixels(size_t(file->width()) * size_t(file->height()) * 4);
      for (int i = 0; i < frames; ++i) {
        const double t0 = threadSeconds();
        player.setProgress(frames > 1 ? double(i) / (frames - 1) : 0.0);
        player.flush();
        surface->readPixels(pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied, pixels.data(),
                            size_t(file->width()) * 4);
        worst = std::max(worst, threadSeconds() - t0);
        if (write(out, &worst, sizeof worst) != sizeof worst) return 2;
      }
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pag-stress FILE OUTDIR FIRST_SEED COUNT [FRAMES]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string outDir = argv[2];
  const unsigned first = unsigned(std::strtoul(argv[3], nullptr, 10));
  const unsigned count = unsigned(std::strtoul(argv[4], nullptr, 10));
  const int frames = argc > 5 ? std::atoi(argv[5]) : 6;
  auto data = pag::ByteData::FromPath(path);
  if (!data || data->length() < 16) {
    std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
    return 1;
  }
  const std::vector<uint8_t> original(data->data(), data->data() + data->length());
  const std::string stem = std::filesystem::path(path).stem().string();
  std::filesystem::create_directories(outDir);
  for (unsigned seed = first; seed < first + count; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> damaged = original;
    const size_t span = seed % 4 == 0 ? damaged.size() : std::min<size_t>(damaged.size(), 4096);
    const size_t at = 9 + random() % (span - 9);
    const int flips = 1 + int(random() % 3);
    for (int f = 0; f < flips; ++f) {
      damaged[std::min(damaged.size() - 1, at + size_t(f) * (1 + random() % 3))] ^= uint8_t(1 + random() % 255);
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      alarm(30);
      _exit(play(damaged, frames, pipeFds[1]));
    }
    close(pipeFds[1]);
    double worst = 0, value = 0;
    while (read(pipeFds[0], &value, sizeof value) == sizeof value) worst = value;
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double peakMb = double(usage.ru_maxrss) / 1024.0;
    const bool killed = WIFSIGNALED(status);
    if (worst > 0.4 || peakMb > 384 || killed) {
      const std::string kept = outDir + "/" + stem + "-" + std::to_string(seed) + ".pag";
      std::ofstream(kept, std::ios::binary)
          .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
      std::printf("%u %.3f %.0f %s\n", seed, worst, peakMb,
                  killed ? (WTERMSIG(status) == SIGALRM ? "timeout" : "signal") : "ok");
      std::fflush(stdout);
    }
  }
  return 0;
}
