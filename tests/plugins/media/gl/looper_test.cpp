// The read-back looper: its message queue, the texture exchange, and a packed NV12 texture drawn
// and read back on the looper's own context, which shares the test thread's objects.
#include "common/semaphore.h"
#include "tests/support/gl_test_context.h"
#include "plugins/media/gl/GLObjects.h"
#include "plugins/media/gl/GLRenderLooper.h"
#include "plugins/media/gl/Looper.h"
#include "plugins/media/gl/MultiTexsMerge.h"
#include "plugins/media/gl/NV12CopyAsync.h"
#include "plugins/media/gl/RGB2NV12Algo.h"
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/gl/Quad.h"
#include "plugins/media/gl/ShaderUtils.h"
#include "plugins/media/gl/TexBufferSync.h"

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace {

// Records the messages it handles; message 100 blocks the thread until `gate` is posted.
class RecordingLooper : public Looper {
public:
    ~RecordingLooper() override { stop(); }

    std::vector<int32_t> handled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handled_;
    }
    void endThread() { stop(); }

    Semaphore entered;
    Semaphore gate;
    Semaphore each;

protected:
    void handleMessage(LooperMessage* message) override {
        if (message->what == 100) {
            entered.post();
            gate.wait();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handled_.push_back(message->what * 1000 + message->arg1 + message->arg2 + message->arg3);
        }
        each.post();
    }

private:
    std::mutex mutex_;
    std::vector<int32_t> handled_;
};

TEST(LooperTest, HandlesMessagesInPostingOrderWithTheirArguments) {
    RecordingLooper looper;
    ASSERT_TRUE(looper.isRunning());
    looper.post(1);
    looper.post(2, 5, 6);
    looper.post(3, 1, 2, 3, nullptr);
    for (int i = 0; i < 3; ++i) looper.each.wait();
    EXPECT_EQ(looper.handled(), (std::vector<int32_t>{1000, 2011, 3006}));
}

TEST(LooperTest, ReplaceAllDropsEveryPendingMessage) {
    RecordingLooper looper;
    looper.post(100);
    looper.entered.wait();  // the thread is inside message 100; the rest queue up
    looper.post(2);
    looper.post(3);
    looper.post(4, true);
    looper.gate.post();
    looper.each.wait();
    looper.each.wait();
    looper.endThread();
    EXPECT_EQ(looper.handled(), (std::vector<int32_t>{100000, 4000}));
}

TEST(LooperTest, EndingWaitsForTheMessagesBeforeIt) {
    RecordingLooper looper;
    looper.post(100);
    looper.entered.wait();
    looper.post(7);
    looper.post(8);
    std::thread release([&] { looper.gate.post(); });
    looper.endThread();  // queues the quit behind 7 and 8 and waits for the thread
    release.join();
    EXPECT_EQ(looper.handled(), (std::vector<int32_t>{100000, 7000, 8000}));
    EXPECT_FALSE(looper.isRunning());
    looper.post(9);  // dropped: nothing serves it any more
    EXPECT_EQ(looper.handled().size(), 3u);
}

TEST(LooperTest, NothingIsTakenBehindTheQuitMessage) {
    RecordingLooper looper;
    EXPECT_TRUE(looper.post(100));
    looper.entered.wait();
    looper.quit();
    // Queued behind the quit message it would never be handled: it is refused instead.
    EXPECT_FALSE(looper.post(2));
    looper.gate.post();
    looper.endThread();
    EXPECT_FALSE(looper.post(3));
    EXPECT_EQ(looper.handled(), (std::vector<int32_t>{100000}));
}

TEST(LooperTest, ManyPostersOneConsumer) {
    RecordingLooper looper;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&looper, t] {
            for (int i = 0; i < 200; ++i) looper.post(t + 1, i, 0);
        });
    }
    for (auto& poster : posters) poster.join();
    for (int i = 0; i < 800; ++i) looper.each.wait();
    const auto handled = looper.handled();
    ASSERT_EQ(handled.size(), 800u);
    // Each poster's messages keep their order.
    for (int t = 1; t <= 4; ++t) {
        int32_t last = -1;
        for (int32_t value : handled) {
            if (value / 1000 != t) continue;
            EXPECT_GT(value % 1000, last);
            last = value % 1000;
        }
        EXPECT_EQ(last, 199);
    }
}

// The host's start-up initialisers, as TovaniStudio runs them before its entry function.
const bool kProcessWideMade = [] {
    InitGLRenderLooper();
    InitTexBufferSync();
    return true;
}();

// The host never ends the process-wide looper; this binary ends its thread after the tests, so
// that no thread of ours is left while the leak checker examines the ending process.
class ProcessWideLooperEnd : public testing::Environment {
public:
    void TearDown() override { GLRenderLooper::destroyGlobal(); }
};
testing::Environment* const kProcessWideLooperEnd = testing::AddGlobalTestEnvironment(new ProcessWideLooperEnd);

TEST(LooperTest, TheProcessWideLooperWaitsFromStartUp) {
    ASSERT_TRUE(kProcessWideMade);
    ASSERT_NE(gGLRenderLooper, nullptr);
    EXPECT_TRUE(gGLRenderLooper->isRunning());
    EXPECT_EQ(gGLRenderLooper, InitGLRenderLooper());
    EXPECT_EQ(gGLRenderLooper->finishedJobs(), 0);
    ASSERT_NE(gTexBufferSync, nullptr);
    EXPECT_EQ(gTexBufferSync, InitTexBufferSync());
}

class TexBufferSyncTest : public gltest::GLTest {};

TEST_F(TexBufferSyncTest, TwoSlotsPeekedInOrderAndReleasedByTexture) {
    TexBufferSync exchange;
    EXPECT_EQ(exchange.state(), 0);
    EXPECT_FALSE(exchange.peek().has_value());

    GLsync first = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    GLsync second = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    EXPECT_TRUE(exchange.put(11, first));
    EXPECT_EQ(exchange.state(), 1);
    EXPECT_TRUE(exchange.put(12, second));
    EXPECT_EQ(exchange.state(), 255);
    EXPECT_FALSE(exchange.put(13, nullptr));

    auto peeked = exchange.peek();
    ASSERT_TRUE(peeked.has_value());
    EXPECT_EQ(peeked->texture, 11u);
    EXPECT_EQ(peeked->fence, first);

    exchange.release(11);  // the first slot is free again, the second still holds 12
    EXPECT_FALSE(glIsSync(first));
    EXPECT_EQ(exchange.state(), 0);
    EXPECT_EQ(exchange.peek()->texture, 12u);

    EXPECT_TRUE(exchange.put(14, nullptr));
    EXPECT_EQ(exchange.state(), 255);
    exchange.release(99);  // no slot holds it: every slot is freed
    EXPECT_FALSE(glIsSync(second));
    EXPECT_EQ(exchange.state(), 0);
    EXPECT_FALSE(exchange.peek().has_value());

    EXPECT_TRUE(exchange.put(15, glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)));
    exchange.clear();
    EXPECT_FALSE(exchange.peek().has_value());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A packed NV12 picture of an output of width x height: width / 4 x height x 3 / 2 RGBA texels.
struct PackedPicture {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;
    GLuint texture = 0;
};

PackedPicture makePackedPicture(int32_t width, int32_t height, uint32_t seed) {
    PackedPicture picture{width, height, {}};
    picture.bytes.resize(static_cast<size_t>(width) * height * 3 / 2);
    std::mt19937 random(seed);
    for (auto& byte : picture.bytes) byte = static_cast<uint8_t>(random());
    picture.texture = gltest::makeRGBATexture(width / 4, height * 3 / 2, picture.bytes);
    return picture;
}

// Waits for the looper's thread, for a minute at most: on a loaded machine a first set-up (a
// context of its own) can take seconds.
template <typename Done>
void waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Completion {
    Semaphore done;
    std::atomic<int32_t> calls{0};
    std::atomic<GLuint> lastTexture{0};
};

void onDone(void* user, GLuint texture) {
    auto* completion = static_cast<Completion*>(user);
    completion->lastTexture.store(texture);
    completion->calls.fetch_add(1);
    completion->done.post();
}

class GLRenderLooperTest : public gltest::GLTest {
protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        GLuint vs = 0;
        GLuint fs = 0;
        program_ = CreateProgram(kQuadVertexShader, kQuadFragmentShader, vs, fs);
        ASSERT_NE(program_, 0u);
        createQuad(quad_);
    }
    void TearDown() override {
        deleteQuad(quad_);
        deleteProgram(program_);
    }

    RenderJob jobFor(const PackedPicture& picture, std::vector<uint8_t>& output, Completion& completion) {
        RenderJob job;
        job.texture = picture.texture;
        job.program = program_;
        job.positions = quad_.positions;
        job.texCoords = quad_.texCoords;
        job.indices = quad_.indices;
        job.sharedContext = eglGetCurrentContext();
        job.sharedDisplay = eglGetCurrentDisplay();
        job.width = static_cast<float>(picture.width) / 4.0f;
        job.height = static_cast<float>(picture.height) * 3.0f / 2.0f;
        output.assign(picture.bytes.size(), 0);
        job.output = output.data();
        job.outputLength = static_cast<uint32_t>(output.size());
        job.onDone = &onDone;
        job.user = &completion;
        return job;
    }

    GLuint program_ = 0;
    QuadBuffers quad_;
};

TEST_F(GLRenderLooperTest, ReadsBackPackedNV12ThroughASharedContext) {
    // 1080p and an odd-sized picture whose packed width is not a power of two.
    for (auto [width, height] : {std::pair{1920, 1080}, std::pair{644, 362}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        PackedPicture picture = makePackedPicture(width, height, static_cast<uint32_t>(width));
        glFinish();  // the looper's context sees the upload

        GLRenderLooper looper;
        Completion completion;
        std::vector<uint8_t> output;
        RenderJob job = jobFor(picture, output, completion);
        looper.post(GLRenderLooper::kSetUp, &job);
        looper.post(1, width, height);  // ignored
        looper.post(GLRenderLooper::kDrawAndRead, &job);
        completion.done.wait();
        EXPECT_TRUE(job.readBack);
        EXPECT_EQ(completion.lastTexture.load(), picture.texture);
        EXPECT_EQ(looper.finishedJobs(), 1);
        EXPECT_TRUE(output == picture.bytes) << "read-back bytes differ from the packed picture";

        // A draw without read-back leaves the output alone and calls nobody.
        std::fill(output.begin(), output.end(), 0);
        looper.post(GLRenderLooper::kDraw, &job);
        looper.post(GLRenderLooper::kRelease, &job);
        completion.done.wait();  // release reports the job's texture once more
        EXPECT_FALSE(job.readBack);
        EXPECT_EQ(completion.calls.load(), 2);
        EXPECT_EQ(looper.finishedJobs(), 1);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0; }));
        glDeleteTextures(1, &picture.texture);
    }
    // The test thread's own context still works after the looper released its context.
    PackedPicture after = makePackedPicture(16, 2, 3);
    EXPECT_TRUE(gltest::readTexture(after.texture, 4, 3) == after.bytes);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLRenderLooperTest, EndingWhileReadBacksAreQueuedFinishesThem) {
    PackedPicture picture = makePackedPicture(1280, 720, 7);
    glFinish();
    Completion completion;
    std::vector<uint8_t> output;
    RenderJob job = jobFor(picture, output, completion);
    {
        GLRenderLooper looper;
        looper.post(GLRenderLooper::kSetUp, &job);
        for (int i = 0; i < 5; ++i) looper.post(GLRenderLooper::kDrawAndRead, &job);
        looper.post(GLRenderLooper::kRelease, &job);
    }  // ends with reads still queued: each finishes before the thread ends
    EXPECT_EQ(completion.calls.load(), 6);
    EXPECT_TRUE(output == picture.bytes);
    glDeleteTextures(1, &picture.texture);
}

TEST_F(GLRenderLooperTest, AReadBackSetsTheLooperUpForItsJobAndOneItCannotDoStillCompletes) {
    PackedPicture picture = makePackedPicture(64, 2, 9);
    glFinish();
    GLRenderLooper looper;
    Completion completion;
    std::vector<uint8_t> output;
    RenderJob job = jobFor(picture, output, completion);
    looper.post(GLRenderLooper::kDrawAndRead, &job);  // no set-up before it
    completion.done.wait();
    EXPECT_TRUE(job.readBack);
    EXPECT_TRUE(job.kept);
    EXPECT_EQ(looper.finishedJobs(), 1);
    EXPECT_TRUE(output == picture.bytes) << "read-back bytes differ from the packed picture";

    // Less than one packed texel wide: the looper has no surface for it, and still calls back. It
    // keeps the job all the same, so its poster must release it.
    Completion narrowCompletion;
    std::vector<uint8_t> narrowOutput;
    RenderJob narrow = jobFor(picture, narrowOutput, narrowCompletion);
    narrow.width = 0.5f;
    looper.post(GLRenderLooper::kDrawAndRead, &narrow);
    narrowCompletion.done.wait();
    EXPECT_FALSE(narrow.readBack);
    EXPECT_TRUE(narrow.kept);
    EXPECT_EQ(looper.finishedJobs(), 1);

    // The first job is no longer kept: its release only calls it back. The kept one's forgets it.
    looper.post(GLRenderLooper::kRelease, &job);
    completion.done.wait();
    EXPECT_FALSE(job.kept);
    looper.post(GLRenderLooper::kRelease, &narrow);
    narrowCompletion.done.wait();
    EXPECT_FALSE(narrow.kept);
    EXPECT_EQ(completion.calls.load(), 2);
    EXPECT_EQ(narrowCompletion.calls.load(), 2);
    glDeleteTextures(1, &picture.texture);
}

// The asynchronous road end to end: an RGBA picture converted to packed NV12 on this thread (the
// effect worker's role), its texture and fence put into the exchange, the process-wide looper
// reading it back, the bytes arriving as the merge manager's newest frame.
class NV12CopyAsyncTest : public gltest::GLTest {};

TEST_F(NV12CopyAsyncTest, AFencedPackedTextureReachesTheMergeManager) {
    // The merge manager's own output size, so its NV12 parameters describe the frame.
    constexpr int32_t kWidth = 720;
    constexpr int32_t kHeight = 1280;
    std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
            // Constant over each 2 x 2 block, so every chroma sample is that block's colour.
            const int32_t bx = x / 2;
            const int32_t by = y / 2;
            p[0] = static_cast<uint8_t>(bx * 255 / (kWidth / 2));
            p[1] = static_cast<uint8_t>(by * 255 / (kHeight / 2));
            p[2] = static_cast<uint8_t>((bx * 7 + by * 3) & 0xFF);
            p[3] = 255;
        }
    }
    const GLuint source = gltest::makeRGBATexture(kWidth, kHeight, rgba);

    // What the synchronous read-back gives, and libyuv's conversion of the same picture.
    RGB2NV12Algo nv12;
    nv12.init(kWidth, kHeight);
    std::vector<uint8_t> synchronous(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    uint8_t* planes[] = {synchronous.data()};
    uint32_t length = 0;
    nv12.convert(source, kWidth, kHeight, planes, length);
    ASSERT_EQ(length, synchronous.size());
    std::vector<uint8_t> reference(synchronous.size());
    libyuv::ABGRToNV12(rgba.data(), kWidth * 4, reference.data(), kWidth, reference.data() + kWidth * kHeight,
                       kWidth, kWidth, kHeight);

    MultiTexsMerge merger;
    merger.resize(kWidth, kHeight);
    ASSERT_EQ(FrameMergeManager::getInstance().getOutputConfig().width, kWidth);
    FrameMergeManager::getInstance().setTextureId(kClockLayerKey, 77);  // a preview texture takes frames
    ASSERT_EQ(gTexBufferSync->state(), 0);
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    ASSERT_TRUE(gTexBufferSync->put(nv12.getTexture(), fence));

    const int32_t before = gGLRenderLooper->finishedJobs();
    merger.copyNV12Async();
    waitUntil([&] { return gGLRenderLooper->finishedJobs() != before; });
    ASSERT_EQ(gGLRenderLooper->finishedJobs(), before + 1);
    merger.release();  // waits for the completion in flight
    EXPECT_EQ(gTexBufferSync->state(), 0) << "the exchange's slot is released after the copy";
    merger.copyNV12Async();  // nothing in the exchange: nothing posted
    merger.release();

    const PreviewSnapshot snapshot = FrameMergeManager::getInstance().takePreviewFrame();
    ASSERT_NE(snapshot.frame.data, nullptr);
    ASSERT_EQ(snapshot.frame.length, synchronous.size());
    EXPECT_EQ(snapshot.frame.param.format, ZGFlutterVideoFrameFormat_NV12);
    EXPECT_EQ(snapshot.frame.param.width, kWidth);
    EXPECT_EQ(snapshot.frame.param.height, kHeight);
    const uint8_t* stored = snapshot.frame.data.get();
    EXPECT_TRUE(std::equal(synchronous.begin(), synchronous.end(), stored))
        << "the asynchronous read-back differs from the synchronous one";
    int worst = 0;
    size_t where = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        if (std::abs(stored[i] - reference[i]) > worst) {
            worst = std::abs(stored[i] - reference[i]);
            where = i;
        }
    }
    EXPECT_LE(worst, 2) << "at byte " << where;

    nv12.release();
    glDeleteTextures(1, &source);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A packed NV12 texture of a width x height picture, made by the synchronous conversion, and
// the bytes that conversion read back.
struct ConvertedPicture {
    RGB2NV12Algo nv12;
    std::vector<uint8_t> bytes;
    GLuint source = 0;

    ConvertedPicture(int32_t width, int32_t height, uint32_t seed) {
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
        std::mt19937 random(seed);
        for (auto& byte : rgba) byte = static_cast<uint8_t>(random());
        source = gltest::makeRGBATexture(width, height, rgba);
        nv12.init(width, height);
        bytes.resize(static_cast<size_t>(width) * height * 3 / 2);
        uint8_t* planes[] = {bytes.data()};
        uint32_t length = 0;
        nv12.convert(source, width, height, planes, length);
    }
    ~ConvertedPicture() {
        nv12.release();
        glDeleteTextures(1, &source);
    }
};

// Puts the picture's packed texture into the exchange, has the merger copy it asynchronously and
// returns the bytes that reached the merge manager (empty when none did).
std::vector<uint8_t> copyAsynchronously(MultiTexsMerge& merger, ConvertedPicture& picture) {
    FrameMergeManager::getInstance().setTextureId(kClockLayerKey, 77);  // a preview texture takes frames
    FrameMergeManager::getInstance().takePreviewFrame();
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    if (!gTexBufferSync->put(picture.nv12.getTexture(), fence)) return {};
    const int32_t before = gGLRenderLooper->finishedJobs();
    merger.copyNV12Async();
    waitUntil([] { return gTexBufferSync->state() == 0; });
    if (gGLRenderLooper->finishedJobs() == before) return {};
    const PreviewSnapshot snapshot = FrameMergeManager::getInstance().takePreviewFrame();
    if (snapshot.frame.data == nullptr) return {};
    return {snapshot.frame.data.get(), snapshot.frame.data.get() + snapshot.frame.length};
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
    return count;
}

TEST_F(NV12CopyAsyncTest, EverySizeAndEveryCopierIsReadBackAtItsOwnSize) {
    MultiTexsMerge first;
    MultiTexsMerge second;
    first.resize(720, 1280);
    second.resize(644, 362);
    struct Step {
        MultiTexsMerge* merger;
        int32_t width;
        int32_t height;
        bool newSize;
    };
    const Step steps[] = {
        {&first, 720, 1280, false},
        {&first, 360, 640, true},    // smaller: the old framebuffer would be read
        {&first, 1080, 1920, true},  // larger than the looper's pack buffer was
        {&second, 644, 362, false},  // a second copier, set up while the first one's job is kept
        {&first, 1080, 1920, false}, // the first one again, after the second one's set-up
        {&second, 644, 362, false},
    };
    uint32_t seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.width << "x" << step.height
                                        << (step.merger == &first ? " first" : " second"));
        if (step.newSize) step.merger->setSize(step.width, step.height);
        ConvertedPicture picture(step.width, step.height, seed++);
        const std::vector<uint8_t> copied = copyAsynchronously(*step.merger, picture);
        ASSERT_EQ(copied.size(), picture.bytes.size()) << "no frame of this size arrived";
        EXPECT_EQ(differingBytes(copied, picture.bytes), 0u) << "bytes differ from the synchronous read-back";
    }
    first.release();
    second.release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Stands in for the process-wide looper while it lives.
class LooperInPlaceOfTheGlobal {
public:
    explicit LooperInPlaceOfTheGlobal(GLRenderLooper* looper) : saved_(gGLRenderLooper) { gGLRenderLooper = looper; }
    ~LooperInPlaceOfTheGlobal() { gGLRenderLooper = saved_; }

private:
    GLRenderLooper* saved_;
};

// A read-back looper whose work the test sees: it records the poster (the job's user) of every
// message it handles, and drain returns once every message posted before it has been handled.
class WatchedLooper : public GLRenderLooper {
public:
    ~WatchedLooper() override { stop(); }

    // False when the looper takes no more messages.
    bool drain() {
        if (!post(kDrained)) return false;
        drained_.wait();
        return true;
    }
    void endThread() { stop(); }

    // Messages of this kind handled with the poster's job.
    int32_t count(int32_t what, const void* poster) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int32_t>(std::count(handled_.begin(), handled_.end(), Handled{what, poster}));
    }
    // The last message handled with the poster's job, -1 when none was.
    int32_t last(const void* poster) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = handled_.rbegin(); it != handled_.rend(); ++it) {
            if (it->poster == poster) return it->what;
        }
        return -1;
    }

protected:
    void handleMessage(LooperMessage* message) override {
        if (message->what == kDrained) {
            drained_.post();
            return;
        }
        const auto* job = static_cast<const RenderJob*>(message->obj);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handled_.push_back({message->what, job == nullptr ? nullptr : job->user});
        }
        GLRenderLooper::handleMessage(message);
    }

private:
    static constexpr int32_t kDrained = 100;  // none of the looper's own messages
    struct Handled {
        int32_t what;
        const void* poster;
        bool operator==(const Handled&) const = default;
    };
    std::mutex mutex_;
    std::vector<Handled> handled_;
    Semaphore drained_;
};

// The bytes of the newest frame handed to the merge manager since the last call; empty when none.
std::vector<uint8_t> takeNewFrame() {
    const PreviewSnapshot snapshot = FrameMergeManager::getInstance().takePreviewFrame();
    if (snapshot.frame.data == nullptr || snapshot.frame.shown) return {};
    return {snapshot.frame.data.get(), snapshot.frame.data.get() + snapshot.frame.length};
}

// Puts the texture into the exchange with a fence, has the copier copy it and the looper handle
// everything posted; returns the bytes that reached the merge manager (empty when none did). The
// exchange is empty again afterwards.
std::vector<uint8_t> readBack(NV12CopyAsync& copier, GLuint texture, WatchedLooper& looper) {
    FrameMergeManager::getInstance().setTextureId(kClockLayerKey, 77);  // a preview texture takes frames
    takeNewFrame();
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    if (!gTexBufferSync->put(texture, fence)) return {};
    copier.copy();
    looper.drain();
    gTexBufferSync->clear();
    return takeNewFrame();
}

// Destroys the copier without release, as a merger's destructor does: the copier has the looper
// forget its job first. Then a release and a draw without a job find none kept (with a dangling
// job both would read freed memory).
void destroyLeavingTheLooperNothing(std::unique_ptr<NV12CopyAsync> copier, WatchedLooper& looper) {
    const void* poster = copier.get();
    copier.reset();
    EXPECT_EQ(looper.last(poster), GLRenderLooper::kRelease) << "the looper keeps the job of a copier that went";
    looper.post(GLRenderLooper::kRelease);
    looper.post(GLRenderLooper::kDraw);
    looper.drain();
}

TEST_F(NV12CopyAsyncTest, ACopierIsStillReadBackOnceTheCopierTheLooperWasSetUpForIsReleased) {
    WatchedLooper looper;
    LooperInPlaceOfTheGlobal inPlace(&looper);
    auto stays = std::make_unique<NV12CopyAsync>();
    NV12CopyAsync goes;
    stays->setUp(644, 362);
    goes.setUp(1080, 1920);
    ConvertedPicture forStays(644, 362, 11);
    ConvertedPicture forGoes(1080, 1920, 12);
    EXPECT_EQ(differingBytes(readBack(*stays, forStays.nv12.getTexture(), looper), forStays.bytes), 0u);
    // The looper sets itself up for the second copier, then frees all of it with its release.
    EXPECT_EQ(differingBytes(readBack(goes, forGoes.nv12.getTexture(), looper), forGoes.bytes), 0u);
    goes.release();
    EXPECT_EQ(differingBytes(readBack(*stays, forStays.nv12.getTexture(), looper), forStays.bytes), 0u)
        << "the looper did not set itself up again for the copier that stayed";

    destroyLeavingTheLooperNothing(std::move(stays), looper);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(NV12CopyAsyncTest, ACopierWhoseReadBackTheLooperCouldNotDoIsReleasedFromItWhenItGoes) {
    WatchedLooper looper;
    LooperInPlaceOfTheGlobal inPlace(&looper);
    PackedPicture picture = makePackedPicture(64, 32, 13);
    auto copier = std::make_unique<NV12CopyAsync>();
    copier->setUp(2, 2);  // less than one packed texel wide: the looper has no surface for it
    EXPECT_TRUE(readBack(*copier, picture.texture, looper).empty());
    EXPECT_EQ(copier->copiedFrames(), 1) << "the read-back the looper could not do was not reported";
    EXPECT_EQ(looper.count(GLRenderLooper::kDrawAndRead, copier.get()), 1);
    destroyLeavingTheLooperNothing(std::move(copier), looper);
    glDeleteTextures(1, &picture.texture);
}

TEST_F(NV12CopyAsyncTest, ACopyALooperRefusedIsNotAwaitedAndTheNextCopyGoesToTheNextLooper) {
    NV12CopyAsync copier;
    copier.setUp(720, 1280);
    ConvertedPicture picture(720, 1280, 21);
    {
        WatchedLooper ended;
        LooperInPlaceOfTheGlobal inPlace(&ended);
        EXPECT_EQ(differingBytes(readBack(copier, picture.nv12.getTexture(), ended), picture.bytes), 0u);
        // Another copier sets the looper up for itself and is released, which frees all the GL
        // the looper made; the first one's job stays the one it knows the looper by.
        NV12CopyAsync other;
        other.setUp(320, 240);
        ConvertedPicture otherPicture(320, 240, 22);
        EXPECT_EQ(differingBytes(readBack(other, otherPicture.nv12.getTexture(), ended), otherPicture.bytes), 0u);
        other.release();
        ended.endThread();
        // The looper has ended: it takes neither this read-back nor a set-up.
        ASSERT_TRUE(gTexBufferSync->put(picture.nv12.getTexture(), nullptr));
        copier.copy();
    }
    WatchedLooper next;
    LooperInPlaceOfTheGlobal inPlace(&next);
    copier.copy();  // the texture is still in the exchange
    next.drain();
    const int32_t taken = next.count(GLRenderLooper::kDrawAndRead, &copier);
    EXPECT_EQ(taken, 1) << "the refused read-back was counted in flight, so no later copy is posted";
    // What the refused read-back's completion would do, had it come: else release would wait for it.
    if (taken == 0) NV12CopyAsync::onCopied(&copier, picture.nv12.getTexture());
    EXPECT_EQ(differingBytes(takeNewFrame(), picture.bytes), 0u);
    EXPECT_EQ(gTexBufferSync->state(), 0);
    copier.release();
    EXPECT_EQ(next.last(&copier), GLRenderLooper::kRelease);
}

TEST_F(NV12CopyAsyncTest, ACopierThatGoesLeavesTheLooperNothingOfIt) {
    GLRenderLooper looper;
    LooperInPlaceOfTheGlobal inPlace(&looper);
    {
        auto gone = std::make_unique<MultiTexsMerge>();
        gone->resize(320, 240);
        ConvertedPicture picture(320, 240, 5);
        ASSERT_EQ(copyAsynchronously(*gone, picture).size(), picture.bytes.size());
        gone->release();
    }
    {
        auto gone = std::make_unique<MultiTexsMerge>();
        gone->resize(320, 240);
        ConvertedPicture picture(320, 240, 6);
        ASSERT_EQ(copyAsynchronously(*gone, picture).size(), picture.bytes.size());
        // Destroyed without release: the copier itself has the looper forget its job.
    }
    // Messages that use the kept job find none: a release without a job calls nobody, and a
    // draw draws nothing (with a dangling job both would read freed memory).
    Completion completion;
    looper.post(GLRenderLooper::kRelease);
    looper.post(GLRenderLooper::kDraw);
    RenderJob marker;
    marker.onDone = &onDone;
    marker.user = &completion;
    looper.post(GLRenderLooper::kDrawAndRead, &marker);  // not set up: completes as not read
    completion.done.wait();
    EXPECT_EQ(completion.calls.load(), 1);
    EXPECT_FALSE(marker.readBack);
}

TEST_F(NV12CopyAsyncTest, ALooperWhoseThreadEndedTakesNoCopyAndReleaseReturns) {
    GLRenderLooper ended;
    ended.quit();
    waitUntil([&] { return !ended.isRunning(); });
    ASSERT_FALSE(ended.isRunning());
    LooperInPlaceOfTheGlobal inPlace(&ended);

    ConvertedPicture picture(64, 32, 8);
    MultiTexsMerge merger;
    merger.resize(64, 32);
    ASSERT_TRUE(gTexBufferSync->put(picture.nv12.getTexture(), nullptr));
    merger.copyNV12Async();
    // release waits only for read-backs the looper took; run it where a wait for ever shows.
    // The context moves to the waiting thread with the work.
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    auto released = std::async(std::launch::async, [&] {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        merger.release();
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    });
    if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "release still waits for a read-back that no thread will do\n");
        std::_Exit(1);
    }
    released.get();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    EXPECT_EQ(gTexBufferSync->state(), 1) << "an untaken copy leaves the texture in the exchange";
    gTexBufferSync->clear();
}

TEST_F(NV12CopyAsyncTest, CopiesWhileOneIsInFlightLeaveTheFenceAlone) {
    // A copy made while the previous one is read back must neither wait on nor free the fence
    // that the completion deletes; GL reports any use of a deleted fence as an error.
    MultiTexsMerge merger;
    merger.resize(720, 1280);
    ConvertedPicture picture(720, 1280, 9);
    FrameMergeManager::getInstance().setTextureId(kClockLayerKey, 77);
    for (int round = 0; round < 200; ++round) {
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        ASSERT_TRUE(gTexBufferSync->put(picture.nv12.getTexture(), fence));
        while (gTexBufferSync->state() != 0) merger.copyNV12Async();
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "round " << round;
    }
    merger.release();
}

}  // namespace
