#pragma once
// What every media component shares: the base class with its time-outs, the seek
// flags, the play states and the event types.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Bitmap.h"
#include "platform/MainThread.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

namespace rvn {

class TFFBaseComponent {
  public:
    TFFBaseComponent() = default;
    virtual ~TFFBaseComponent() = default;
    TFFBaseComponent(const TFFBaseComponent&) = delete;
    TFFBaseComponent& operator=(const TFFBaseComponent&) = delete;

    std::string About;
    static constexpr const char* Version = "5.9a";

    int ReadTimeout() const { return readTimeout_; }
    int WriteTimeout() const { return writeTimeout_; }
    virtual void SetReadTimeout(int milliseconds) { readTimeout_ = milliseconds; }
    virtual void SetWriteTimeout(int milliseconds) { writeTimeout_ = milliseconds; }

  private:
    int readTimeout_ = 30000;
    int writeTimeout_ = 30000;
};

enum class TSeekFlag { sfBackward, sfByte, sfAny, sfFrame };

// A set of seek flags, one bit per TSeekFlag.
class TSeekFlags {
  public:
    constexpr TSeekFlags() = default;
    constexpr TSeekFlags(std::initializer_list<TSeekFlag> flags) {
        for (TSeekFlag f : flags)
            bits_ |= Bit(f);
    }
    constexpr bool Has(TSeekFlag f) const { return (bits_ & Bit(f)) != 0; }
    constexpr TSeekFlags& operator|=(TSeekFlag f) {
        bits_ |= Bit(f);
        return *this;
    }
    constexpr TSeekFlags& Remove(TSeekFlag f) {
        bits_ &= ~Bit(f);
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }

  private:
    static constexpr unsigned Bit(TSeekFlag f) { return 1u << static_cast<unsigned>(f); }
    unsigned bits_ = 0;
};

// The avformat seek flags of a set.
int SeekFlagsToAVSeekFlags(TSeekFlags flags);

enum class TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };

// Event types; the sender is the raising component.
using TBeforeFindStreamInfoEvent = std::function<void(void* sender, AVFormatContext* formatContext)>;
using TFileOpenEvent = std::function<void(void* sender, int64_t duration, int frameWidth, int frameHeight,
                                          int& screenWidth, int& screenHeight)>;
using TAudioHookEvent =
    std::function<void(void* sender, int64_t pts, uint8_t* sample, int size, int sampleRate, int channels)>;
using TVideoHookEvent = std::function<void(void* sender, TBitmap& bitmap, int64_t pts, bool& update)>;
// The picture is given as its planes and line sizes.
using TFrameHookEvent = std::function<void(void* sender, uint8_t* const* planes, const int* lineSizes,
                                           AVPixelFormat pixFmt, int width, int height, int64_t pts)>;
using TPositionEvent = std::function<void(void* sender, int64_t pts)>;
using TPlayStateEvent = std::function<void(void* sender, TPlayState state)>;

} // namespace rvn
