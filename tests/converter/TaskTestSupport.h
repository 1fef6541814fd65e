#pragma once
// What the tests of conversion tasks share: inputs from the lavfi device (an
// endless or a short test picture), outputs that throw the result away, a
// record of the terminate reports, waiting with the main thread's queue
// pumped, and pictures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "converter/FFmpeg.h"
#include "converter/OptTestSupport.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "platform/MainThread.h"
#include "support/TestSupport.h"

namespace rvn::test {

// An endless source: the loop reads it until the task is broken.
inline const char* const kEndlessSource = "testsrc=size=32x24:rate=25";
// About five frames, then the end.
inline const char* const kShortSource = "testsrc=size=32x24:rate=25:duration=0.2";

// Opens the lavfi graph as the task's input file.
inline void AddLavfiInput(TCustomFFmpeg& task, const char* graph) {
    task.InitOptionDefs();
    ASSERT_GE(OpenInput(task, graph, "-f lavfi"), 0) << task.LastError;
}

// An output that encodes and throws away (the null muxer).
inline void AddNullOutput(TCustomFFmpeg& task, const std::string& options = "") {
    task.InitOptionDefs();
    ASSERT_GE(OpenOutput(task, "-", "-f null " + options), 0) << task.LastError;
}

// An output record without a file: enough for a task that never starts.
inline void AddPlaceholderOutput(TCustomFFmpeg& task) {
    task.output_files.push_back(std::make_unique<OutputFile>());
}

// Counts the terminate reports of a task and remembers the last one.
class TTerminateRecord {
  public:
    void Attach(TCustomFFmpeg& task) {
        task.OnTerminate = [this](TCustomFFmpeg& sender) {
            std::lock_guard guard(lock_);
            ++count_;
            thread_ = std::this_thread::get_id();
            finished_ = sender.Finished();
            exception_ = sender.ExceptionRaised();
            message_ = sender.ExceptionMessage();
        };
    }
    int Count() const {
        std::lock_guard guard(lock_);
        return count_;
    }
    std::thread::id Thread() const {
        std::lock_guard guard(lock_);
        return thread_;
    }
    bool Finished() const {
        std::lock_guard guard(lock_);
        return finished_;
    }
    bool Exception() const {
        std::lock_guard guard(lock_);
        return exception_;
    }
    std::string Message() const {
        std::lock_guard guard(lock_);
        return message_;
    }

  private:
    mutable std::mutex lock_;
    int count_ = 0;
    std::thread::id thread_;
    bool finished_ = false;
    bool exception_ = false;
    std::string message_;
};

// Counts the steps of a task's loop (each step reads the task's clock) made in
// threads other than the one that attached the counter.
class TStepCounter {
  public:
    void Attach(TCustomFFmpeg& task) {
        task.Clock = [this, owner = std::this_thread::get_id()] {
            if (std::this_thread::get_id() != owner) ++steps_;
            return av_gettime_relative();
        };
    }
    int64_t Count() const { return steps_; }
    // Waits until the count stays the same over a while: the loop is held.
    bool Held() {
        return WaitUntil([this] {
            const int64_t before = steps_;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return steps_ == before;
        });
    }
    bool Moves() {
        const int64_t before = steps_;
        return WaitUntil([&] { return steps_ > before + 10; });
    }

  private:
    std::atomic<int64_t> steps_{0};
};

// A 4:2:0 picture of one brightness.
inline AVFramePtr GreyFrame(uint8_t luma = 16, int width = 64, int height = 48) {
    AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int y = 0; y < height; ++y)
        std::memset(frame->data[0] + y * frame->linesize[0], luma, width);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < height / 2; ++y)
            std::memset(frame->data[plane] + y * frame->linesize[plane], 128, width / 2);
    return frame;
}

inline uint8_t LumaAt(const AVFrame& frame, int x, int y) {
    return frame.data[0][y * frame.linesize[0] + x];
}

} // namespace rvn::test
