// Frame-hook modules ("vhook") and the dispatch of the owner's video and frame
// hooks on the input and the output side.

#include "converter/FrameHook.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "converter/ConversionTestSupport.h"
#include "converter/FFmpeg.h"
#include "converter/OptTestSupport.h"
#include "converter/TaskTestSupport.h"
#include "media/AVUtilStubs.h"
#include "support/LogCapture.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

// The constant is there for its initialiser, which registers the environment before main runs.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// The test module's own record of what it was asked to do.
class TTestModule {
  public:
    // Totals kept by the module itself, and so shared by its users in this process. Tests compare
    // them with an earlier reading and do not expect absolute values.
    struct TCounts {
        int configured = 0, processed = 0, released = 0;
    };
    // Loading a library that is already loaded gives the same image with one more reference. The
    // counters read here are thus the ones the hooks under test change, and they stay readable
    // after those hooks are released. RTLD_LOCAL keeps the entry points of different modules from
    // being mixed up.
    explicit TTestModule(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << ::dlerror();
    }
    // Gives back this object's reference only; the image stays loaded while a hook list still
    // holds one.
    ~TTestModule() { ::dlclose(handle_); }
    // A copy would close the same handle a second time.
    TTestModule(const TTestModule&) = delete;
    TTestModule& operator=(const TTestModule&) = delete;

    TCounts Counts() const {
        // dlsym gives an untyped address, so this type must match the function in the module
        // exactly; the compiler cannot check it.
        auto read = reinterpret_cast<void (*)(int*, int*, int*)>(::dlsym(handle_, "TestHookCounts"));
        TCounts counts;
        read(&counts.configured, &counts.processed, &counts.released);
        return counts;
    }
    // The words of the last Configure call, joined by "\n"; version gets its version.
    std::string LastWords(int& version) const {
        auto read = reinterpret_cast<int (*)(char*, int)>(::dlsym(handle_, "TestHookLastConfigure"));
        char words[1024];
        // The words go into the buffer and the version comes back as the result, so one call
        // yields both.
        version = read(words, sizeof words);
        return words;
    }

  private:
    void* handle_;
};

// Goes row by row because linesize may be larger than width, and the padding between rows is not
// part of the picture. Only the first plane is painted, so the colour planes keep their values.
void PaintLuma(TPicture* picture, int width, int height, uint8_t luma) {
    for (int y = 0; y < height; ++y)
        std::memset(picture->data[0] + y * picture->linesize[0], luma, width);
}

// An option value and the words it must be cut into, the module's path first.
struct TSplitCase {
    const char* value;
    std::vector<std::string> words;
};
void PrintTo(const TSplitCase& c, std::ostream* os) {
    *os << '"' << c.value << '"';
}

class SplitHookArgumentsTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitHookArgumentsTest, GivesTheModuleItsWords) {
    EXPECT_EQ(SplitHookArguments(GetParam().value), GetParam().words);
}

// A value with a '|' is cut at the bars alone, so blanks survive in "d e" and in the path
// "/hooks/my hooks/box.so". A value without one is cut at blanks. Empty words from doubled or
// trailing separators are dropped in both forms.
INSTANTIATE_TEST_SUITE_P(
    Values, SplitHookArgumentsTest,
    ::testing::Values(TSplitCase{"/hooks/box.so|a|b|c|d e", {"/hooks/box.so", "a", "b", "c", "d e"}},
                      TSplitCase{"/hooks/box.so a b c d e", {"/hooks/box.so", "a", "b", "c", "d", "e"}},
                      TSplitCase{"/hooks/box.so", {"/hooks/box.so"}},
                      TSplitCase{"  /hooks/box.so   x=1  ", {"/hooks/box.so", "x=1"}},
                      TSplitCase{"/hooks/box.so||x=1|", {"/hooks/box.so", "x=1"}},
                      TSplitCase{"/hooks/my hooks/box.so|x=1", {"/hooks/my hooks/box.so", "x=1"}},
                      TSplitCase{"", {}}));

// A module with its arguments, and the result code and error line expected from adding it.
struct TAddCase {
    const char* path;
    std::vector<std::string> arguments;
    int code;
    const char* logged; // "%s" stands for the path; nullptr: no error line
};
void PrintTo(const TAddCase& c, std::ostream* os) {
    *os << std::filesystem::path(c.path).filename().string();
    for (const std::string& argument : c.arguments)
        *os << ' ' << argument;
    *os << " gives " << c.code;
}

class FrameHookAddTest : public ::testing::TestWithParam<TAddCase> {};

TEST_P(FrameHookAddTest, LoadsConfiguresOrRefusesTheModule) {
    const TAddCase& c = GetParam();
    LogCapture log;
    TFrameHookList list;
    std::vector<std::string> words{c.path};
    // The path is the first word and the arguments follow, the same layout SplitHookArguments
    // produces.
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(frame_hook_add(list, words), c.code);
    // A refused module must not leave a half-made entry in the list.
    EXPECT_EQ(list.size(), c.code == 0 ? 1u : 0u);
    if (c.logged) {
        EXPECT_TRUE(log.Has(TLogLevel::llError, StrFmt(c.logged, c.path)));
    }
    // Runs for the refused modules too, so releasing an empty list has to work.
    frame_hook_release(list);
}

// Process is required in both calls that lack an entry point to find, while a missing Configure
// matters only when there are words to hand over: without arguments the module is accepted, with
// "x=1" it gives -2. The last case shows that Configure is called even without arguments.
INSTANTIATE_TEST_SUITE_P(
    Modules, FrameHookAddTest,
    ::testing::Values(
        TAddCase{RVN_TEST_HOOK_FULL, {}, 0, nullptr},
        TAddCase{RVN_TEST_HOOK_FULL, {"x=1", "y=2"}, 0, nullptr},
        TAddCase{RVN_TEST_HOOK_WITHOUT_PROCESS, {}, -2, "Failed to find Process entrypoint in %s"},
        TAddCase{RVN_TEST_HOOK_WITHOUT_CONFIGURE, {}, 0, nullptr},
        TAddCase{RVN_TEST_HOOK_WITHOUT_CONFIGURE, {"x=1"}, -2, "Failed to find Configure entrypoint in %s"},
        TAddCase{RVN_TEST_HOOK_FAILING_CONFIGURE, {}, -22, "Failed to Configure %s"}));

TEST(FrameHookAdd, AModuleThatCannotBeLoadedGivesMinusOneAndTheLoadersWords) {
    LogCapture log;
    TFrameHookList list;
    EXPECT_EQ(frame_hook_add(list, {"/nonexistent/rvn_hook.so"}), -1);
    // The wording is the system loader's own, so only the path in it is checked.
    EXPECT_TRUE(log.HasContaining(TLogLevel::llError, "/nonexistent/rvn_hook.so"));
    EXPECT_TRUE(list.empty());
}

TEST(FrameHookAdd, NoWordsOrTooManyAreRefused) {
    TFrameHookList list;
    EXPECT_EQ(frame_hook_add(list, {}), -2);
    std::vector<std::string> words{RVN_TEST_HOOK_FULL};
    // The vector already holds the path, so resize fills the rest with "x=1" and ends one word
    // above the limit. The path counts as a word too.
    words.resize(MaxFrameHookWords + 1, "x=1");
    EXPECT_EQ(frame_hook_add(list, words), AVERROR(E2BIG));
    // Dropping one word reaches the limit exactly, which must still be accepted.
    words.resize(MaxFrameHookWords);
    EXPECT_EQ(frame_hook_add(list, words), 0);
    frame_hook_release(list);
}

TEST(FrameHookAdd, TheSameModuleTwiceIsLoadedOnceConfiguredTwiceReleasedTwice) {
    // Held for the whole test, so the image and its counters outlive the release of the list.
    TTestModule module(RVN_TEST_HOOK_FULL);
    const TTestModule::TCounts before = module.Counts();
    TFrameHookList list;
    ASSERT_EQ(frame_hook_add(list, {RVN_TEST_HOOK_FULL, "x=1"}), 0);
    ASSERT_EQ(frame_hook_add(list, {RVN_TEST_HOOK_FULL, "x=2"}), 0);

    const std::vector<std::string> loaded = LoadedFrameHookModules();
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), RVN_TEST_HOOK_FULL), 1);
    ASSERT_EQ(list.size(), 2u);
    // Equal entry points show that both hooks run code from a single image, while separate
    // contexts let "x=1" and "x=2" exist side by side.
    EXPECT_EQ(list[0]->Process, list[1]->Process) << "one loaded image";
    EXPECT_NE(list[0]->Context, list[1]->Context) << "each use has its own context";
    EXPECT_EQ(module.Counts().configured - before.configured, 2);

    frame_hook_release(list);
    EXPECT_TRUE(list.empty());
    // A release is due per use and not per image, so two are expected.
    EXPECT_EQ(module.Counts().released - before.released, 2);
}

// The number of words includes the path, which the test puts in front.
struct TVhookCase {
    const char* separatedArguments; // after the path
    int words;
    const char* lastWord;
};
void PrintTo(const TVhookCase& c, std::ostream* os) {
    *os << "path + \"" << c.separatedArguments << '"';
}

class VhookOptionTest : public ::testing::TestWithParam<TVhookCase> {};

TEST_P(VhookOptionTest, HandsTheSplitWordsToConfigure) {
    TTestModule module(RVN_TEST_HOOK_FULL);
    TCustomFFmpeg task;
    task.InitOptionDefs();
    OptionsContext o;
    // The separator is part of the parameter, so it follows the path directly.
    const std::string value = std::string(RVN_TEST_HOOK_FULL) + GetParam().separatedArguments;
    ASSERT_GE(ParseFileOptions(task, o, {"-vhook", value}), 0);
    EXPECT_TRUE(task.FrameHooksInUse);
    EXPECT_EQ(task.FrameHooks.size(), 1u);

    int version = 0;
    const std::string words = module.LastWords(version);
    EXPECT_EQ(version, 63);
    // The words are joined by line breaks, so there is one more word than there are breaks.
    // "|a|b|c|d e" gives the path, a, b, c and "d e": four breaks, five words.
    EXPECT_EQ(std::count(words.begin(), words.end(), '\n') + 1, GetParam().words) << words;
    // Takes what follows the last line break, which tells "d e" kept whole from a lone "e".
    EXPECT_EQ(words.substr(words.rfind('\n') + 1), GetParam().lastWord);
    task.uninit_options(o);
}

INSTANTIATE_TEST_SUITE_P(Separators, VhookOptionTest,
                         ::testing::Values(TVhookCase{"|a|b|c|d e", 5, "d e"},
                                           TVhookCase{" a b c d e", 6, "e"}));

TEST(VhookOption, AModuleWithoutProcessFailsTheOptionWithItsValue) {
    LogCapture log;
    TCustomFFmpeg task;
    const std::string value = std::string(RVN_TEST_HOOK_WITHOUT_PROCESS) + " x=1";
    try {
        // The option handler is called directly, so its exception reaches the test as it was
        // thrown.
        task.opt_vhook(nullptr, "vhook", value.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
        // The message quotes the whole option value with its arguments, while the log line below
        // names just the path.
        EXPECT_EQ(std::string(e.what()), "Failed to add video hook function: " + value);
    }
    EXPECT_TRUE(log.Has(TLogLevel::llError, std::string("Failed to find Process entrypoint in ") +
                                                RVN_TEST_HOOK_WITHOUT_PROCESS));
    // The failed option must not switch the hooks on.
    EXPECT_FALSE(task.FrameHooksInUse);
}

// The bitsPixel field is the depth expected afterwards, also when the value is refused.
struct TBitsCase {
    const char* value;
    int result;
    int bitsPixel;
    const char* logged;
};
void PrintTo(const TBitsCase& c, std::ostream* os) {
    *os << '"' << c.value << "\" gives " << c.result;
}

class VideoHookBitsPixelTest : public ::testing::TestWithParam<TBitsCase> {};

TEST_P(VideoHookBitsPixelTest, SetsBothHookBitmapsOrFails) {
    const TBitsCase& c = GetParam();
    LogCapture log;
    TCustomFFmpeg task;
    EXPECT_EQ(task.opt_video_hook_bits_pixel(nullptr, "VideoHookBitsPixel", c.value), c.result);
    // One option sets the depth for both sides, so both converters are checked. A refused value
    // leaves them at 32, the depth they had before.
    EXPECT_EQ(task.InputHookConverter.BitsPixel(), c.bitsPixel);
    EXPECT_EQ(task.OutputHookConverter.BitsPixel(), c.bitsPixel);
    if (c.logged) {
        EXPECT_TRUE(log.Has(TLogLevel::llError, c.logged));
    }
}

// "12" is a number but not an accepted depth, and "abc" is not a number at all; the two fail with
// different messages.
INSTANTIATE_TEST_SUITE_P(Values, VideoHookBitsPixelTest,
                         ::testing::Values(TBitsCase{"24", 0, 24, nullptr}, TBitsCase{"8", 0, 8, nullptr},
                                           TBitsCase{"12", -22, 32, "Invalid BitsPixel 12"},
                                           TBitsCase{"abc", -22, 32,
                                                     "\"abc\" is not a valid integer value"}));

// The tests call the dispatch functions directly, without running a conversion. The task and the
// stream last for one test, so frame numbers begin at 1 in each of them.
class HookDispatchTest : public ::testing::Test {
  protected:
    TCustomFFmpeg task;
    InputStream ist;
};

TEST_F(HookDispatchTest, AVideoInputHookDrawsIntoTheDecodedPicture) {
    std::vector<int> numbers;
    task.OnVideoInputHook = [&](TCustomFFmpeg&, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update,
                                bool&) {
        EXPECT_EQ(bitmap.Width, 64);
        EXPECT_EQ(bitmap.Height, 48);
        EXPECT_EQ(bitmap.BitsPerPixel, 32);
        // The loop passes 40000 for the first picture and 80000 for the second, so this ties the
        // time to the frame number.
        EXPECT_EQ(pts, 40000 * frameNumber);
        numbers.push_back(frameNumber);
        std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0xFF);
        // Without this the drawing would stay in the bitmap and not reach the picture.
        update = true;
    };
    for (int i = 1; i <= 2; ++i) {
        AVFramePtr frame = GreyFrame();
        pre_process_video_frame(task, ist, *frame, 40000 * i);
        // The grey picture starts at luma 16, and white lies well above 200 in limited as well as
        // full range.
        EXPECT_GT(LumaAt(*frame, 10, 10), 200) << "white drawn";
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
}

TEST_F(HookDispatchTest, TheHookedPictureGetsBuffersOfItsOwn) {
    task.OnFrameInputHook = [](TCustomFFmpeg&, TPicture* picture, AVPixelFormat, int, int width, int height,
                               int64_t) { PaintLuma(picture, width, height, 200); };
    AVFramePtr frame = GreyFrame();
    // A clone shares the pixel buffers of its source. Painting in place would therefore change
    // this picture too, and spoil what a decoder predicts later pictures from.
    AVFramePtr decoderReference(av_frame_clone(frame.get())); // as a decoder keeps its reference frames
    pre_process_video_frame(task, ist, *frame, 0);
    EXPECT_EQ(LumaAt(*frame, 0, 0), 200);
    EXPECT_EQ(LumaAt(*decoderReference, 0, 0), 16) << "the decoder's picture is untouched";
}

TEST_F(HookDispatchTest, WithoutInputHooksThePictureIsLeftAsItIsButCounted) {
    AVFramePtr frame = GreyFrame();
    AVFramePtr other(av_frame_clone(frame.get()));
    pre_process_video_frame(task, ist, *frame, 0);
    // The clone still points at the shared buffer, so equal addresses prove that no private copy
    // was made.
    EXPECT_EQ(frame->data[0], other->data[0]) << "not copied";

    int number = 0;
    task.OnFrameInputHook = [&](TCustomFFmpeg&, TPicture*, AVPixelFormat, int frameNumber, int, int,
                                int64_t) { number = frameNumber; };
    pre_process_video_frame(task, ist, *frame, 0);
    // The first picture was counted although no hook saw it, so a hook set later starts at number
    // 2.
    EXPECT_EQ(number, 2);
}

TEST_F(HookDispatchTest, ModulesDrawWhenNoVideoInputHookIsSet) {
    TTestModule module(RVN_TEST_HOOK_FULL);
    // A box of 16 by 16 at (8,8) covers 8 to 23 in both directions. The points (8,8) and (23,23)
    // are therefore painted, while (7,7) and (24,24) keep luma 16.
    const std::string value = std::string(RVN_TEST_HOOK_FULL) + "|x=8|y=8|w=16|h=16|luma=200";
    ASSERT_EQ(task.opt_vhook(nullptr, "vhook", value.c_str()), 0);
    AVFramePtr frame = GreyFrame();
    pre_process_video_frame(task, ist, *frame, 0);
    EXPECT_EQ(LumaAt(*frame, 8, 8), 200);
    EXPECT_EQ(LumaAt(*frame, 23, 23), 200);
    EXPECT_EQ(LumaAt(*frame, 24, 24), 16);
    EXPECT_EQ(LumaAt(*frame, 7, 7), 16);

    const int processed = module.Counts().processed;
    task.OnVideoInputHook = [](TCustomFFmpeg&, TBitmap&, int, int64_t, bool& update, bool&) {
        // The hook draws nothing and asks for no update, yet the modules must still be passed
        // over: its presence decides, not its result.
        update = false;
    };
    pre_process_video_frame(task, ist, *frame, 0);
    EXPECT_EQ(module.Counts().processed, processed) << "the video input hook takes the modules' place";
}

TEST_F(HookDispatchTest, AHookThatAsksToStopIsNotCalledAgain) {
    int calls = 0;
    task.OnVideoInputHook = [&](TCustomFFmpeg&, TBitmap&, int, int64_t, bool&, bool& stopHook) {
        ++calls;
        stopHook = true;
    };
    for (int i = 0; i < 3; ++i) {
        AVFramePtr frame = GreyFrame();
        pre_process_video_frame(task, ist, *frame, 0);
    }
    EXPECT_EQ(calls, 1);
    // Asking to stop clears the callback itself, so the owner can see that it is off.
    EXPECT_FALSE(task.OnVideoInputHook);
}

TEST_F(HookDispatchTest, AnExceptionOfTheHookIsLoggedAndItsDrawingDropped) {
    LogCapture log;
    int calls = 0;
    task.OnVideoInputHook = [&](TCustomFFmpeg&, TBitmap& bitmap, int, int64_t, bool&, bool&) {
        ++calls;
        // Painted before the throw, so a drawing that got through would show as luma above 200 and
        // not 16.
        std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0xFF);
        throw std::runtime_error("boom");
    };
    for (int i = 0; i < 2; ++i) {
        AVFramePtr frame = GreyFrame();
        pre_process_video_frame(task, ist, *frame, 0);
        EXPECT_EQ(LumaAt(*frame, 10, 10), 16);
    }
    EXPECT_TRUE(log.Has(TLogLevel::llError, "Error occurs VideoHook event: boom"));
    EXPECT_EQ(calls, 2) << "the hook stays on";
}

TEST_F(HookDispatchTest, OutputHooksChangeACopyEachTimeAndLeaveTheFilteredPicture) {
    // Captured by reference, so changing it between the two calls makes the same hook paint a
    // different value.
    uint8_t luma = 100;
    task.OnFrameOutputHook = [&](TCustomFFmpeg&, TPicture* picture, AVPixelFormat, int, int width, int height,
                                 int64_t) { PaintLuma(picture, width, height, luma); };
    AVFramePtr filtered = GreyFrame();
    filtered->pts = 7;
    // Starts as true so that the false expected at the end must have been written by the dispatch.
    bool bitmapValid = true;
    AVFramePtr first = DispatchOutputHooks(task, *filtered, 1, 0, bitmapValid);
    luma = 200;
    AVFramePtr second = DispatchOutputHooks(task, *filtered, 2, 40000, bitmapValid);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(LumaAt(*filtered, 0, 0), 16) << "a duplicate of it is encoded clean";
    // With one shared copy the first picture would have turned to 200 along with the second.
    // Separate copies leave three values: 16 in the source, 100 and 200.
    EXPECT_EQ(LumaAt(*first, 0, 0), 100) << "an encoder may still read the first picture";
    EXPECT_EQ(LumaAt(*second, 0, 0), 200);
    // The copy carries the timestamp along with the pixels.
    EXPECT_EQ(first->pts, 7);
    EXPECT_FALSE(bitmapValid) << "no video output hook";
}

TEST_F(HookDispatchTest, WithoutOutputHooksNothingIsCopied) {
    AVFramePtr filtered = GreyFrame();
    bool bitmapValid = true;
    // Null tells the caller that there is no hooked picture to use in place of the filtered one.
    EXPECT_EQ(DispatchOutputHooks(task, *filtered, 1, 0, bitmapValid), nullptr);
    EXPECT_FALSE(bitmapValid);
}

// What the hook answers, whether the bitmap preview is on, and whether the bitmap may then stand
// for the picture.
struct TValidCase {
    bool update;
    bool previewOn;
    bool bitmapValid;
};
void PrintTo(const TValidCase& c, std::ostream* os) {
    *os << (c.update ? "hook draws" : "hook leaves the picture") << ", bitmap preview "
        << (c.previewOn ? "on" : "off");
}

class OutputBitmapTest : public HookDispatchTest, public ::testing::WithParamInterface<TValidCase> {};

TEST_P(OutputBitmapTest, TheBitmapShowsThePictureUnlessDrawingWasDropped) {
    const TValidCase& c = GetParam();
    task.SetPreviewFlags({.Window = false, .Bitmap = c.previewOn});
    task.OnVideoOutputHook = [&](TCustomFFmpeg&, TBitmap& bitmap, int, int64_t, bool& update, bool&) {
        // The hook paints in all cases; its answer alone decides whether the paint reaches the
        // picture.
        std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0xFF);
        update = c.update;
    };
    AVFramePtr filtered = GreyFrame();
    bool bitmapValid = false;
    AVFramePtr hooked = DispatchOutputHooks(task, *filtered, 1, 0, bitmapValid);
    ASSERT_TRUE(hooked);
    EXPECT_EQ(bitmapValid, c.bitmapValid);
    // White in the picture must go together with the hook's update answer, so the two are compared
    // as booleans.
    EXPECT_EQ(LumaAt(*hooked, 0, 0) > 200, c.update);
}

// With an accepted drawing, bitmap and picture agree. With a dropped one and the preview on, the
// bitmap shows paint the picture lacks, so it is not valid. With the preview off the flag is
// expected true although the drawing was dropped.
INSTANTIATE_TEST_SUITE_P(Cases, OutputBitmapTest,
                         ::testing::Values(TValidCase{true, true, true}, TValidCase{false, true, false},
                                           TValidCase{false, false, true}));

// Clips of 0x40C080 that the ffmpeg tool wrote in each matrix and range: both
// video hooks and the preview bitmap show that colour. The input hook's
// drawing goes back into the decoded picture (seen again by the output hook);
// the output hook drops its drawing, so the preview converts the picture anew.
struct TColourCase {
    // Goes into the clip's file name and the test's name, so it must be unique and made of letters
    // and digits.
    const char* name;
    const char* encoding;
};
void PrintTo(const TColourCase& c, std::ostream* os) {
    *os << c.name;
}

// A colour byte is never -1, so a hook or preview that was not called fails the comparison.
struct TRgb {
    int r = -1, g = -1, b = -1;
};
// Lets the assertion messages print the colour; it stands in the type's own namespace so that it
// can be found there.
std::ostream& operator<<(std::ostream& os, const TRgb& c) {
    return os << '(' << c.r << ',' << c.g << ',' << c.b << ')';
}

TRgb CentreOf(const TBitmap& bitmap) {
    EXPECT_EQ(bitmap.BitsPerPixel, 32);
    // Four bytes a pixel, stored as blue, green, red, alpha. In a 64x48 bitmap this is row 24 and
    // byte 128. The centre is used because it lies away from the borders.
    const uint8_t* bgra = bitmap.Row(bitmap.Height / 2) + bitmap.Width / 2 * 4;
    return {bgra[2], bgra[1], bgra[0]};
}

// The three channels differ widely, so swapped channels or a wrong matrix show up. The margin of 8
// allows for rounding and lossy coding: red 0x40 is 64 and may lie between 56 and 72.
void ExpectGreen40C080(const TRgb& got, const char* seenBy) {
    EXPECT_NEAR(got.r, 0x40, 8) << seenBy << " saw " << got;
    EXPECT_NEAR(got.g, 0xC0, 8) << seenBy << " saw " << got;
    EXPECT_NEAR(got.b, 0x80, 8) << seenBy << " saw " << got;
}

class HookColourTest : public TranscodeTest, public ::testing::WithParamInterface<TColourCase> {};

TEST_P(HookColourTest, HooksAndPreviewShowTheColourOfEveryMatrixAndRange) {
    const TColourCase& c = GetParam();
    const std::string clip =
        ColourClip(std::string("hook-colour-") + c.name + ".mp4", "0x40C080", "64x48", c.encoding);
    TRgb input, output, preview;
    // The null output discards the pictures, so the colours are taken by the callbacks alone. Each
    // one overwrites its variable, which leaves the last picture's colour.
    const TConversion run = Convert(clip, "", "-", "-f null", [&](TCustomFFmpeg& task) {
        task.SetPreviewFlags({.Window = false, .Bitmap = true});
        task.OnVideoInputHook = [&](TCustomFFmpeg&, TBitmap& bitmap, int, int64_t, bool& update, bool&) {
            input = CentreOf(bitmap);
            // The bitmap goes back unchanged, so the picture is converted to RGB and back before
            // the output hook sees it. An error in either direction would shift the later colours.
            update = true;
        };
        task.OnVideoOutputHook = [&](TCustomFFmpeg&, TBitmap& bitmap, int, int64_t, bool& update, bool&) {
            output = CentreOf(bitmap);
            // White is painted and then dropped. A preview that reused this bitmap would show 255
            // in all channels and fail.
            std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0xFF);
            update = false;
        };
        task.OnPreviewBitmap = [&](TCustomFFmpeg&, const TBitmap& bitmap, int, int64_t) {
            preview = CentreOf(bitmap);
        };
    });
    // The colours mean nothing if the conversion broke off, so the test ends here with its
    // messages.
    ASSERT_TRUE(run.finished) << run.openError << run.message;
    ExpectGreen40C080(input, "the video input hook");
    ExpectGreen40C080(output, "the video output hook");
    ExpectGreen40C080(preview, "the preview bitmap");
}

// The cases cover different matrices, both ranges of one of them, and a clip that states none. The
// function at the end names the tests after the clips instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Clips, HookColourTest,
                         ::testing::Values(TColourCase{"Unstated", ""}, TColourCase{"Bt601", kBt601Encoding},
                                           TColourCase{"Bt709", kBt709Encoding},
                                           TColourCase{"Bt709Full", kBt709FullEncoding},
                                           TColourCase{"Bt2020", kBt2020Encoding}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rvn::test
