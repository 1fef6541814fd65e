// The player's filter graphs: the filters put in front of the sink for the
// stream's rotation, deinterlacing and even sizes, and the audio graph's
// resampler options.

#include "PlayerTestSupport.h"
#include "media/AVFilterStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "support/LogCapture.h"

namespace rvn::test {
namespace {

// Builds the player's video and audio filter graphs from hand-made stream states, with no media
// file opened, and inspects the result through libavfilter and the option API. The video cases set
// a rotation tag or the deinterlace flag, configure a graph and look filters up by instance name.
// The audio tests configure the graph held in the player's state and read back its resampler
// options, or check that a failure leaves none. The last test covers the small format, layout and
// rounding helpers. Each state made here is passed to stream_close before its player is destroyed.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(PlayerLibraries));

struct RotationCase {
    const char* name;
    const char* rotate; // the stream's tag; nullptr: none
    bool deinterlace;
    // instance, and one of its options as "name=value" (named constants read as numbers:
    // transpose "clock" is 1, "cclock" 2) or ""
    std::vector<std::pair<const char*, const char*>> filters;
    // Instance names that must not be in the graph, so that a case also fails when a needless
    // filter is added.
    std::vector<const char*> absent;
};
void PrintTo(const RotationCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoGraphTest : public ::testing::TestWithParam<RotationCase> {
  protected:
    // The context has to exist before the stream, which is created inside it and belongs to it.
    void SetUp() override {
        is = MakeState(player);
        input.reset(avformat_alloc_context());
        is->ic = input.get();
        is->video_st = avformat_new_stream(is->ic, nullptr);
        is->video_st.load()->time_base = {1, 25};
        is->video_st.load()->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        frame.reset(av_frame_alloc());
        frame->width = 64;
        frame->height = 48;
        frame->format = AV_PIX_FMT_YUV420P;
    }
    // Runs before the fixture's members are destroyed, so the player, the state and the input are
    // all still alive during the close.
    void TearDown() override { stream_close(&player, is.get()); }
    // Declared before the state, and so destroyed after it.
    TCustomPlayer player;
    std::unique_ptr<VideoState> is;
    struct InputDeleter {
        // The context was allocated directly and never opened, so it is freed rather than closed;
        // this frees its stream too.
        void operator()(AVFormatContext* ic) const { avformat_free_context(ic); }
    };
    std::unique_ptr<AVFormatContext, InputDeleter> input;
    AVFramePtr frame;
};

TEST_P(VideoGraphTest, FiltersTurnThePictureUprightAndCropIt) {
    const RotationCase c = GetParam();
    // The tag has to be in the stream's metadata before the graph is configured, as the filters
    // are chosen during that call.
    if (c.rotate) av_dict_set(&is->video_st.load()->metadata, "rotate", c.rotate, 0);
    player.deinterlace = c.deinterlace;
    AVFilterGraphPtr graph(avfilter_graph_alloc());
    ASSERT_EQ(configure_video_filters(&player, graph.get(), is.get(), nullptr, frame.get()), 0);
    for (const char* name : {"ffplay_buffer", "ffplay_buffersink", "ffplay_crop"})
        EXPECT_NE(avfilter_graph_get_filter(graph.get(), name), nullptr) << name;
    for (auto [name, option] : c.filters) {
        AVFilterContext* filter = avfilter_graph_get_filter(graph.get(), name);
        ASSERT_NE(filter, nullptr) << name;
        // An empty option means that the filter's presence is all there is to check.
        if (!*option) continue;
        const std::string text(option);
        // Splits at the first equals sign: "dir=1" gives the key "dir", and the text from index 4,
        // "1", is the expected value.
        const std::string key = text.substr(0, text.find('='));
        uint8_t* value = nullptr;
        // The options belong to the filter's private context, not to the AVFilterContext. The
        // value comes back as a newly allocated string, which the caller frees.
        ASSERT_GE(av_opt_get(filter->priv, key.c_str(), 0, &value), 0) << key;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(value)), text.substr(key.size() + 1));
        av_free(value);
    }
    for (const char* name : c.absent)
        EXPECT_EQ(avfilter_graph_get_filter(graph.get(), name), nullptr) << name;
}

// Quarter turns use transpose with a direction, the half turn uses two flips, and 45 degrees falls
// to the general rotate filter with its angle as an expression. A tag of zero must act like no
// tag.
INSTANTIATE_TEST_SUITE_P(
    All, VideoGraphTest,
    ::testing::Values(
        RotationCase{"NoTag", nullptr, false, {}, {"ffplay_transpose", "ffplay_rotate", "ffplay_hflip"}},
        RotationCase{"Zero", "0", false, {}, {"ffplay_transpose", "ffplay_rotate", "ffplay_hflip"}},
        RotationCase{"Quarter", "90", false, {{"ffplay_transpose", "dir=1"}}, {"ffplay_rotate"}},
        RotationCase{
            "Half", "180", false, {{"ffplay_hflip", ""}, {"ffplay_vflip", ""}}, {"ffplay_transpose"}},
        RotationCase{"ThreeQuarters", "270", false, {{"ffplay_transpose", "dir=2"}}, {"ffplay_rotate"}},
        RotationCase{"Odd", "45", false, {{"ffplay_rotate", "angle=45*PI/180"}}, {"ffplay_transpose"}},
        RotationCase{"Deinterlaced", nullptr, true, {{"ffplay_yadif", ""}}, {"ffplay_transpose"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioGraphTest, ResamplerOptionsReachTheGraphWhateverTheirLength) {
    TCustomPlayer player;
    auto is = MakeState(player);
    AudioParams& src = is->audio_filter_src;
    src.freq = 44100;
    src.fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(src.channel_layout.Ref(), 2);
    // Source and target differ only in sample format: same rate and channels, planar float in,
    // packed 16-bit out.
    is->audio_tgt = src;
    is->audio_tgt.fmt = AV_SAMPLE_FMT_S16;
    // Looks at is->agraph anew on each call, so it reads the graph of the latest configuration. A
    // null value counts as empty text.
    const auto graphOption = [&] {
        uint8_t* value = nullptr;
        EXPECT_GE(av_opt_get(is->agraph.get(), "aresample_swr_opts", 0, &value), 0);
        std::string text = value ? reinterpret_cast<char*>(value) : "";
        av_free(value);
        return text;
    };
    ASSERT_EQ(configure_audio_filters(&player, is.get(), nullptr, true), 0);
    EXPECT_EQ(graphOption(), "");
    // Pads the number with leading zeros, which leave it at 32 but make it 603 characters long.
    // The joined option text is then 640 characters, so a short fixed buffer would cut it off.
    const std::string longFilter(600, '0');
    av_dict_set(player.Options.swr_opts.Ref(), "dither_method", "triangular", 0);
    av_dict_set(player.Options.swr_opts.Ref(), "filter_size", ("0" + longFilter + "32").c_str(), 0);
    ASSERT_EQ(configure_audio_filters(&player, is.get(), nullptr, true), 0);
    // The pairs are joined in the order they were set, with a colon between them and nothing
    // shortened.
    EXPECT_EQ(graphOption(), "dither_method=triangular:filter_size=0" + longFilter + "32");
    stream_close(&player, is.get());
}

TEST(AudioGraphTest, BadAudioFilterFailsAndLeavesNoGraph) {
    LogCapture log;
    TCustomPlayer player;
    auto is = MakeState(player);
    is->audio_filter_src.freq = 44100;
    is->audio_filter_src.fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(is->audio_filter_src.channel_layout.Ref(), 2);
    // With equal source and target formats, the unknown filter name is what the configuration has
    // to fail on.
    is->audio_tgt = is->audio_filter_src;
    EXPECT_LT(configure_audio_filters(&player, is.get(), "nosuchfilter", false), 0);
    // The state must not keep a half-built graph after the failure.
    EXPECT_EQ(is->agraph, nullptr);
    EXPECT_TRUE(log.Has(TLogLevel::llInfo, "Parse afilters: nosuchfilter"));
    stream_close(&player, is.get());
}

TEST(AudioFormatTest, MonoFormatsCompareInPackedFormAndLayoutsMustMatchTheirCount) {
    // True means that the formats differ. With one channel, planar and packed samples lie in
    // memory the same way, so these two count as equal; with two channels they do not.
    EXPECT_FALSE(cmp_audio_fmts(AV_SAMPLE_FMT_S16P, 1, AV_SAMPLE_FMT_S16, 1));
    EXPECT_TRUE(cmp_audio_fmts(AV_SAMPLE_FMT_S16P, 2, AV_SAMPLE_FMT_S16, 2));
    EXPECT_TRUE(cmp_audio_fmts(AV_SAMPLE_FMT_S16, 1, AV_SAMPLE_FMT_S16, 2));
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    EXPECT_EQ(get_valid_channel_layout(stereo, 2).get().order, AV_CHANNEL_ORDER_NATIVE);
    // Two channels in the layout against a count of three: the layout is given up, but the count
    // is kept.
    const TChannelLayout mismatch = get_valid_channel_layout(stereo, 3);
    EXPECT_EQ(mismatch.get().order, AV_CHANNEL_ORDER_UNSPEC);
    EXPECT_EQ(mismatch.Channels(), 3);
    EXPECT_EQ(round_to_even(481), 480);
    // Rounds towards zero, not down: -3 becomes -2, where clearing the lowest bit would give -4.
    EXPECT_EQ(round_to_even(-3), -2);
}

} // namespace
} // namespace rvn::test
