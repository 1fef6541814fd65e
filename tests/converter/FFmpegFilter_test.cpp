// Filtergraphs between input and output streams: the configured graph, the
// filters that older options stand for, the time window and the formats.

#include <clocale>

#include "converter/OptTestSupport.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

// Opens real clips and null outputs, builds the simple filtergraph between two streams and reads
// the result back from libavfilter: filter instances by name, their option values and the
// properties of the buffer sink. The converter and the plain graph pointer are the state the
// fixture's helpers share, so the order is Configure first, then the lookups, with Fresh between
// the cases of a table. The media libraries are set up by a global environment, registered during
// static initialisation because GoogleTest wants it before the tests start; GoogleTest owns the
// object.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

class FilterTest : public ::testing::Test {
  protected:
    // Opens the clip and an output with options, and configures the simple
    // graph between input stream `source` and output stream `stream`.
    int Configure(const std::string& inputOptions, const std::string& outputOptions, int stream = 0,
                  const std::string& clip = AudioVideoClip()) {
        // ASSERT macros need a void function, so a failed open is recorded here and the run goes
        // on; a stream that does not exist then makes at() throw below.
        EXPECT_EQ(OpenInput(ff(), clip, inputOptions), 0) << ff().LastError;
        EXPECT_EQ(OpenOutput(ff(), "-", "-f null " + outputOptions), 0) << ff().LastError;
        OutputStream& ost = *ff().output_streams.at(stream);
        // The input side follows from the output's source_index, so a -map in the output options
        // decides which input stream feeds the graph.
        graph = ff().init_simple_filtergraph(*ff().input_streams.at(ost.source_index), ost);
        return ff().configure_filtergraph(*graph);
    }
    // Looks up the instance name, not the filter type, and gives null when no instance has it. The
    // tests use that null to show that an option inserted nothing.
    AVFilterContext* Filter(const std::string& name) const {
        return avfilter_graph_get_filter(graph->graph.get(), name.c_str());
    }
    // Reads an option back as text. A missing filter or option comes back as a message instead of
    // a value, so the caller's comparison fails and prints the reason.
    std::string OptionOf(const std::string& filterName, const char* option) const {
        AVFilterContext* filter = Filter(filterName);
        if (!filter) return "no filter " + filterName;
        uint8_t* value = nullptr;
        // A filter's own options live in its private context, a child object that av_opt_get
        // reaches only with this flag. The string it allocates must be freed by the caller.
        if (av_opt_get(filter, option, AV_OPT_SEARCH_CHILDREN, &value) < 0) return "no option";
        std::string text = reinterpret_cast<char*>(value);
        av_free(value);
        return text;
    }
    // Collects input and output trims alike, in the order the graph holds them, which is not
    // sorted.
    std::vector<std::string> TrimFilters() const {
        std::vector<std::string> names;
        for (unsigned i = 0; i < graph->graph->nb_filters; i++)
            if (std::string_view(graph->graph->filters[i]->name).starts_with("trim for"))
                names.push_back(graph->graph->filters[i]->name);
        return names;
    }
    // A new converter for the next case of a table.
    void Fresh() {
        // The pointer refers to the old converter's graph, so it must not outlive the replacement
        // below.
        graph = nullptr;
        owner = std::make_unique<TTestFFmpegOpt>();
    }
    TTestFFmpegOpt& ff() { return *owner; }
    std::unique_ptr<TTestFFmpegOpt> owner = std::make_unique<TTestFFmpegOpt>();
    // Null until Configure sets it. Filter and TrimFilters dereference it unchecked, so neither
    // may run before Configure or right after Fresh.
    FilterGraph* graph = nullptr;
};

TEST_F(FilterTest, VideoChainEndsInTheScaledSink) {
    ASSERT_EQ(Configure("", "-c:v mpeg4 -vf scale=160:120,hue=s=0"), 0) << ff().LastError;
    const OutputFilter& ofilter = *graph->outputs[0];
    EXPECT_EQ(av_buffersink_get_w(ofilter.filter), 160);
    EXPECT_EQ(av_buffersink_get_h(ofilter.filter), 120);
    EXPECT_EQ(av_buffersink_get_format(ofilter.filter), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(graph->reconfiguration, 1);
    // The link runs both ways: the graph's input names its stream, and the stream lists the inputs
    // it feeds.
    EXPECT_EQ(graph->inputs[0]->ist, ff().input_streams[0].get());
    EXPECT_EQ(ff().input_streams[0]->filters, std::vector<InputFilter*>{graph->inputs[0].get()});
    EXPECT_NE(Filter("graph 0 input from stream 0:0"), nullptr);
    EXPECT_NE(Filter("output stream 0:0"), nullptr);
}

// A filter text far longer than any fixed buffer reaches the graph whole.
TEST_F(FilterTest, LongFilterTextIsNeverCut) {
    std::string chain = "scale=160:120";
    for (int i = 0; i < 300; i++)
        chain += ",null";
    // The text is now 13 + 300 * 5 + 12 = 1525 characters. The different size stands at the very
    // end, so a text cut anywhere before it could not give 96x72.
    chain += ",scale=96:72";
    ASSERT_GT(chain.size(), 1024u);
    ASSERT_EQ(Configure("", "-c:v mpeg4 -vf " + chain), 0) << ff().LastError;
    EXPECT_EQ(av_buffersink_get_w(graph->outputs[0]->filter), 96);
    EXPECT_EQ(av_buffersink_get_h(graph->outputs[0]->filter), 72);
}

TEST_F(FilterTest, OutputSizeAndPixelFormatAreForced) {
    ASSERT_EQ(Configure("", "-c:v mpeg4 -s 32x24 -pix_fmt yuv420p"), 0) << ff().LastError;
    EXPECT_EQ(av_buffersink_get_w(graph->outputs[0]->filter), 32);
    EXPECT_EQ(av_buffersink_get_h(graph->outputs[0]->filter), 24);
    // The scaler is an instance of its own, named after the output stream, since no -vf asked for
    // a size.
    EXPECT_NE(Filter("scaler for output stream 0:0"), nullptr);
    EXPECT_EQ(OptionOf("pixel format for output stream 0:0", "pix_fmts"), "yuv420p");
}

// The option counts 256 as unchanged volume, so 128 becomes 128 / 256 = 0.5, written with six
// decimals. Stream 1 is the audio output.
TEST_F(FilterTest, VolumeStandsForTheVolumeFilter) {
    TLogRecorder log;
    ASSERT_EQ(Configure("", "-c:a pcm_s16le -vol 128", 1), 0) << ff().LastError;
    EXPECT_EQ(OptionOf("graph 0 volume for input stream 0:1", "volume"), "0.500000");
    EXPECT_EQ(log.Count(TLogLevel::llInfo, "-vol is forwarded to lavfi similarly to -af volume=0.500000."),
              1);
    EXPECT_EQ(
        log.Count(TLogLevel::llWarning, "-vol has been deprecated. Use the volume audio filter instead."), 1);
}

// Filter arguments are written with "." whatever the locale. (The libraries
// read numbers by the locale, which is why the program keeps LC_NUMERIC at "C";
// here the graph itself may fail, the arguments must not change.)
TEST_F(FilterTest, FilterArgumentsIgnoreTheLocale) {
    struct TCase {
        const char* options;
        const char* forwarded;
    } cases[] = {
        {"-vol 64", "-vol is forwarded to lavfi similarly to -af volume=0.250000."},
        {"-async 1 -adrift_threshold 0.25", "-async is forwarded to lavfi similarly to -af "
                                            "aresample=async=1:min_hard_comp=0.250000:first_pts=0."},
    };
    // setlocale returns a pointer into storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const TCase& c : cases) {
        Fresh();
        // A locale that is not installed gives null and changes nothing. Stopping here keeps the
        // test from passing without a decimal comma ever being in force.
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        TLogRecorder log;
        Configure("", std::string("-c:a pcm_s16le ") + c.options, 1);
        // Put back before the check, so that the next Fresh and the later tests run under the
        // saved locale.
        std::setlocale(LC_ALL, saved.c_str());
        EXPECT_EQ(log.Count(TLogLevel::llInfo, c.forwarded), 1) << c.options;
    }
}

// 256 / 256 is a factor of 1, for which no volume filter is added; the name looked up is the one
// the -vol 128 test finds.
TEST_F(FilterTest, UnchangedVolumeInsertsNothing) {
    ASSERT_EQ(Configure("", "-c:a pcm_s16le -vol 256", 1), 0) << ff().LastError;
    EXPECT_EQ(Filter("graph 0 volume for input stream 0:1"), nullptr);
    EXPECT_EQ(av_buffersink_get_sample_rate(graph->outputs[0]->filter), 8000);
}

TEST_F(FilterTest, AudioSyncInsertsResampling) {
    struct TCase {
        const char* options;
        const char* async;
        const char* minHardComp;
    } cases[] = {{"-async 1", "1.000000", "0.100000"},
                 {"-async 2 -adrift_threshold 0.5", "2.000000", "0.500000"}};
    for (const TCase& c : cases) {
        Fresh();
        ASSERT_EQ(Configure("", std::string("-c:a pcm_s16le ") + c.options, 1), 0) << ff().LastError;
        // These options belong to the resampler nested in aresample, which the child search of
        // OptionOf also reaches. Floating-point values read back with six decimals, hence 1.000000
        // for -async 1, and 0.100000 is the threshold when -adrift_threshold is not given.
        EXPECT_EQ(OptionOf("graph 0 aresample for input stream 0:1", "async"), c.async) << c.options;
        EXPECT_EQ(OptionOf("graph 0 aresample for input stream 0:1", "min_hard_comp"), c.minHardComp)
            << c.options;
        EXPECT_EQ(OptionOf("graph 0 aresample for input stream 0:1", "first_pts"), "0") << c.options;
    }
}

// The side on which the window is given decides the trim: an input -ss or -t puts it behind the
// input, an output one before the sink, and both may occur together.
TEST_F(FilterTest, TrimOnlyForATimeWindow) {
    struct TCase {
        const char* input;
        const char* output;
        std::vector<std::string> trims;
    } cases[] = {
        {"", "", {}},
        {"", "-t 0.2", {"trim for output stream 0:0"}},
        {"-ss 0.1", "", {"trim for input stream 0:0"}},
        {"-t 0.3", "-ss 0.1", {"trim for input stream 0:0", "trim for output stream 0:0"}},
    };
    for (const TCase& c : cases) {
        Fresh();
        ASSERT_EQ(Configure(c.input, std::string("-c:v mpeg4 ") + c.output), 0) << ff().LastError;
        std::vector<std::string> trims = TrimFilters();
        // Sorted because the expected lists are alphabetical, while the graph's order depends on
        // which filter was created first.
        std::sort(trims.begin(), trims.end());
        EXPECT_EQ(trims, c.trims) << c.input << " / " << c.output;
    }
}

TEST_F(FilterTest, OutputTrimTakesTheWindow) {
    ASSERT_EQ(Configure("", "-c:a pcm_s16le -ss 0.1 -t 0.2", 1), 0) << ff().LastError;
    EXPECT_EQ(OptionOf("trim for output stream 0:1", "starti"), "0.1");
    EXPECT_EQ(OptionOf("trim for output stream 0:1", "durationi"), "0.2");
}

// split has two outputs by default, so the graph text has one input but not one output, and it is
// refused when configured.
TEST_F(FilterTest, SplitIsNoSimpleGraph) {
    TLogRecorder log;
    EXPECT_EQ(Configure("", "-c:v mpeg4 -vf split"), AVERROR(EINVAL));
    EXPECT_EQ(log.Count(TLogLevel::llError,
                        "Simple filtergraph \"split\" does not have exactly one input and output."),
              1);
}

// Under normal compliance the JPEG encoder takes full-range YUV only.
TEST_F(FilterTest, MjpegFormatsFollowTheCompliance) {
    struct TCase {
        const char* options;
        const char* formats;
        AVPixelFormat sink;
    } cases[] = {
        {"-c:v mjpeg", "yuvj420p|yuvj422p|yuvj444p", AV_PIX_FMT_YUVJ420P},
        {"-c:v mjpeg -strict -1", "yuvj420p|yuvj422p|yuv420p|yuv422p", AV_PIX_FMT_YUV420P},
        {"-c:v ljpeg", "bgr24|bgra|bgr0|yuvj420p|yuvj444p|yuvj422p", AV_PIX_FMT_YUVJ420P},
    };
    for (const TCase& c : cases) {
        Fresh();
        ASSERT_EQ(Configure("", c.options), 0) << ff().LastError;
        OutputStream& ost = *ff().output_streams[0];
        // The list is joined with "|", as the format filter takes it. The sink shows that the
        // order of the list does not decide: with -strict -1 yuv420p wins from third place, and
        // for ljpeg yuvj420p is chosen although bgr24 comes first.
        EXPECT_EQ(ff().choose_pix_fmts(ost, graph->graph.get()), c.formats) << c.options;
        EXPECT_EQ(av_buffersink_get_format(graph->outputs[0]->filter), c.sink) << c.options;
    }
}

TEST_F(FilterTest, EncoderListsBecomeTheAudioFormat) {
    ASSERT_EQ(Configure("", "-c:a ac3", 1), 0) << ff().LastError;
    const OutputStream& ost = *ff().output_streams[1];
    EXPECT_EQ(ff().choose_sample_fmts(ost), "fltp");
    EXPECT_EQ(ff().choose_sample_rates(ost), "48000|44100|32000");
    const std::optional<std::string> layouts = ff().choose_channel_layouts(ost);
    ASSERT_TRUE(layouts);
    // Layouts are written as hexadecimal channel masks: 0x4 is the front centre alone, mono, and
    // 0x3 is front left plus front right, stereo. The rest of the list is left open.
    EXPECT_TRUE(layouts->starts_with("0x4|0x3|")) << *layouts;
    EXPECT_EQ(av_buffersink_get_format(graph->outputs[0]->filter), AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(av_buffersink_get_channels(graph->outputs[0]->filter), 1);
}

TEST_F(FilterTest, ChannelMapInsertsPan) {
    // Channel 0 of input stream 0:1 is mapped twice, which makes a two-channel output out of one
    // source channel. The video is mapped first, so the audio is output stream 1, the one
    // Configure is asked for.
    ASSERT_EQ(Configure("", "-c:a pcm_s16le -map 0:v -map 0:a -map_channel 0.1.0 -map_channel 0.1.0", 1), 0)
        << ff().LastError;
    EXPECT_NE(Filter("pan"), nullptr);
    EXPECT_EQ(av_buffersink_get_channels(graph->outputs[0]->filter), 2);
}

TEST_F(FilterTest, DeinterlaceAndForcedRateInsertTheirFilters) {
    ASSERT_EQ(Configure("-r 10", "-c:v mpeg4 -deinterlace"), 0) << ff().LastError;
    EXPECT_NE(Filter("force CFR for input from stream 0:0"), nullptr);
    EXPECT_NE(Filter("deinterlace input from stream 0:0"), nullptr);
}

TEST_F(FilterTest, GraphOfAnotherTypeIsRefused) {
    TLogRecorder log;
    ASSERT_EQ(OpenInput(ff(), AudioVideoClip()), 0);
    ASSERT_EQ(OpenOutput(ff(), "-", "-f null -c:v mpeg4 -c:a pcm_s16le"), 0);
    // Done without Configure, which would pair the output with its own source: here audio stream 1
    // is joined to video output 0 on purpose. Building the graph accepts the pair, and the types
    // are compared when it is configured.
    FilterGraph* fg = ff().init_simple_filtergraph(*ff().input_streams[1], *ff().output_streams[0]);
    EXPECT_EQ(ff().configure_filtergraph(*fg), AVERROR(EINVAL));
    EXPECT_EQ(log.Count(TLogLevel::llError, "Cannot connect video filter to audio input"), 1);
    EXPECT_TRUE(TCustomFFmpegOpt::ist_in_filtergraph(*fg, *ff().input_streams[1]));
    EXPECT_FALSE(TCustomFFmpegOpt::ist_in_filtergraph(*fg, *ff().input_streams[0]));
}

TEST_F(FilterTest, SubtitleCanvasFallsBackToPal) {
    InputStream ist;
    ist.file_index = 0;
    // The file has audio only, so it offers no picture size, and the new decoder context below has
    // width and height 0. Nothing is left but the 720x576 default. It must be open before the call
    // because file_index 0 refers to it.
    ASSERT_EQ(OpenInput(ff(), MakeClip("convio-audio.mka", "-f lavfi -i sine=sample_rate=8000:duration=0.2 "
                                                           "-c:a pcm_s16le")),
              0);
    ist.dec_ctx.reset(avcodec_alloc_context3(nullptr));
    TLogRecorder log;
    ASSERT_EQ(ff().sub2video_prepare(ist), 0);
    EXPECT_EQ(ist.sub2video.w, 720);
    EXPECT_EQ(ist.sub2video.h, 576);
    EXPECT_EQ(ist.dec_ctx->pix_fmt, AV_PIX_FMT_BGRA);
    EXPECT_NE(ist.sub2video.frame, nullptr);
    EXPECT_EQ(log.Count(TLogLevel::llInfo, "sub2video: using 720x576 canvas"), 1);
}

} // namespace
} // namespace rvn::test
