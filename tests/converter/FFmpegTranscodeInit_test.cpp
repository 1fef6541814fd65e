// Setting up a conversion: stream copies that frames would have to pass,
// joined copies of unlike inputs, bitstream filter options, the SDP of RTP
// outputs, and a stream filter's movie source.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "converter/ConversionTestSupport.h"
#include "platform/UniqueFd.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

// Sets up conversions whose outcome is decided by their options and checks both the messages and
// the files. The refusal tests expect an exact message and no output file, while the others finish
// and have their results read back: the session description as text, the filtered picture as one
// decoded pixel. TUdpPort supplies a real local port for the RTP output to send to. Files that a
// test writes go into the fixture's dir.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

struct TRefusalCase {
    const char* name;
    const char* options;
    // Changes the task beyond what options can say, such as setting a hook; nullptr where the
    // options alone bring the refusal.
    std::function<void(TCustomFFmpeg&)> prepare;
    const char* message;
};
void PrintTo(const TRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class CopyRefusalTest : public TranscodeTest, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(CopyRefusalTest, FailsBeforeAnythingIsWritten) {
    const TRefusalCase& c = GetParam();
    const std::string output = dir + "/out.mkv";
    const TConversion run = Convert(AudioVideoClip(), "", output, c.options, c.prepare);
    // The refusal comes after the files were opened, so opening must succeed and the message
    // arrives with the end of the run.
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.exception);
    EXPECT_EQ(run.message, c.message);
    EXPECT_FALSE(std::filesystem::exists(output));
}

// Where a hook or the preview is tested, the other stream is encoded, so only one copied stream
// can be refused. In the last case the first "=" ends the filter's name, which leaves "nonsense=1"
// as the option text in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyRefusalTest,
    ::testing::Values(
        TRefusalCase{"audio_volume", "-c copy -vol 512", nullptr,
                     "-acodec copy and -vol are incompatible (frames are not decoded)"},
        TRefusalCase{"audio_hook", "-c:v mpeg4 -c:a copy",
                     [](TCustomFFmpeg& task) { task.OnAudioOutputHook = [](auto&&...) {}; },
                     "-acodec copy and AudioHook are incompatible (frames are not decoded)"},
        TRefusalCase{"video_hook", "-c:v copy -c:a pcm_s16le",
                     [](TCustomFFmpeg& task) { task.OnVideoInputHook = [](auto&&...) {}; },
                     "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
        TRefusalCase{"frame_hook", "-c:v copy -c:a pcm_s16le",
                     [](TCustomFFmpeg& task) { task.OnFrameOutputHook = [](auto&&...) {}; },
                     "-vcodec copy and FrameHook are incompatible (frames are not decoded)"},
        TRefusalCase{"preview", "-c:v copy -c:a pcm_s16le",
                     [](TCustomFFmpeg& task) {
                         task.SetPreviewFlags({false, true});
                     },
                     "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        TRefusalCase{
            "bitstream_filter_option", "-c copy -bsf:v h264_mp4toannexb=nonsense=1", nullptr,
            "Invalid options \"nonsense=1\" for bitstream filter h264_mp4toannexb of output stream #0:0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscodeTest, JoinedCopiesOfUnlikeInputsAreRefusedAndLeaveNoFile) {
    // The codec is the same as in VideoClip(), so only the picture size, 32x24 against 64x48,
    // stands in the way of the copy.
    const std::string small =
        MakeClip("join-copy-small.mkv", "-f lavfi -i testsrc2=size=32x24:rate=25:duration=0.4 -c:v mpeg4");
    const std::string output = dir + "/joined.mkv";
    const TConversion run = ConvertInputs({{VideoClip(), ""}, {small, ""}}, output, "-c copy", true);
    ASSERT_TRUE(run.opened) << run.openError;
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(
        run.message,
        "Cannot join input file #1 by stream copy: its video stream (mpeg4 32x24) differs from that of the "
        "first input file (mpeg4 64x48). Encode the stream to join them.");
    EXPECT_FALSE(std::filesystem::exists(output));
}

// A UDP port nobody else uses while the object lives.
class TUdpPort {
  public:
    // The port in the zeroed address is 0, which lets the system choose a free one; getsockname()
    // then overwrites the address with the choice. A failed socket() shows up here too, as bind()
    // on a negative descriptor fails.
    TUdpPort() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a UDP port");
        port_ = ntohs(address.sin_port);
    }
    int Port() const { return port_; }

  private:
    TUniqueFd socket_;
    int port_ = 0;
};

TEST_F(TranscodeTest, AnRtpOutputWritesItsSessionDescription) {
    // Lives until the test ends, so the port stays bound while the conversion sends to it.
    TUdpPort port;
    const std::string sdp = dir + "/session.sdp";
    const TConversion run = Convert(VideoClip(), "", "rtp://127.0.0.1:" + std::to_string(port.Port()),
                                    "-an -c:v mpeg4 -f rtp -sdp_file " + sdp);
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    std::ifstream in(sdp);
    std::stringstream text;
    text << in.rdbuf();
    // rfind() with position 0 matches only at the start of the text, so nothing may come before
    // the "SDP:" line.
    EXPECT_EQ(text.str().rfind("SDP:\nv=0\r\n", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("m=video " + std::to_string(port.Port()) + " RTP/AVP 96"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("a=rtpmap:96 MP4V-ES/90000"), std::string::npos) << text.str();
}

// A movie source that neither the output nor any file written with it reaches
// is read as the filter asks: the red square lies over the picture's corner,
// and the picture file is as it was.
TEST_F(TranscodeTest, AStreamFilterReadsAMovieSourceNoOutputReaches) {
    // The filter reads a copy in the test's folder, so the clip from MakeClip() is not at stake.
    const std::string square = dir + "/square.png";
    std::filesystem::copy_file(MakeClip("red-square.png", "-f lavfi -i color=red:s=16x16 -frames:v 1"),
                               square);
    std::ifstream before(square, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(before), {}};
    const std::string output = dir + "/out.mkv";
    // "-pass 1" and "-vstats_file" make the conversion write files besides its output, none of
    // which is the movie source. "-q:v 2" keeps the coding loss small enough for the colour check.
    const TConversion run = Convert(VideoClip(), "", output,
                                    "-an -c:v mpeg4 -q:v 2 -pass 1 -vstats_file " + dir +
                                        "/vstats.txt -vf \"movie=" + square + " [w]; [in][w] overlay\"");
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    std::ifstream after(square, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), bytes);
    // Cuts out the pixel at (4,4), well inside the 16x16 square that overlay puts at the top left
    // corner, as three bytes of red, green and blue.
    const std::string corner = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(output) +
                                          " -frames:v 1 -vf format=rgb24,crop=1:1:4:4 -f rawvideo -");
    ASSERT_EQ(corner.size(), 3u);
    // Lossy coding shifts pure red a little, hence limits instead of 255 and 0. The cast matters
    // because a plain char may be signed and would make 200 negative.
    EXPECT_GT(static_cast<unsigned char>(corner[0]), 200);
    EXPECT_LT(static_cast<unsigned char>(corner[1]), 60);
    EXPECT_TRUE(std::filesystem::exists(output + "-ffencoder2pass-0.log"));
}

} // namespace
} // namespace rvn::test
