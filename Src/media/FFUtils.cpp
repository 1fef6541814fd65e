/*
 * Gives the media code its shared helpers: deleters that return library objects to their own free
 * functions, colour and pixel format conversion through libswscale, and text and number forms of
 * times. The converter is stateful: ToRGB sets the current picture, PictureToBitmap and
 * BitmapToPicture copy it to and from the bitmap, and FromRGB scales it out again. The last three
 * throw until a ToRGB has succeeded, and a change of depth or a failed ToRGB drops the current
 * picture. The time functions keep no state and pass unset timestamps through as special cases.
 */
#include "media/FFUtils.h"

#include <charconv>
#include <cinttypes>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/AVCodecStubs.h"
#include "media/AVFilterStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "media/SwResampleStubs.h"
#include "media/SwScaleStubs.h"
#include "platform/Exception.h"

namespace rvn {

// The library functions that take a pointer to the pointer set it to null after freeing. Here that
// clears only the parameter's local copy; the smart pointer that calls the deleter manages its
// own.
void AVFormatInputDeleter::operator()(AVFormatContext* context) const {
    avformat_close_input(&context);
}
void AVCodecContextDeleter::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void AVIOContextDeleter::operator()(AVIOContext* context) const {
    avio_closep(&context);
}
void AVFrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}
void AVPacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}
void SwsContextDeleter::operator()(SwsContext* context) const {
    sws_freeContext(context);
}
// av_free pairs with av_malloc; a block from there must not go to free or delete.
void AVMemDeleter::operator()(void* block) const {
    av_free(block);
}
void AVFilterGraphDeleter::operator()(AVFilterGraph* graph) const {
    avfilter_graph_free(&graph);
}
// Frees the whole linked list that starts at inout, so only the head may be owned this way.
void AVFilterInOutDeleter::operator()(AVFilterInOut* inout) const {
    avfilter_inout_free(&inout);
}
void SwrContextDeleter::operator()(SwrContext* context) const {
    swr_free(&context);
}

// Copies plane pointers and line sizes, not pixels. The memory stays the frame's, so the picture
// is valid only while the frame's buffers are.
TPicture TPicture::FromFrame(const AVFrame& frame) {
    TPicture picture;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        picture.data[i] = frame.data[i];
        picture.linesize[i] = frame.linesize[i];
    }
    return picture;
}

TColourDetails TColourDetails::FromFrame(const AVFrame& frame) {
    return {frame.colorspace, frame.color_range};
}

// The returned table belongs to libswscale and must not be freed. SWS_CS_DEFAULT selects the
// BT.601 coefficients.
const int* TColourDetails::Coefficients() const {
    // The scaler's table has no row for RGB (0) and takes it as BT.709.
    return sws_getCoefficients(Space == AVCOL_SPC_RGB ? SWS_CS_DEFAULT : Space);
}

// The YUVJ formats mean full range by themselves, so Range is ignored for them. For other formats
// an unspecified range counts as limited.
bool TColourDetails::FullRange(AVPixelFormat pixFmt) const {
    switch (pixFmt) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return Range == AVCOL_RANGE_JPEG;
    }
}

namespace {

// Needing three components rules out grey, with or without alpha; the flags rule out RGB and
// palette formats. An unknown format has no descriptor and gives false.
bool IsYUVWithChroma(AVPixelFormat pixFmt) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixFmt);
    return desc && desc->nb_components >= 3 && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

} // namespace

// Both sides of the context get the same coefficients and range, so one function serves ToRGB,
// where the YUV format is the source, and FromRGB, where it is the destination. Brightness 0 and
// contrast and saturation 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture
// unadjusted.
void SetScalerColours(SwsContext* context, const TColourDetails& colours, AVPixelFormat yuvPixFmt) {
    if (!IsYUVWithChroma(yuvPixFmt)) return;
    const int* coefficients = colours.Coefficients();
    const int range = colours.FullRange(yuvPixFmt) ? 1 : 0;
    sws_setColorspaceDetails(context, coefficients, range, coefficients, range, 0, 1 << 16, 1 << 16);
}

namespace {

// The libraries' layout of each bitmap depth. 15 and 16 bits hold red in the
// high bits of a little-endian word, as the bitmap does.
struct TDepthRow {
    int bitmapBits;
    // Storage size of a pixel, which differs from bitmapBits only for 15 bits: those pixels fill
    // 16.
    int bitsPixel;
    AVPixelFormat pixFmt;
};
constexpr TDepthRow DepthRows[] = {
    {8, 8, AV_PIX_FMT_BGR8},    {15, 16, AV_PIX_FMT_RGB555LE}, {16, 16, AV_PIX_FMT_RGB565LE},
    {24, 24, AV_PIX_FMT_BGR24}, {32, 32, AV_PIX_FMT_BGRA},
};

// The palette that gives each BGR8 index (blue 2 bits high, red 3 bits low) its colour.
std::vector<uint32_t> BGR8Palette() {
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i) {
        // Each field is stretched to 0..255 with integer division. Index 82 is binary 01 010 010:
        // red 2 and green 2 give 72, blue 1 gives 85, so the entry is 0x484855.
        const uint32_t r = (i & 7) * 255 / 7, g = ((i >> 3) & 7) * 255 / 7, b = (i >> 6) * 255 / 3;
        palette[i] = (r << 16) | (g << 8) | b;
    }
    return palette;
}

} // namespace

// Lays out Picture over a buffer that is kept between calls and grows only when too small; old
// pixels are not preserved. A 100 pixel wide BGR24 row needs 300 bytes and gets a line size of
// 320. Picture is cleared first, so a failed size check or allocation leaves no pointers into an
// old buffer.
bool TScalerPicture::Make(AVPixelFormat pixFmt, int width, int height) {
    // The scaler's vector code writes whole blocks of pixels: it skips the last
    // block of a row whose line size has no room for it, and its stores run
    // past the last row. Rows are aligned and the buffer padded as the
    // libraries do for their frames.
    constexpr int rowAlignment = 64;
    Picture = TPicture();
    const int pictureSize = av_image_get_buffer_size(pixFmt, width, height, rowAlignment);
    if (pictureSize < 0) return false;
    const int size = pictureSize + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!buffer_ || bufferSize_ < size) {
        buffer_.reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size))));
        bufferSize_ = buffer_ ? size : 0;
    }
    return buffer_ && av_image_fill_arrays(Picture.data, Picture.linesize, buffer_.get(), pixFmt, width,
                                           height, rowAlignment) >= 0;
}

TFormatConverter::TFormatConverter() {
    Reset();
}

// An accepted change goes through Reset, so ToRGB must run again before the picture can be used.
// An unknown depth raises and leaves the converter as it was.
void TFormatConverter::SetBitsPixel(int value) {
    if (value == bitsPixel_) return;
    for (const TDepthRow& row : DepthRows) {
        if (row.bitmapBits == value) {
            bitmapBits_ = value;
            Reset();
            return;
        }
    }
    RaiseFmt("Invalid BitsPixel %d", value);
}

void TFormatConverter::Reset() {
    for (const TDepthRow& row : DepthRows) {
        if (row.bitmapBits == bitmapBits_) {
            bitsPixel_ = row.bitsPixel;
            rgbPixFmt_ = row.pixFmt;
        }
    }
    // The old picture has the previous pixel format, so it must not stay current. The palette is
    // filled only for 8 bits, where pixels are indexes.
    own_.Picture = TPicture();
    current_ = nullptr;
    bitmap_.BitsPerPixel = bitmapBits_;
    bitmap_.Palette = bitmapBits_ == 8 ? BGR8Palette() : std::vector<uint32_t>();
}

void TFormatConverter::SizeBitmap(int width, int height) {
    if (bitmap_.Width != width || bitmap_.Height != height || bitmap_.Pixels.empty())
        bitmap_.SetSize(width, height, bitmapBits_);
}

bool TFormatConverter::ToRGB(const TPicture& picture, AVPixelFormat pixFmt, int width, int height,
                             bool copyToBitmap, const TColourDetails& colours) {
    SizeBitmap(width, height);
    // A picture already in the bitmap's format and row size is used in place. current_ then refers
    // to the caller's memory, which must stay valid until the last use of the picture, and
    // BitmapToPicture writes into it.
    if (pixFmt == rgbPixFmt_ && width % 2 == 0 && height % 2 == 0 &&
        TBitmap::RowBytes(width, bitsPixel_) == picture.linesize[0]) {
        callerPicture_ = picture;
        current_ = &callerPicture_;
    } else if (!ScaleIntoOwnPicture(picture, pixFmt, width, height, colours)) {
        return false;
    }
    if (copyToBitmap) PictureToBitmap();
    return true;
}

// sws_getCachedContext returns the old context when its parameters match and otherwise frees it
// and makes a new one. release() therefore hands over ownership first, or the old context would be
// freed twice.
bool TFormatConverter::ScaleIntoOwnPicture(const TPicture& picture, AVPixelFormat pixFmt, int width,
                                           int height, const TColourDetails& colours) {
    const bool laidOut = own_.Make(rgbPixFmt_, width, height);
    // The scaler aborts the process on a format it cannot read instead of failing.
    if (sws_isSupportedInput(pixFmt) > 0)
        toRGB_.reset(sws_getCachedContext(toRGB_.release(), width, height, pixFmt, width, height, rgbPixFmt_,
                                          ScalerFlags, nullptr, nullptr, nullptr));
    else
        toRGB_.reset();
    if (!toRGB_ || !laidOut) {
        current_ = nullptr;
        LastError = "Cannot initialize the toRGB conversion context";
        return false;
    }
    // Set on every call, because a reused context may still hold the colours of an earlier
    // picture.
    SetScalerColours(toRGB_.get(), colours, pixFmt);
    sws_scale(toRGB_.get(), picture.data, picture.linesize, 0, height, own_.Picture.data,
              own_.Picture.linesize);
    current_ = &own_.Picture;
    return true;
}

// Writes into memory that dst points to, which the caller must have laid out for dstPixFmt. The
// current picture stores no size, so width and height must be those given to ToRGB. An unusable
// format returns false with LastError set; a missing picture throws.
bool TFormatConverter::FromRGB(const TPicture& dst, AVPixelFormat dstPixFmt, int width, int height,
                               const TColourDetails& colours) {
    if (!current_) throw Exception("FromRGB needs a picture converted by ToRGB");
    // As in ToRGB: a format the scaler cannot write is refused before it sees it.
    if (sws_isSupportedOutput(dstPixFmt) > 0)
        fromRGB_.reset(sws_getCachedContext(fromRGB_.release(), width, height, rgbPixFmt_, width, height,
                                            dstPixFmt, ScalerFlags, nullptr, nullptr, nullptr));
    else
        fromRGB_.reset();
    if (!fromRGB_) {
        LastError = "Cannot initialize the fromRGB conversion context";
        return false;
    }
    SetScalerColours(fromRGB_.get(), colours, dstPixFmt);
    sws_scale(fromRGB_.get(), current_->data, current_->linesize, 0, height, dst.data, dst.linesize);
    return true;
}

void TFormatConverter::PictureToBitmap() {
    if (!current_) throw Exception("PictureToBitmap needs a picture converted by ToRGB");
    // The two line sizes can differ, since own pictures are aligned to 64 bytes, so rows are
    // copied one by one and only as far as both reach.
    const size_t rowBytes = std::min(current_->linesize[0], bitmap_.Stride);
    for (int y = 0; y < bitmap_.Height; ++y)
        std::memcpy(bitmap_.Row(y), current_->data[0] + static_cast<ptrdiff_t>(y) * current_->linesize[0],
                    rowBytes);
}

// The reverse of PictureToBitmap: changes drawn on the bitmap reach FromRGB only after this copy.
void TFormatConverter::BitmapToPicture() {
    if (!current_) throw Exception("BitmapToPicture needs a picture converted by ToRGB");
    const size_t rowBytes = std::min(current_->linesize[0], bitmap_.Stride);
    for (int y = 0; y < bitmap_.Height; ++y)
        std::memcpy(current_->data[0] + static_cast<ptrdiff_t>(y) * current_->linesize[0], bitmap_.Row(y),
                    rowBytes);
}

std::string FormatAVTime(int64_t microseconds) {
    if (microseconds == AV_NOPTS_VALUE) return "N/A";
    const bool negative = microseconds < 0;
    // Magnitude in unsigned arithmetic: -INT64_MAX-1 is AV_NOPTS_VALUE, so
    // every other value has a representable magnitude.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(microseconds) : microseconds;
    // Rounding comes before the split so that it carries: 59999600 becomes 60000 ms and prints
    // 00:01:00.000, not 60 seconds. Hours are not wrapped at 24.
    const uint64_t milliseconds = (magnitude + 500) / 1000;
    const uint64_t seconds = milliseconds / 1000;
    return StrFmt("%s%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64 ".%.3" PRIu64, negative ? "-" : "",
                  seconds / 3600, seconds / 60 % 60, seconds % 60, milliseconds % 1000);
}

namespace {

// AV_NOPTS_VALUE must pass unscaled, or the callers could no longer recognise it. A time of 450000
// in 1/90000 units gives 5000000.
int64_t ToMicroseconds(AVRational timeBase, int64_t time) {
    const AVRational microsecond{1, AV_TIME_BASE};
    if (time == AV_NOPTS_VALUE || av_cmp_q(timeBase, microsecond) == 0) return time;
    return av_rescale_q(time, timeBase, microsecond);
}

} // namespace

std::string FormatStreamTime(AVRational timeBase, int64_t time) {
    return FormatAVTime(ToMicroseconds(timeBase, time));
}

// Gives seconds with six decimals, and empty text for an unset time where FormatStreamTime gives
// "N/A". For -250000 us the whole part is 0, so the sign is added: "-0.250000". For -1500000 the
// whole part -1 brings its own.
std::string TimeText(AVRational timeBase, int64_t time) {
    if (time == AV_NOPTS_VALUE) return {};
    const int64_t microseconds = ToMicroseconds(timeBase, time);
    const int64_t whole = microseconds / AV_TIME_BASE;
    const int64_t fraction = microseconds % AV_TIME_BASE;
    // Between -1 s and 0 the whole part is 0 and carries no sign of its own.
    const char* sign = microseconds < 0 && whole == 0 ? "-" : "";
    return StrFmt("%s%" PRId64 ".%.6" PRId64, sign, whole, fraction < 0 ? -fraction : fraction);
}

// An unknown rate counts as 25 frames per second, 40000 us, which also avoids dividing by zero.
// The 64-bit product cannot overflow; 30000/1001 gives 33366, rounded down.
int64_t FrameDurationUS(AVRational frameRate) {
    if (frameRate.num == 0 || frameRate.den == 0) return AV_TIME_BASE / 25;
    return int64_t{AV_TIME_BASE} * frameRate.den / frameRate.num;
}

namespace {

// Seconds that local time is ahead of UTC now.
long LocalOffsetSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_gmtoff;
}

} // namespace

std::string TimeZoneText() {
    const long bias = -LocalOffsetSeconds() / 60;
    if (bias == 0) return "UTC";
    // The sign is removed before the split so that both parts are non-negative: 330 minutes gives
    // 05:30.
    const long magnitude = bias < 0 ? -bias : bias;
    return StrFmt("UTC%s%.2ld:%.2ld", bias < 0 ? "-" : "+", magnitude / 60, magnitude % 60);
}

double LocalBiasDays() {
    return LocalOffsetSeconds() / 86400.0;
}

// Days with the time as fraction: with a zero local offset, 43200 gives 25569.5, noon on
// 1970-01-01. The offset added is the one in force at the time of the call.
double UnixTimeToLocalDateTime(int64_t seconds) {
    constexpr double UnixEpochDays = 25569; // 1970-01-01 counted from 1899-12-30
    return static_cast<double>(seconds) / 86400 + UnixEpochDays + LocalBiasDays();
}

// std::to_chars ignores the locale, so the decimal separator is always a point: 2.5 with 3
// decimals gives "2.500". It writes no terminating zero, hence the string is built from the end
// pointer.
std::string FixedText(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

} // namespace rvn
