#pragma once
// Pictures to bitmaps and back, owning handles of the library objects, and
// media times as text.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Bitmap.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace rvn {

// Owning handles: each deleter calls the bound free function of its library.
struct AVFormatInputDeleter {
    void operator()(AVFormatContext* context) const;
};
struct AVCodecContextDeleter {
    void operator()(AVCodecContext* context) const;
};
struct AVFrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct AVPacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct SwsContextDeleter {
    void operator()(SwsContext* context) const;
};
struct AVMemDeleter {
    void operator()(void* block) const;
};
struct AVIOContextDeleter {
    void operator()(AVIOContext* context) const;
};
struct AVFilterGraphDeleter {
    void operator()(AVFilterGraph* graph) const;
};
struct AVFilterInOutDeleter {
    void operator()(AVFilterInOut* inout) const;
};
struct SwrContextDeleter {
    void operator()(SwrContext* context) const;
};
// An input context opened by avformat_open_input (closed with avformat_close_input).
using AVFormatInputPtr = std::unique_ptr<AVFormatContext, AVFormatInputDeleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using AVMemPtr = std::unique_ptr<uint8_t, AVMemDeleter>;
// An I/O context opened by avio_open/avio_open2 (closed with avio_closep).
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextDeleter>;
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, AVFilterGraphDeleter>;
using AVFilterInOutPtr = std::unique_ptr<AVFilterInOut, AVFilterInOutDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

// A picture as the libraries lay it out: plane pointers and line sizes.
struct TPicture {
    uint8_t* data[AV_NUM_DATA_POINTERS] = {};
    int linesize[AV_NUM_DATA_POINTERS] = {};

    static TPicture FromFrame(const AVFrame& frame);
};

// The colour matrix and range of YUV samples, as a frame states them.
struct TColourDetails {
    AVColorSpace Space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;

    static TColourDetails FromFrame(const AVFrame& frame);
    // The scaler's YUV-to-RGB coefficients (crv, cbu, cgu, cgv) of the matrix;
    // BT.601's, the scaler's default, where the frame names none.
    const int* Coefficients() const;
    // Full range (0..255) samples: stated so, or in one of the YUVJ formats.
    bool FullRange(AVPixelFormat pixFmt) const;
};

// A picture in a buffer of its own for the scaler to write, kept for the
// next picture that fits in it.
class TScalerPicture {
  public:
    // Lays the picture out for width x height pixels of the format; false
    // when it cannot (Picture is then empty).
    bool Make(AVPixelFormat pixFmt, int width, int height);
    TPicture Picture;

  private:
    AVMemPtr buffer_;
    int bufferSize_ = 0;
};

// Tells the scaler the matrix and range of the YUV side of a conversion to or
// from RGB; brightness, contrast and saturation stay neutral. Other formats
// keep the scaler's own settings.
void SetScalerColours(SwsContext* context, const TColourDetails& colours, AVPixelFormat yuvPixFmt);

// Converts pictures of any pixel format into a bitmap of 8, 15, 16, 24 or 32
// bits per pixel and back. Used by one thread at a time.
class TFormatConverter {
  public:
    TFormatConverter();

    // 16 for both 15- and 16-bit bitmaps.
    int BitsPixel() const { return bitsPixel_; }
    // 8, 15, 16, 24 or 32; anything else raises "Invalid BitsPixel %d".
    void SetBitsPixel(int value);
    AVPixelFormat RGBPixelFormat() const { return rgbPixFmt_; }
    int ScalerFlags = SWS_BICUBIC;
    std::string LastError;

    TBitmap& Bitmap() { return bitmap_; }
    // The converter's own RGB picture.
    TPicture* GetPicture() { return &own_.Picture; }
    // The RGB picture of the last ToRGB: the own one or the caller's; nullptr
    // before any conversion.
    const TPicture* CurrentPicture() const { return current_; }

    // Makes the current RGB picture from `picture`: the caller's own when it is
    // already laid out like a bitmap row, else a scaled copy. YUV samples are
    // read with the matrix and range of `colours`.
    bool ToRGB(const TPicture& picture, AVPixelFormat pixFmt, int width, int height, bool copyToBitmap,
               const TColourDetails& colours = {});
    // Converts the current RGB picture into `dst` of the given format, YUV
    // written with the matrix and range of `colours`.
    bool FromRGB(const TPicture& dst, AVPixelFormat dstPixFmt, int width, int height,
                 const TColourDetails& colours = {});
    void PictureToBitmap();
    void BitmapToPicture();

  private:
    void Reset();
    void SizeBitmap(int width, int height);
    bool ScaleIntoOwnPicture(const TPicture& picture, AVPixelFormat pixFmt, int width, int height,
                             const TColourDetails& colours);

    int bitmapBits_ = 32; // 15 stays apart from 16 here
    int bitsPixel_ = 32;
    AVPixelFormat rgbPixFmt_ = AV_PIX_FMT_BGRA;
    TBitmap bitmap_;
    TScalerPicture own_;
    TPicture callerPicture_;
    const TPicture* current_ = nullptr;
    SwsContextPtr toRGB_;
    SwsContextPtr fromRGB_;
};

// "hh:mm:ss.mmm" of microseconds, rounded to the millisecond; "N/A" for
// AV_NOPTS_VALUE. A negative time gets a leading "-".
std::string FormatAVTime(int64_t microseconds);
// FormatAVTime of a time counted in `timeBase`.
std::string FormatStreamTime(AVRational timeBase, int64_t time);
// Seconds with six decimals ("-1.500000"); empty for AV_NOPTS_VALUE.
std::string TimeText(AVRational timeBase, int64_t time);
// The length of one frame in microseconds; 40000 when the rate is unknown.
int64_t FrameDurationUS(AVRational frameRate);
// "UTC" or "UTC+05:00" / "UTC-01:00": the sign is that of the minutes to add
// to local time to get UTC.
std::string TimeZoneText();
// The local offset from UTC in days, positive ahead of UTC.
double LocalBiasDays();
// Seconds since 1970-01-01 as local days since 1899-12-30.
double UnixTimeToLocalDateTime(int64_t seconds);

// A number with a fixed count of decimals, whatever the locale.
std::string FixedText(double value, int decimals);

} // namespace rvn
