// Processor time of the stages of the broadcast pipeline, gathered in one process-wide table for
// the broadcast benchmark. While the table is off (always, outside the benchmark) a stage scope
// costs one relaxed atomic load.
//
// While it is on, a scope charges its stage with:
// - the CPU time of the thread that runs it (CLOCK_THREAD_CPUTIME_ID), and
// - for a GPU stage, the CPU time that llvmpipe's rasteriser threads spend meanwhile. Those
//   threads serve every GL context of the process, so GPU stages are then run one at a time
//   process-wide, and each begins and ends with the GPU finish function the benchmark installs
//   (glFinish): the rasteriser work that a stage queued is done, and charged, before it ends,
//   and work queued outside any stage is finished (and left uncharged) before the next begins.
// Nested scopes charge their own stage only: the enclosing stage is paused meanwhile.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <vector>

namespace stage_timing {

enum class Stage : int32_t {
  CameraConversion,   // RGBA camera frame to I420, on the real-time plugin's thread
  CameraUpload,       // the camera's I420 upload and conversion to an RGBA texture
  Beauty,             // the effect engine's processing of the camera texture
  SlideshowDrawing,   // a slideshow frame drawn on the CPU
  LayerUpload,        // upload and conversion of the other layers (slideshow, picture, players)
  AlphaVideo,         // the alpha-video worker's composition and read-back of one frame
  LayerCopies,        // each layer's texture copied at its layout size for a merge
  Merge,              // mirror and rotation passes and the drawing of the layers
  Nv12Readback,       // GPU NV12 conversion and the read-back into the output buffer
  PreviewCopy,        // the composed frame stored in and converted by the preview texture
  Send,               // the composed frame handed to the real-time plugin's main channel
  Count
};

constexpr int32_t kStageCount = static_cast<int32_t>(Stage::Count);

// A label for the table ("beauty", "NV12 and read-back", ...).
const char* stageName(Stage stage);

struct StageFigures {
  int64_t threadNs = 0;    // CPU time of the threads that ran the stage
  int64_t rasterNs = 0;    // CPU time of llvmpipe's rasteriser threads during the stage
  int64_t count = 0;       // scopes that ended
};

using Table = std::array<StageFigures, kStageCount>;

// Switches the table on and clears it. gpuFinish waits until the current thread's GL context has
// finished its queued work (called only on threads with a current context, inside GPU stages).
void enable(void (*gpuFinish)());
void disable();
bool enabled();
Table snapshot();
// CPU time of every llvmpipe rasteriser thread of the process, summed (the threads found by the
// first call that finds any).
int64_t rasterThreadsNs();
// The llvmpipe rasteriser threads of the process now, by thread id.
std::vector<pid_t> findRasterThreads();
// CPU time of the given threads of this process, summed; a thread that has gone counts 0.
int64_t cpuNsOfThreads(const std::vector<pid_t>& threads);
// CPU time of the calling thread.
int64_t threadCpuNs();
// Runs work while no GPU stage runs (for GL work measured beside the stages, which must not share
// llvmpipe's rasteriser threads with them). Without the table on, work just runs.
void runBesideGpuStages(void (*work)(void*), void* context);

class StageScope {
 public:
  StageScope(Stage stage, bool gpu);
  ~StageScope();
  StageScope(const StageScope&) = delete;
  StageScope& operator=(const StageScope&) = delete;

 private:
  void beginSegment();
  void endSegment(bool last);

  Stage stage_;
  bool gpu_ = false;
  bool active_ = false;
  StageScope* parent_ = nullptr;
  int64_t threadStart_ = 0;
  int64_t rasterStart_ = 0;
};

}  // namespace stage_timing
