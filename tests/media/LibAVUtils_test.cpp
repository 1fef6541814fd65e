/*
 * Pins the results of FFmpeg helpers for rationals, integers, lists, allocation, timestamps and
 * stream guesses, mostly at their edge cases, and checks the owning wrappers TAVDict and
 * TAVDictArray. Most tests are tables or single calls that share no state. Those that need a
 * library object create it locally and release it through a deleter, a wrapper or the matching
 * free call. Rationals are compared field by field, so these tests also check that results come
 * back reduced.
 */
#include "media/LibAVUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "media/AVFilterStubs.h"
#include "media/FFUtils.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

// Found by argument-dependent lookup, so beside AVRational.
bool operator==(AVRational a, AVRational b) {
    // Compares the fields and not the value: 1/2 and 2/4 are unequal here. av_cmp_q would hide a
    // missing reduction, and it cannot report 0/0 as equal to itself.
    return a.num == b.num && a.den == b.den;
}
void PrintTo(AVRational q, std::ostream* os) {
    *os << q.num << "/" << q.den;
}

namespace rvn {
namespace {

// Kept only for the registration it performs before main; googletest owns the object.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(EncoderLibraries));

// ---- rationals ----

TEST(Rational, CompareFollowsTheLibraryForZeroDenominators) {
    // A zero denominator stands for infinity with the numerator's sign, and 0/0 compares with
    // nothing, which INT_MIN reports. Code that tests only for a result below zero would take that
    // as less. In the last row the difference is 4294967295, too large for int, so the cross
    // products need 64 bits.
    const struct {
        AVRational a, b;
        int result;
    } cases[] = {
        {{1, 2}, {2, 4}, 0},       {{1, 3}, {1, 2}, -1},
        {{-1, 2}, {1, -2}, 0},     {{1, 0}, {1, 0}, 0},
        {{0, 0}, {1, 2}, INT_MIN}, {{-1, 0}, {1, 0}, -1},
        {{1, 0}, {-1, 0}, 1},      {{1, 0}, {1, 2}, 1},
        {{-1, 0}, {1, 2}, -1},     {{INT_MAX, 1}, {INT_MIN, 1}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(av_cmp_q(c.a, c.b), c.result)
            << c.a.num << "/" << c.a.den << " vs " << c.b.num << "/" << c.b.den;
    }
}

// The second argument caps numerator and denominator. 3e9 exceeds INT_MAX and turns into an
// infinity of the same sign, while 2e9 still fits and stays exact. NaN becomes 0/0.
TEST(Rational, DoubleToRationalKeepsPrecisionForLargeValues) {
    EXPECT_EQ(av_d2q(0.5, 255), (AVRational{1, 2}));
    EXPECT_EQ(av_d2q(NAN, 255), (AVRational{0, 0}));
    EXPECT_EQ(av_d2q(3e9, INT_MAX), (AVRational{1, 0}));
    EXPECT_EQ(av_d2q(-3e9, INT_MAX), (AVRational{-1, 0}));
    EXPECT_EQ(av_d2q(2e9, INT_MAX), (AVRational{2000000000, 1}));
    EXPECT_EQ(av_d2q(29.97, 100000), (AVRational{2997, 100}));
    EXPECT_EQ(av_d2q(1.0 / 3, 1000000), (AVRational{1, 3}));
}

// 2/3 * 3/4 is 6/12 before reduction and must come back as 1/2. av_inv_q just swaps the two
// fields.
TEST(Rational, ArithmeticIsReduced) {
    EXPECT_EQ(av_mul_q({2, 3}, {3, 4}), (AVRational{1, 2}));
    EXPECT_EQ(av_div_q({1, 2}, {1, 4}), (AVRational{2, 1}));
    EXPECT_EQ(av_add_q({1, 6}, {1, 3}), (AVRational{1, 2}));
    EXPECT_EQ(av_inv_q({30000, 1001}), (AVRational{1001, 30000}));
}

// ---- integers ----

TEST(Integers, Log2IsTheHighestSetBit) {
    // 0 gives the same result as 1, so a caller that cares must test for zero first. The last
    // value needs bit 31, hence the unsigned type.
    const struct {
        unsigned v;
        int log2;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {255, 7}, {256, 8}, {65535, 15}, {65536, 16}, {2147483648u, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(av_log2(c.v), c.log2) << c.v;
}

// Rounds toward minus infinity, unlike division: -3 / 2 is -1, but shifting -3 right by 1 gives
// -2. A negative value therefore ends at -1 and does not reach 0.
TEST(Integers, SignedShiftRoundsDown) {
    EXPECT_EQ(ShrSigned(5, 1), 2);
    EXPECT_EQ(ShrSigned(-3, 1), -2);
    EXPECT_EQ(ShrSigned(-1, 5), -1);
    EXPECT_EQ(ShrSigned(-4, 2), -1);
    EXPECT_EQ(ShrSigned(INT64_MIN, 63), -1);
}

// The terminator is not counted, and without one the search would run past the array. Two element
// types are used because the length depends on the element size.
TEST(Integers, IntListLengthCountsUpToTheTerminator) {
    const int list[] = {3, 1, 4, -1};
    EXPECT_EQ(av_int_list_length(list, -1), 3u);
    const int64_t empty[] = {0};
    EXPECT_EQ(av_int_list_length(empty, 0), 0u);
}

TEST(Options, IntListIsSetThroughTheEntryPoints) {
    struct GraphFree {
        // avfilter_graph_free wants the address of a pointer so that it can clear it; the by-value
        // parameter supplies one. It also frees the filters in the graph, so sink has no owner of
        // its own.
        void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
    };
    std::unique_ptr<AVFilterGraph, GraphFree> graph(avfilter_graph_alloc());
    AVFilterContext* sink =
        avfilter_graph_alloc_filter(graph.get(), avfilter_get_by_name("buffersink"), "out");
    ASSERT_NE(sink, nullptr);
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE};
    // The list is set between allocating the filter and initialising it. The option belongs to the
    // filter's private data, a child of the context, so the lookup needs AV_OPT_SEARCH_CHILDREN.
    EXPECT_GE(av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN), 0);
    EXPECT_EQ(av_opt_set_int_list(sink, "no_such_list", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN),
              AVERROR_OPTION_NOT_FOUND);
    EXPECT_EQ(avfilter_init_str(sink, nullptr), 0);
}

// The first two products wrap around size_t and would otherwise yield a block far too small.
// INT_MAX squared, about 4.6e18, fits in 64 bits and is refused by the size limit instead.
// av_calloc also has to clear the memory it returns.
TEST(Memory, ArrayAllocationRefusesOverflow) {
    volatile size_t half = SIZE_MAX / 2; // kept from the compiler, which would refuse the constant
    EXPECT_EQ(av_malloc_array(half, 4), nullptr);
    EXPECT_EQ(av_calloc(half, 4), nullptr);
    EXPECT_EQ(av_malloc_array(INT_MAX, INT_MAX), nullptr) << "above the allocation limit";
    void* block = av_calloc(4, sizeof(int));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<int*>(block)[3], 0);
    av_free(block);
}

// ---- timestamps ----

TEST(TimestampText, MissingTimesAreNOPTS) {
    const AVRational tb{1, 90000};
    EXPECT_EQ(av_ts2str(AV_NOPTS_VALUE), "NOPTS");
    EXPECT_EQ(av_ts2str(-42), "-42");
    EXPECT_EQ(av_ts2timestr(AV_NOPTS_VALUE, &tb), "NOPTS");
    EXPECT_EQ(av_ts2timestr(90000, &tb), "1");
    EXPECT_EQ(av_ts2timestr(1, &tb), "1.11111e-05");
    EXPECT_EQ(av_ts2timestr(-45000, &tb), "-0.5");
}

TEST(TimestampText, SecondsUseTheDecimalPointWhateverTheLocale) {
    // German writes 1,5, so a conversion that follows the locale would fail. The object must stay
    // alive until the text is made, and the test is skipped where the locale cannot be set.
    const test::ScopedGermanLocale german;
    if (!german.Active()) GTEST_SKIP() << german.Unavailable;
    const AVRational tb{1, 1000};
    EXPECT_EQ(av_ts2timestr(1500, &tb), "1.5");
}

// ---- guesses ----

struct FormatContextFree {
    // Frees the streams along with the context, so the AVStream pointers below are borrowed.
    void operator()(AVFormatContext* s) const { avformat_free_context(s); }
};

// 1000 frames per second beside an average of 25 is taken as a timer rate, and the average wins.
// 30000/1001 is close to 30, so the real rate is kept with its exact fraction.
TEST(Guess, FrameRatePrefersTheAverageOverAnImplausibleRealRate) {
    std::unique_ptr<AVFormatContext, FormatContextFree> s(avformat_alloc_context());
    AVStream* st = avformat_new_stream(s.get(), nullptr);
    st->r_frame_rate = {1000, 1};
    st->avg_frame_rate = {25, 1};
    EXPECT_EQ(av_guess_frame_rate(s.get(), st, nullptr), (AVRational{25, 1}));
    st->r_frame_rate = {30000, 1001};
    st->avg_frame_rate = {30, 1};
    EXPECT_EQ(av_guess_frame_rate(s.get(), st, nullptr), (AVRational{30000, 1001}));
}

// 0/1 means unknown, so the first answer is the 4/3 to which the frame's 8/6 reduces. A valid
// stream ratio then wins over the frame, with 32/30 reduced to 16/15. With both invalid the result
// is 0/1, although the codec parameters still say 4/3.
TEST(Guess, SampleAspectRatioPrefersTheStreamsAndDropsInvalidOnes) {
    std::unique_ptr<AVFormatContext, FormatContextFree> s(avformat_alloc_context());
    AVStream* st = avformat_new_stream(s.get(), nullptr);
    st->codecpar->sample_aspect_ratio = {4, 3};
    AVFramePtr frame(av_frame_alloc());
    frame->sample_aspect_ratio = {8, 6};
    st->sample_aspect_ratio = {0, 1};
    EXPECT_EQ(av_guess_sample_aspect_ratio(s.get(), st, frame.get()), (AVRational{4, 3}));
    st->sample_aspect_ratio = {32, 30};
    EXPECT_EQ(av_guess_sample_aspect_ratio(s.get(), st, frame.get()), (AVRational{16, 15}));
    st->sample_aspect_ratio = {-1, 1};
    frame->sample_aspect_ratio = {0, 0};
    EXPECT_EQ(av_guess_sample_aspect_ratio(s.get(), st, frame.get()), (AVRational{0, 1}));
}

// ---- I/O and dictionaries ----

TEST(IOContext, TellIsThePositionAfterWriting) {
    AVIOContext* io = nullptr;
    ASSERT_GE(avio_open_dyn_buf(&io), 0);
    avio_write(io, reinterpret_cast<const unsigned char*>("hello"), 5);
    EXPECT_EQ(avu::avio_tell(io), 5);
    uint8_t* buffer = nullptr;
    // Closing returns the size, frees the context and hands the buffer to the caller, so io must
    // not be used afterwards and the buffer needs av_free.
    EXPECT_EQ(avio_close_dyn_buf(io, &buffer), 5);
    av_free(buffer);
}

TEST(Dictionary, OwnsItsEntriesAcrossMoves) {
    TAVDict a;
    EXPECT_FALSE(a);
    av_dict_set(a.Ref(), "k", "v", 0);
    av_dict_set(a.Ref(), "k2", "v2", 0);
    TAVDict b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Count(), 2);
    TAVDict c;
    av_dict_set(c.Ref(), "x", "y", 0);
    // c already holds an entry, so the count of 2 shows that move assignment replaces the old
    // content and does not merge it.
    c = std::move(b);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_STREQ(av_dict_get(c.get(), "k2", nullptr, 0)->value, "v2");
}

TEST(Dictionary, ArrayOwnsOneDictionaryPerSlot) {
    TAVDictArray array(2);
    EXPECT_EQ(array[0], nullptr);
    TAVDict first;
    av_dict_set(first.Ref(), "a", "1", 0);
    array.Set(0, std::move(first));
    TAVDict second;
    av_dict_set(second.Ref(), "b", "2", 0);
    // Filling slot 0 again replaces its dictionary, while slot 1 stays null. Moving the array
    // leaves the source empty, so only one object holds the dictionaries.
    array.Set(0, std::move(second));
    EXPECT_STREQ(av_dict_get(array[0], "b", nullptr, 0)->value, "2");
    EXPECT_EQ(array.data()[1], nullptr);
    TAVDictArray moved = std::move(array);
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_TRUE(array.empty());
}

} // namespace
} // namespace rvn
