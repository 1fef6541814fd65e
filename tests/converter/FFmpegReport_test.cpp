// What a conversion tells besides its callback: the "-progress" destination
// and the per-frame statistics file.

#include <fstream>
#include <regex>
#include <sstream>

#include "converter/ConversionTestSupport.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

// Runs whole conversions and then reads back the text files they leave in the fixture's dir.
// Lines() loads such a file, and LastValue() picks a key's newest value, so the progress file can
// be compared with the reports of the same run and with the finished output. The statistics test
// matches its lines against a regular expression built for the encoder under test.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The value of "key=" in the last block of a progress file.
std::string LastValue(const std::vector<std::string>& lines, const std::string& key) {
    // Blocks follow one another with the same keys, so the search runs from the end to meet the
    // newest value first. The "=" in the prefix keeps "out_time" from matching "out_time_ms".
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind(key + "=", 0) == 0) return it->substr(key.size() + 1);
    return "(missing)";
}

TEST_F(TranscodeTest, TheProgressDestinationGetsABlockPerReportEndingWithTheEnd) {
    const std::string progress = dir + "/progress.txt";
    const std::string output = dir + "/out.mkv";
    // "-re" reads the input at its own pace, so the one second kept by "-t 1" leaves time for
    // several intervals of 200000 microseconds.
    const TConversion run =
        Convert(ConversionClip(), "-re", output, "-t 1 -c:v mpeg4 -c:a mp2 -psnr -progress " + progress,
                [](TCustomFFmpeg& task) { task.ProgressInterval = 200000; });
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    const std::vector<std::string> lines = Lines(progress);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "progress=end");
    const auto continued = std::count(lines.begin(), lines.end(), "progress=continue");
    EXPECT_GE(continued, 2) << "one second in steps of 200 ms";
    EXPECT_EQ(static_cast<size_t>(continued) + 1, run.progress.size()) << "one block per report";
    EXPECT_EQ(LastValue(lines, "frame"), "25");
    EXPECT_EQ(LastValue(lines, "total_size"), std::to_string(std::filesystem::file_size(output)));
    // The value counts microseconds in spite of the key's name: one second reads as about 1000000.
    const int64_t end = std::stoll(LastValue(lines, "out_time_ms"));
    EXPECT_NEAR(end, 1000000, 100000);
    EXPECT_EQ(LastValue(lines, "out_time").substr(0, 9), "00:00:01.");
    EXPECT_GT(std::stod(LastValue(lines, "stream_0_0_psnr_y")), 20.0);
    EXPECT_EQ(LastValue(lines, "drop_frames"), "0");
}

struct TStatisticsCase {
    const char* name;
    const char* encoder;
    bool psnr; // whether the encoder gives the errors of its pictures
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// bytes.
void PrintTo(const TStatisticsCase& c, std::ostream* os) {
    *os << c.name;
}

class StatisticsFileTest : public TranscodeTest, public ::testing::WithParamInterface<TStatisticsCase> {};

TEST_P(StatisticsFileTest, HasALinePerEncodedPicture) {
    const TStatisticsCase& c = GetParam();
    const std::string stats = dir + "/vstats.log";
    // "-bf 2" allows two B-frames in a row; without it the count of B-frames at the end could stay
    // zero.
    const TConversion run = Convert(
        VideoClip(), "", "-", std::string("-f null -bf 2 -psnr -vstats_file ") + stats + " " + c.encoder);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    const std::vector<std::string> lines = Lines(stats);
    ASSERT_EQ(lines.size(), 10u) << "0.4 s at 25 fps";
    // The empty group keeps the numbering: the picture type is match[3] with or without a PSNR
    // field.
    const std::string psnr = c.psnr ? R"(PSNR= +([0-9.]+) )" : "()";
    const std::regex format(R"(frame= +(\d+) q= +[0-9.]+ )" + psnr +
                            R"(f_size= +[1-9]\d* s_size= +\d+kB time= [0-9.]+ br= +[0-9.]+kbits/s )"
                            R"(avg_br= +[0-9.]+kbits/s type= ([IPB]))");
    int bFrames = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
        // Pictures are numbered from 1, so lines[0] must say frame 1.
        EXPECT_EQ(std::stoi(match[1]), static_cast<int>(i) + 1) << lines[i];
        if (c.psnr) {
            EXPECT_GT(std::stod(match[2]), 20) << lines[i];
            EXPECT_LT(std::stod(match[2]), 100) << lines[i];
        }
        // The first picture has no earlier one to refer to, so it must be an I-frame.
        if (i == 0) {
            EXPECT_EQ(match[3], "I") << lines[i];
        }
        bFrames += match[3] == "B";
    }
    EXPECT_GT(bFrames, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatisticsFileTest,
                         ::testing::Values(TStatisticsCase{"mpeg4", "-c:v mpeg4", true},
                                           TStatisticsCase{"libx264", "-c:v libx264 -preset ultrafast",
                                                           false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rvn::test
