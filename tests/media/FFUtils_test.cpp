/*
 * Pins the exact output of the time, frame-duration and time-zone helpers, then drives
 * TFormatConverter both ways between FFmpeg frames and a bitmap. The converter tests build a
 * one-colour frame, call ToRGB and read the bitmap with BitmapPixel, which holds its own account
 * of each depth's byte layout. For the way back they call FromRGB into a second frame whose
 * starting colour differs from the expected one, so a conversion that writes nothing fails.
 * FromRGB and the bitmap copies need the picture left by an earlier ToRGB, and a change of depth
 * drops that picture.
 */
#include "media/FFUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "media/AVUtilStubs.h"
#include "media/SwScaleStubs.h"
#include "platform/Exception.h"
#include "support/MediaLibraries.h"

namespace rvn {
namespace {

// Initialising this constant is what registers the environment: it happens before main, so
// googletest knows it when the tests start. Googletest takes ownership and deletes the object, so
// nothing here may.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(DecoderLibraries));

// ---- time text ----

TEST(TimeText, FormatAVTimeRoundsToTheMillisecondAndKeepsTheSign) {
    // Rounding can carry: 999999 becomes a full second, while 3723456499 stays at .456 because 499
    // is below half a millisecond. AV_NOPTS_VALUE is INT64_MIN, so the value after it is the most
    // negative real time. Its magnitude is INT64_MAX, which leaves no headroom for adding half a
    // millisecond in 64 bits.
    const struct {
        int64_t microseconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00.000"},          {3723456789, "01:02:03.457"},
        {3723456499, "01:02:03.456"}, {999999, "00:00:01.000"},
        {-500000, "-00:00:00.500"},   {-1500000, "-00:00:01.500"},
        {AV_NOPTS_VALUE, "N/A"},      {AV_NOPTS_VALUE + 1, "-2562047788:00:54.776"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatAVTime(c.microseconds), c.text) << c.microseconds;
}

// Dividing -500000 by a million gives 0 whole seconds, and an integer 0 has no sign, so the minus
// has to come from the input. A missing time gives an empty string here, not the N/A of
// FormatAVTime.
TEST(TimeText, TimeTextKeepsTheSignBetweenMinusOneAndZero) {
    const AVRational us{1, AV_TIME_BASE};
    EXPECT_EQ(TimeText(us, -1500000), "-1.500000");
    EXPECT_EQ(TimeText(us, -500000), "-0.500000");
    EXPECT_EQ(TimeText(us, 1400000), "1.400000");
    EXPECT_EQ(TimeText(us, 0), "0.000000");
    EXPECT_EQ(TimeText(us, AV_NOPTS_VALUE), "");
    EXPECT_EQ(TimeText({1, 90000}, 126000), "1.400000");
    EXPECT_EQ(TimeText({1, 90000}, -45000), "-0.500000");
}

TEST(TimeText, FormatStreamTimeRescalesFromTheStreamTimeBase) {
    // 45 ticks of 1/90000 s are exactly 500 microseconds, so 61.0005 s tests the halfway case,
    // which rounds up to 61.001.
    EXPECT_EQ(FormatStreamTime({1, 90000}, 90000 * 61 + 45), "00:01:01.001");
    EXPECT_EQ(FormatStreamTime({1, 1000}, 2500), "00:00:02.500");
    EXPECT_EQ(FormatStreamTime({1, 90000}, AV_NOPTS_VALUE), "N/A");
}

// 1001/30000 s is 33366.67 microseconds and is cut, not rounded, to 33366. A zero in either part
// of the rate gives 40000, the duration at 25 frames per second, instead of a division by zero.
TEST(TimeText, FrameDuration) {
    EXPECT_EQ(FrameDurationUS({25, 1}), 40000);
    EXPECT_EQ(FrameDurationUS({30000, 1001}), 33366);
    EXPECT_EQ(FrameDurationUS({0, 1}), 40000);
    EXPECT_EQ(FrameDurationUS({25, 0}), 40000);
}

// Changes the TZ variable of the whole process, so the fixture must put it back or later tests
// would run in the wrong zone. The old value is taken while the fixture is constructed, before a
// test body can call SetZone.
class TimeZone : public ::testing::Test {
  protected:
    void SetZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // Copies the text, because a later setenv may invalidate the pointer that getenv returned. The
    // empty optional keeps a variable that was not set apart from one set to an empty string;
    // TearDown unsets the first and restores the second.
    std::optional<std::string> saved_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(TimeZone, TextCarriesTheSignOfTheBias) {
    // A POSIX zone string states what is added to local time to reach UTC, hence the minus for a
    // zone ahead of it. TimeZoneText keeps that sign, but LocalBiasDays is positive for the same
    // zone, so the two cannot be swapped without a negation.
    SetZone("XXX-1"); // one hour ahead of UTC
    EXPECT_EQ(TimeZoneText(), "UTC-01:00");
    EXPECT_DOUBLE_EQ(LocalBiasDays(), 1.0 / 24);
    SetZone("XXX+5:30"); // five and a half hours behind
    EXPECT_EQ(TimeZoneText(), "UTC+05:30");
    SetZone("UTC0");
    EXPECT_EQ(TimeZoneText(), "UTC");
    // Half a day after Unix time 0 gives the fraction .5, so day 25569 is 1970-01-01. UTC0 must
    // still be set here, or the zone's offset would shift the result.
    EXPECT_DOUBLE_EQ(UnixTimeToLocalDateTime(86400 / 2), 25569.5);
}

TEST(TimeText, FixedTextIgnoresTheLocale) {
    // The second argument is the number of decimals. With 0 the point goes too, but the zero of 90
    // belongs to the number and has to stay.
    EXPECT_EQ(FixedText(29.97002997, 2), "29.97");
    EXPECT_EQ(FixedText(25, 0), "25");
    EXPECT_EQ(FixedText(90, 0), "90");
}

// ---- format converter ----

// One colour as the bitmap stores it, read back through the bitmap's layout.
struct Rgb {
    int r, g, b;
};

// Widens each depth to 0..255 per channel so that one colour check serves them all: a full 5-bit
// channel gives 31 * 255 / 31 = 255, and a full 6-bit green gives 63 * 255 / 63 = 255.
Rgb BitmapPixel(const TBitmap& bitmap, int x, int y) {
    const uint8_t* row = bitmap.Row(y);
    switch (bitmap.BitsPerPixel) {
    case 8: {
        // Palette entries hold red in bits 16 to 23 and blue in the lowest byte. at() throws on an
        // index beyond the palette, so a short palette fails the test instead of reading stray
        // memory.
        const uint32_t colour = bitmap.Palette.at(row[x]);
        return {int(colour >> 16 & 0xFF), int(colour >> 8 & 0xFF), int(colour & 0xFF)};
    }
    case 15: {
        // The word is stored low byte first, with red in bits 10 to 14 and the top bit ignored.
        const int word = row[2 * x] | row[2 * x + 1] << 8;
        return {(word >> 10 & 31) * 255 / 31, (word >> 5 & 31) * 255 / 31, (word & 31) * 255 / 31};
    }
    case 16: {
        // Green has six bits here, which moves red up to bits 11 to 15.
        const int word = row[2 * x] | row[2 * x + 1] << 8;
        return {(word >> 11 & 31) * 255 / 31, (word >> 5 & 63) * 255 / 63, (word & 31) * 255 / 31};
    }
    case 24:
        return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    default:
        return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    }
}

// Writes pure red at every pixel, in the bitmap's layout.
void PaintRed(TBitmap& bitmap) {
    for (int y = 0; y < bitmap.Height; ++y) {
        uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width; ++x) {
            switch (bitmap.BitsPerPixel) {
            case 8:
                row[x] = 7; // red 3 bits, no green, no blue
                break;
            case 15:
                // 0x7C00 is 31 << 10, every red bit of the 5-5-5 word, written low byte first. The
                // 5-6-5 case below uses 0xF800, which is 31 << 11.
                row[2 * x] = 0x00, row[2 * x + 1] = 0x7C;
                break;
            case 16:
                row[2 * x] = 0x00, row[2 * x + 1] = 0xF8;
                break;
            case 24:
                row[3 * x] = 0, row[3 * x + 1] = 0, row[3 * x + 2] = 255;
                break;
            default:
                row[4 * x] = 0, row[4 * x + 1] = 0, row[4 * x + 2] = 255, row[4 * x + 3] = 255;
            }
        }
    }
}

// The bounds are loose because low depths and the trip through YUV do not return exactly 255, 0,
// 0. They still reject swapped red and blue channels.
bool IsRed(Rgb c) {
    return c.r > 200 && c.g < 60 && c.b < 60;
}

// A frame of one colour in the given format.
AVFramePtr SolidFrame(AVPixelFormat format, int width, int height, Rgb colour) {
    // Paints in RGB24, where a pixel is three plain bytes, and lets swscale produce the other
    // formats, so a caller can ask for a planar format without knowing its layout.
    AVFramePtr rgb(av_frame_alloc());
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = width;
    rgb->height = height;
    // EXPECT is used since the ASSERT macros return without a value and do not compile in a
    // function that returns a frame.
    EXPECT_GE(av_frame_get_buffer(rgb.get(), 0), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // linesize can exceed 3 * width through alignment padding, so the row offset must come
            // from it and not from the width.
            uint8_t* p = rgb->data[0] + y * rgb->linesize[0] + 3 * x;
            p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
        }
    if (format == AV_PIX_FMT_RGB24) return rgb;
    AVFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    SwsContextPtr sws(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, format, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr));
    sws_scale(sws.get(), rgb->data, rgb->linesize, 0, height, frame->data, frame->linesize);
    return frame;
}

// Red comes first in RGB24, the reverse of the byte order that BitmapPixel reads at 24 bits.
Rgb FramePixelRGB24(const AVFrame& frame, int x, int y) {
    const uint8_t* p = frame.data[0] + y * frame.linesize[0] + 3 * x;
    return {p[0], p[1], p[2]};
}

struct DepthCase {
    int bits;
    AVPixelFormat source;
};
// Googletest finds this overload by argument-dependent lookup and uses it to describe a failing
// case. Every source other than RGB24 prints as yuv420p, so a new source format needs its own text
// here.
void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.bits << " bits from " << (c.source == AV_PIX_FMT_RGB24 ? "rgb24" : "yuv420p");
}

class ConverterDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ConverterDepth, RedFrameComesOutRedInTheBitmap) {
    const auto [bits, source] = GetParam();
    TFormatConverter converter;
    // The depth is set before ToRGB, since changing it afterwards would discard the converted
    // picture.
    converter.SetBitsPixel(bits);
    AVFramePtr frame = SolidFrame(source, 34, 18, {255, 0, 0});
    ASSERT_TRUE(converter.ToRGB(TPicture::FromFrame(*frame), source, 34, 18, true)) << converter.LastError;
    const TBitmap& bitmap = converter.Bitmap();
    ASSERT_EQ(bitmap.BitsPerPixel, bits);
    ASSERT_EQ(bitmap.Width, 34);
    ASSERT_EQ(bitmap.Height, 18);
    // Every pixel is checked, because 34 is no multiple of 8 and faults tend to show in the last
    // columns. ASSERT stops at the first bad pixel rather than reporting up to 612.
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 34; ++x) {
            const Rgb c = BitmapPixel(bitmap, x, y);
            ASSERT_TRUE(IsRed(c)) << "pixel " << x << "," << y << " is " << c.r << "," << c.g << "," << c.b;
        }
}

// The frame starts blue, so the picture held after ToRGB is blue as well. Red can reach the output
// only if BitmapToPicture carries the painted bitmap back into that picture before FromRGB reads
// it.
TEST_P(ConverterDepth, RedBitmapComesBackRedInTheFrame) {
    const auto [bits, source] = GetParam();
    TFormatConverter converter;
    converter.SetBitsPixel(bits);
    AVFramePtr frame = SolidFrame(source, 34, 18, {0, 0, 255});
    ASSERT_TRUE(converter.ToRGB(TPicture::FromFrame(*frame), source, 34, 18, true));
    PaintRed(converter.Bitmap());
    converter.BitmapToPicture();
    AVFramePtr back = SolidFrame(AV_PIX_FMT_RGB24, 34, 18, {0, 0, 0});
    ASSERT_TRUE(converter.FromRGB(TPicture::FromFrame(*back), AV_PIX_FMT_RGB24, 34, 18));
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 34; ++x) {
            const Rgb c = FramePixelRGB24(*back, x, y);
            ASSERT_TRUE(IsRed(c)) << "pixel " << x << "," << y << " is " << c.r << "," << c.g << "," << c.b;
        }
}

// Each depth runs once from YUV, which needs a colour matrix, and once from RGB24, which does not,
// so a failure in only one group points at the stage at fault.
INSTANTIATE_TEST_SUITE_P(AllDepths, ConverterDepth,
                         ::testing::Values(DepthCase{8, AV_PIX_FMT_YUV420P},
                                           DepthCase{15, AV_PIX_FMT_YUV420P},
                                           DepthCase{16, AV_PIX_FMT_YUV420P},
                                           DepthCase{24, AV_PIX_FMT_YUV420P},
                                           DepthCase{32, AV_PIX_FMT_YUV420P}, DepthCase{8, AV_PIX_FMT_RGB24},
                                           DepthCase{15, AV_PIX_FMT_RGB24}, DepthCase{16, AV_PIX_FMT_RGB24},
                                           DepthCase{24, AV_PIX_FMT_RGB24}, DepthCase{32, AV_PIX_FMT_RGB24}));

// 0x40C080 as the ffmpeg tool writes it in each matrix and range: the bitmap
// shows the colour, and the colour goes back into the same samples.
struct ColourCase {
    const char* name;
    AVPixelFormat format;
    TColourDetails colours;
    // The samples expected for red 64, green 192, blue 128. For limited BT.601 the luma is 0.299 *
    // 64 + 0.587 * 192 + 0.114 * 128 = 146.4, and 16 + 146.4 * 219 / 255 = 141.8 is stored as 142.
    int y, u, v;
};
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes the samples directly, so no scaler picks a matrix for the input. Chroma planes are filled
// at half width and height, which holds only for 8-bit planar 4:2:0 formats with even sizes.
AVFramePtr SolidYUVFrame(AVPixelFormat format, int width, int height, int y, int u, int v) {
    AVFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    const int samples[3] = {y, u, v};
    for (int plane = 0; plane < 3; ++plane)
        for (int row = 0; row < (plane ? height / 2 : height); ++row)
            std::memset(frame->data[plane] + row * frame->linesize[plane], samples[plane],
                        static_cast<size_t>(plane ? width / 2 : width));
    return frame;
}

class ConverterColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ConverterColours, EveryMatrixAndRangeGivesTheSameColourBothWays) {
    const ColourCase c = GetParam();
    TFormatConverter converter;
    AVFramePtr frame = SolidYUVFrame(c.format, 16, 8, c.y, c.u, c.v);
    ASSERT_TRUE(converter.ToRGB(TPicture::FromFrame(*frame), c.format, 16, 8, true, c.colours));
    const Rgb shown = BitmapPixel(converter.Bitmap(), 5, 3);
    EXPECT_NEAR(shown.r, 64, 2);
    EXPECT_NEAR(shown.g, 192, 2);
    EXPECT_NEAR(shown.b, 128, 2);
    AVFramePtr back = SolidYUVFrame(c.format, 16, 8, 0, 0, 0);
    ASSERT_TRUE(converter.FromRGB(TPicture::FromFrame(*back), c.format, 16, 8, c.colours));
    // Luma is read at column 5, row 3. The chroma sample covering that pixel is at half of both,
    // rounded down: column 2, row 1. One step of rounding is allowed in each.
    EXPECT_NEAR(back->data[0][3 * back->linesize[0] + 5], c.y, 1);
    EXPECT_NEAR(back->data[1][back->linesize[1] + 2], c.u, 1);
    EXPECT_NEAR(back->data[2][back->linesize[2] + 2], c.v, 1);
}

// Empty colour details must act as limited BT.601, so Unstated shares its samples with Bt601.
// YUVJ420P implies full range by itself and must match Bt601Full. The lambda's names become part
// of the test names, so they have to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    All, ConverterColours,
    ::testing::Values(
        ColourCase{"Unstated", AV_PIX_FMT_YUV420P, {}, 142, 119, 76},
        ColourCase{"Bt601", AV_PIX_FMT_YUV420P, {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}, 142, 119, 76},
        ColourCase{"Bt601Full", AV_PIX_FMT_YUV420P, {AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG}, 147, 118, 69},
        ColourCase{"Bt601FullByFormat", AV_PIX_FMT_YUVJ420P, {}, 147, 118, 69},
        ColourCase{"Bt709", AV_PIX_FMT_YUV420P, {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}, 153, 113, 74},
        ColourCase{"Bt709Full", AV_PIX_FMT_YUV420P, {AVCOL_SPC_BT709, AVCOL_RANGE_JPEG}, 159, 111, 67},
        ColourCase{"Bt2020", AV_PIX_FMT_YUV420P, {AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG}, 148, 116, 74}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatConverter, BitmapRowsFitThePictureIsUsedInPlace) {
    TFormatConverter converter;
    AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = 640;
    frame->height = 480;
    // Alignment 1 leaves no padding, so a row is exactly 640 * 4 = 2560 bytes. The converter then
    // points at the frame's own data, and the frame must outlive any use of CurrentPicture.
    ASSERT_GE(av_frame_get_buffer(frame.get(), 1), 0);
    ASSERT_EQ(frame->linesize[0], 2560);
    const TPicture picture = TPicture::FromFrame(*frame);
    ASSERT_TRUE(converter.ToRGB(picture, AV_PIX_FMT_BGRA, 640, 480, false));
    EXPECT_EQ(converter.CurrentPicture()->data[0], frame->data[0]);
    EXPECT_NE(converter.CurrentPicture(), converter.GetPicture());
}

// A row of 641 pixels takes 2564 bytes, which the default alignment pads, so the rows no longer
// match and the converter has to fill a picture of its own. The pixel read is the last one of the
// last row.
TEST(FormatConverter, OddWidthIsScaledIntoItsOwnPicture) {
    // Also the last pixels of a row that is no whole number of 8-pixel blocks.
    TFormatConverter converter;
    AVFramePtr frame = SolidFrame(AV_PIX_FMT_BGRA, 641, 480, {0, 255, 0});
    ASSERT_TRUE(converter.ToRGB(TPicture::FromFrame(*frame), AV_PIX_FMT_BGRA, 641, 480, true));
    EXPECT_EQ(converter.CurrentPicture(), converter.GetPicture());
    EXPECT_NE(converter.CurrentPicture()->data[0], frame->data[0]);
    const Rgb c = BitmapPixel(converter.Bitmap(), 640, 479);
    EXPECT_TRUE(c.g > 200 && c.r < 60 && c.b < 60);
}

TEST(FormatConverter, BitsPixel) {
    TFormatConverter converter;
    EXPECT_EQ(converter.BitsPixel(), 32);
    EXPECT_EQ(converter.RGBPixelFormat(), AV_PIX_FMT_BGRA);
    try {
        converter.SetBitsPixel(12);
        ADD_FAILURE() << "12 bits accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
    }
    AVFramePtr frame = SolidFrame(AV_PIX_FMT_RGB24, 16, 16, {1, 2, 3});
    ASSERT_TRUE(converter.ToRGB(TPicture::FromFrame(*frame), AV_PIX_FMT_RGB24, 16, 16, false));
    // The picture was made for 32 bits, so the new depth must drop it; CurrentPicture is null
    // until the next ToRGB.
    converter.SetBitsPixel(24);
    EXPECT_EQ(converter.BitsPixel(), 24);
    EXPECT_EQ(converter.RGBPixelFormat(), AV_PIX_FMT_BGR24);
    EXPECT_EQ(converter.CurrentPicture(), nullptr);
    // Depth 15 reports itself as 16, so only RGBPixelFormat tells 5-5-5 from 5-6-5.
    converter.SetBitsPixel(15);
    EXPECT_EQ(converter.BitsPixel(), 16);
    converter.SetBitsPixel(16); // reads 16 already: stays 15-bit
    EXPECT_EQ(converter.RGBPixelFormat(), AV_PIX_FMT_RGB555LE);
}

// Formats the scaler cannot take fail the call with a text, never the process.
TEST(FormatConverter, InvalidPixelFormatsFailWithATextAndLeaveNoPicture) {
    const struct {
        const char* name;
        AVPixelFormat format;
    } cases[] = {
        {"none", AV_PIX_FMT_NONE},
        {"one past the last", AV_PIX_FMT_NB},
        {"negative", static_cast<AVPixelFormat>(-7)},
        {"a hardware surface", AV_PIX_FMT_VAAPI},
    };
    AVFramePtr frame = SolidFrame(AV_PIX_FMT_RGB24, 16, 16, {1, 2, 3});
    const TPicture picture = TPicture::FromFrame(*frame);
    for (const auto& c : cases) {
        // A fresh converter for each case keeps a picture or text from the previous format from
        // hiding a failure.
        TFormatConverter converter;
        EXPECT_FALSE(converter.ToRGB(picture, c.format, 16, 16, true)) << c.name;
        EXPECT_EQ(converter.LastError, "Cannot initialize the toRGB conversion context") << c.name;
        EXPECT_EQ(converter.CurrentPicture(), nullptr) << c.name;

        // FromRGB throws when there is no picture, so a valid conversion comes first to get it as
        // far as the bad target format. LastError is then cleared, so the text checked below must
        // come from FromRGB.
        ASSERT_TRUE(converter.ToRGB(picture, AV_PIX_FMT_RGB24, 16, 16, false)) << c.name;
        converter.LastError.clear();
        EXPECT_FALSE(converter.FromRGB(picture, c.format, 16, 16)) << c.name;
        EXPECT_EQ(converter.LastError, "Cannot initialize the fromRGB conversion context") << c.name;
    }
}

// Calling out of order raises an exception, whereas a format that cannot be converted returns
// false and sets LastError. Callers have to handle both.
TEST(FormatConverter, WithoutAPictureTheCopiesRefuse) {
    TFormatConverter converter;
    EXPECT_THROW(converter.PictureToBitmap(), Exception);
    EXPECT_THROW(converter.BitmapToPicture(), Exception);
    TPicture none;
    EXPECT_THROW(converter.FromRGB(none, AV_PIX_FMT_RGB24, 2, 2), Exception);
}

} // namespace
} // namespace rvn
