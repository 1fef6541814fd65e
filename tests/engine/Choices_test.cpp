#include "engine/Choices.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/Engine.h"
#include "media/AVCodecStubs.h"
#include "media/AVFilterStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLoad.h"
#include "support/MediaLibraries.h"

namespace rvn {
namespace {

const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(EncoderLibraries));

// A square-pixel 640x480 AVI of MPEG-4 video and MP3 audio at 44.1 kHz.
TFileItem AviSource() {
    TFileItem item;
    item.SourceFile = "/videos/clip.avi";
    item.ContainerName = "AVI";
    item.VideoWidth = 640;
    item.VideoHeight = 480;
    item.VideoCodecName = "MPEG4";
    item.AudioCodecName = "MP3";
    item.SampleRate = 44100;
    item.SarNum = item.SarDen = 1;
    item.DarNum = 4;
    item.DarDen = 3;
    item.InfoLoaded = true;
    return item;
}

// The output options of the start settings (MP4, H.264, AAC at 128 kbit/s)
// as changed, with a blank after the last, so that each reads " name value ".
template <typename Change> std::string OutputOptions(Change change) {
    TComprParams params = DefaultComprParams();
    change(params);
    return BuildComprOptions(params, AviSource(), UsableCodecMap(DefaultCodecMap()), {}).OutputOptions + " ";
}

bool Writes(const std::string& options, const std::string& option) {
    return options.find(" " + option + " ") != std::string::npos;
}

// The option with its value; for an empty value, no such option at all.
void ExpectOption(const std::string& options, const std::string& name, std::string_view value) {
    if (value.empty()) {
        EXPECT_EQ(options.find(" " + name + " "), std::string::npos) << options;
    } else {
        EXPECT_TRUE(Writes(options, name + " " + std::string(value))) << options;
    }
}

// ---- Stored numbers and the profiles' ranges

template <typename Row, size_t N>
void ExpectOneRowPerNumber(const char* key, const std::array<Row, N>& rows) {
    std::set<int> numbers;
    for (const Row& row : rows)
        EXPECT_TRUE(numbers.insert(static_cast<int>(StoredValue(row))).second)
            << key << ": two rows store " << static_cast<int>(StoredValue(row));
    // The profiles accept every number between the ends: each must have its row.
    EXPECT_EQ(*numbers.begin(), 0) << key;
    EXPECT_EQ(*numbers.rbegin(), static_cast<int>(N) - 1) << key;
    const TProfileKey* profileKey = FindProfileKey(key);
    ASSERT_NE(profileKey, nullptr) << key;
    EXPECT_EQ(profileKey->Min, *numbers.begin()) << key;
    EXPECT_EQ(profileKey->Max, *numbers.rbegin()) << key;
}

TEST(Choices, EachTableStoresTheNumbersOfItsProfileRangeOnceEach) {
    ExpectOneRowPerNumber("FileFormat", Containers);
    ExpectOneRowPerNumber("VideoCodec", VideoCodecs);
    ExpectOneRowPerNumber("AudioCodec", AudioCodecs);
    ExpectOneRowPerNumber("AudioChannels", AudioChannelChoices);
    ExpectOneRowPerNumber("VideoPreset", VideoPresets);
    ExpectOneRowPerNumber("PixelFormat", PixelFormats);
    ExpectOneRowPerNumber("Rotation", Rotations);
}

// ---- Every row reaches the options

TEST(Choices, EveryVideoCodecWritesAnEncoderOfTheLibrariesAndItsThreadRule) {
    for (const TVideoCodecChoice& codec : VideoCodecs) {
        SCOPED_TRACE(std::string(codec.Label));
        const std::string options = OutputOptions([&](TComprParams& p) { p.VideoCodec = codec.Value; });
        // "Original" maps the source's MPEG-4 to its own encoder.
        const std::string encoder = codec.Encoder.empty() ? "mpeg4" : std::string(codec.Encoder);
        EXPECT_TRUE(Writes(options, "-c:v " + encoder)) << options;
        EXPECT_NE(avcodec_find_encoder_by_name(encoder.c_str()), nullptr);
        // The x264 and x265 encoders take the threads option.
        EXPECT_EQ(Writes(options, "-threads 0"), encoder.starts_with("libx26")) << options;
    }
}

TEST(Choices, EveryAudioCodecWritesAnEncoderOfTheLibraries) {
    for (const TAudioCodecChoice& codec : AudioCodecs) {
        SCOPED_TRACE(std::string(codec.Encoder));
        const std::string options = OutputOptions([&](TComprParams& p) { p.AudioCodec = codec.Value; });
        // "Original" maps the source's MP3 to its encoder; AAC is the best the libraries have.
        std::string encoder = codec.Encoder.empty() ? "libmp3lame" : std::string(codec.Encoder);
        if (encoder == "aac") encoder = BestAacEncoder();
        EXPECT_TRUE(Writes(options, "-c:a " + encoder)) << options;
        EXPECT_NE(avcodec_find_encoder_by_name(encoder.c_str()), nullptr);
        EXPECT_TRUE(Writes(options, "-b:a 128000")) << options;
    }
}

TEST(Choices, EveryChannelChoiceWritesItsCountOrDropsTheAudio) {
    for (const TAudioChannelsChoice& channels : AudioChannelChoices) {
        SCOPED_TRACE(std::string(channels.Label));
        const std::string options = OutputOptions([&](TComprParams& p) { p.AudioChannels = channels.Value; });
        ExpectOption(options, "-ac", channels.Channels);
        EXPECT_EQ(Writes(options, "-an"), channels.Drops) << options;
    }
}

TEST(Choices, EveryPresetIsNamedUnlessItIsTheEncodersOwn) {
    for (const TVideoPresetChoice& preset : VideoPresets) {
        SCOPED_TRACE(std::string(preset.Label));
        const std::string options = OutputOptions([&](TComprParams& p) { p.VideoPreset = preset.Value; });
        ExpectOption(options, "-preset", preset.Preset);
    }
}

TEST(Choices, EveryPixelFormatIsOneOfTheLibrariesOrTheSources) {
    for (const TPixelFormatChoice& format : PixelFormats) {
        SCOPED_TRACE(std::string(format.Label));
        const std::string options = OutputOptions([&](TComprParams& p) { p.PixelFormat = format.Value; });
        ExpectOption(options, "-pix_fmt:v", format.PixelFormat);
        if (format.PixelFormat.empty()) continue;
        const std::string name(format.PixelFormat);
        EXPECT_NE(av_get_pix_fmt(name.c_str()), AV_PIX_FMT_NONE);
    }
    const int outside = StoredRange(PixelFormats).Last + 1;
    const std::string options =
        OutputOptions([&](TComprParams& p) { p.PixelFormat = static_cast<TPixelFormat>(outside); });
    EXPECT_EQ(options.find(" -pix_fmt:v "), std::string::npos)
        << "a number outside the table keeps the source's";
}

// A crop after the rotation shows the sides the rotation left.
TEST(Choices, EveryRotationLeadsTheChainWithAFilterOfTheLibrariesAndTurnsTheCrop) {
    for (const TRotationChoice& rotation : Rotations) {
        SCOPED_TRACE(std::string(rotation.Filter));
        const std::string options = OutputOptions([&](TComprParams& p) {
            p.Rotation = rotation.Value;
            p.CropL = 10;
        });
        // Only a transposition trades the picture's sides.
        const bool swaps = rotation.Filter.starts_with("transpose=");
        EXPECT_EQ(rotation.SwapsSides, swaps);
        const std::string crop = swaps ? "crop=470:640:10:0" : "crop=630:480:10:0";
        const std::string chain = rotation.Filter.empty() ? crop : std::string(rotation.Filter) + "," + crop;
        EXPECT_TRUE(Writes(options, "-vf \"" + chain + "\"")) << options;
        if (rotation.Filter.empty()) continue;
        const std::string filter(rotation.Filter.substr(0, rotation.Filter.find('=')));
        EXPECT_NE(avfilter_get_by_name(filter.c_str()), nullptr) << filter;
    }
}

} // namespace
} // namespace rvn
