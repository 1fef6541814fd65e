// Opening the input of a conversion: probing against ffprobe, forced formats
// and decoders, seeking, options that no decoder takes, and unusual names.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "converter/OptTestSupport.h"
#include "support/Json.h"
#include "support/MediaClips.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

// gtest takes ownership of the registered environment, so nothing here deletes it. The call runs
// while namespace-scope objects are initialised, which is early enough for gtest to set the
// environment up before the first test and tear it down after the last one. The variable just
// gives that call a place to stand.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// Reference values come from a separate ffprobe process, so the converter is not compared with
// itself. A non-zero exit code throws, which gtest reports as a failure of the calling test, and
// the output is then not parsed at all.
JsonValue Probe(const std::string& file) {
    int code = 0;
    std::string out =
        RunCommand("ffprobe -v error -of json -show_format -show_streams " + ShellQuote(file), &code);
    if (code != 0) throw std::runtime_error("ffprobe failed on " + file);
    return ParseJson(out);
}

// gtest builds a new fixture for each test, so "ff" starts without inputs and "tempDir" starts
// empty. Tests that run several option sets create their own converter per round instead of
// reusing "ff", because a second open would append to its lists.
class InputTest : public ::testing::Test {
  protected:
    // TearDown also runs after a failed ASSERT, so the folder goes in that case too. The members
    // are destroyed later, which means "ff" may still hold files of the folder open here; POSIX
    // allows removing them.
    void TearDown() override {
        if (!tempDir.empty()) std::filesystem::remove_all(tempDir);
    }
    // The first call makes the folder and later calls share it. copy_file without options throws
    // when the target exists, so a test can use each name once.
    std::string TempCopy(const std::string& source, const std::string& name) {
        if (tempDir.empty()) tempDir = MakeTempDir();
        std::string path = tempDir + "/" + name;
        std::filesystem::copy_file(source, path);
        return path;
    }
    TTestFFmpegOpt ff;
    std::string tempDir;
};

TEST_F(InputTest, StreamsAgreeWithFfprobe) {
    for (const char* clip : {"h264-aac.mp4", "mpeg4-mp3.avi", "two-audio-sub.mkv", "start-offset.ts"}) {
        SCOPED_TRACE(clip);
        // A new converter per clip keeps the flat stream list starting at 0, so that index i means
        // the same stream here and in ffprobe's list.
        TTestFFmpegOpt conv;
        const std::string path = StandardClip(clip);
        ASSERT_EQ(OpenInput(conv, path), 0) << conv.LastError;
        const JsonValue probe = Probe(path);
        const JsonValue& streams = probe["streams"];
        ASSERT_EQ(conv.input_files.size(), 1u);
        // The count has to be an ASSERT: the loop below indexes both lists with i and would run
        // past the end of the converter's list if it were the shorter one.
        ASSERT_EQ(conv.input_streams.size(), streams.Size());
        for (size_t i = 0; i < streams.Size(); i++) {
            const JsonValue& expected = streams[i];
            const InputStream& ist = *conv.input_streams[i];
            const AVCodecContext* dec = ist.dec_ctx.get();
            SCOPED_TRACE(i);
            EXPECT_EQ(avcodec_get_name(dec->codec_id), expected["codec_name"].Str());
            EXPECT_EQ(av_get_media_type_string(dec->codec_type), expected["codec_type"].Str());
            // av_cmp_q compares values, so 1/50 and 2/100 count as equal, and 0 means equality.
            EXPECT_EQ(av_cmp_q(dec->pkt_timebase, ist.st->time_base), 0);
            // No output has been opened yet, so nothing has asked for the stream and it is still
            // marked to be discarded. Selecting it for an output clears the mark.
            EXPECT_EQ(ist.discard, 1);
            // ffprobe leaves the field out when a stream has no duration of its own, and the
            // converter must then hold AV_NOPTS_VALUE. Otherwise ticks are turned into seconds,
            // for example 45000 ticks at 1/90000 make 0.5; the tolerance matches the six decimals
            // that ffprobe prints.
            if (expected.Has("duration"))
                EXPECT_NEAR(static_cast<double>(ist.st->duration) * av_q2d(ist.st->time_base),
                            expected["duration"].AsNumber(), 1e-6);
            else
                EXPECT_EQ(ist.st->duration, AV_NOPTS_VALUE);
            if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
                EXPECT_EQ(dec->width, expected["width"].AsNumber());
                EXPECT_EQ(dec->height, expected["height"].AsNumber());
                // The rate is compared as text, so numerator and denominator must both agree: 50/2
                // would not pass for 25/1.
                EXPECT_EQ(StrFmt("%d/%d", ist.st->avg_frame_rate.num, ist.st->avg_frame_rate.den),
                          expected["avg_frame_rate"].Str());
            } else if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
                EXPECT_EQ(dec->ch_layout.nb_channels, expected["channels"].AsNumber());
                EXPECT_EQ(dec->sample_rate, expected["sample_rate"].AsNumber());
            }
        }
        // ffprobe prints seconds while the context counts microseconds, so 0.4 becomes 400000.
        // Rounding keeps a product just below the whole number from losing a microsecond.
        const int64_t duration = std::llround(probe["format"]["duration"].AsNumber() * 1e6);
        EXPECT_NEAR(static_cast<double>(conv.input_files[0]->ctx->duration), static_cast<double>(duration),
                    1);
        // With a single input and no start option nothing is subtracted, so the converter's total
        // equals the container's duration.
        EXPECT_EQ(conv.InputDuration, conv.input_files[0]->ctx->duration);
    }
}

// This failure comes back as an error code with its text in LastError, whereas the decoder choices
// tested further down raise an exception. Either way no half-opened input stays in the lists.
TEST_F(InputTest, UnknownFormatOpensNothing) {
    EXPECT_EQ(OpenInput(ff, AudioVideoClip(), "-f nosuch"), AVERROR(EINVAL));
    EXPECT_EQ(ff.LastError, "Unknown input format: \"nosuch\"");
    EXPECT_TRUE(ff.input_files.empty());
    EXPECT_TRUE(ff.input_streams.empty());
}

TEST_F(InputTest, ForcedFormatAndDecoderAreUsed) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip(), "-f matroska -c:v mpeg4"), 0) << ff.LastError;
    // The option gives one of the demuxer's names, but the demuxer reports its full list of names,
    // hence the longer text.
    EXPECT_STREQ(ff.input_files[0]->ctx->iformat->name, "matroska,webm");
    EXPECT_STREQ(ff.input_streams[0]->dec->name, "mpeg4");
    // The forced decoder also has to reach the format context, because libavformat uses this id
    // when it probes the video streams.
    EXPECT_EQ(ff.input_files[0]->ctx->video_codec_id, AV_CODEC_ID_MPEG4);
}

// The open fails with the encoder-only option named, and the input is closed
// once: the record that owned it is gone.
TEST_F(InputTest, EncodingOnlyOptionIsRefused) {
    const std::string path = AudioVideoClip();
    EXPECT_EQ(OpenInput(ff, path, "-g:v 12"), AVERROR(EINVAL));
    EXPECT_EQ(ff.LastError,
              "Codec AVOption g (set the group of picture (GOP) size) specified for input file #0 (" + path +
                  ") is not a decoding option.");
    EXPECT_TRUE(ff.input_files.empty());
    EXPECT_TRUE(ff.input_streams.empty());
}

// "flags" is an option that decoders know too, so it is not refused as "g" is above. The specifier
// "s" asks for subtitle streams and the clip has just one video and one audio stream, so the value
// finds no taker and one warning names it.
TEST_F(InputTest, UnusedDecodingOptionOnlyWarns) {
    TLogRecorder log;
    ASSERT_EQ(OpenInput(ff, AudioVideoClip(), "-flags:s +low_delay"), 0) << ff.LastError;
    EXPECT_EQ(log.Count(TLogLevel::llWarning, "Codec AVOption flags ("), 1);
    EXPECT_EQ(log.Count(TLogLevel::llWarning, "has not been used for any stream"), 1);
}

// Wrong values here raise instead of returning a code, so the call sits in a lambda and RaisedBy
// hands back the exception's text. LastError must carry the same text, and the input that was
// being set up must be gone from both lists.
TEST_F(InputTest, DecoderChoiceFailuresRaise) {
    struct TCase {
        const char* options;
        const char* error;
    } cases[] = {
        {"-c:a mpeg4", "Invalid decoder type \"mpeg4\""},
        {"-c:v nosuchcodec", "Unknown decoder \"nosuchcodec\""},
        {"-hwaccel bogus", "Unrecognized hwaccel: bogus.\r\nSupported hwaccels: none auto"},
        {"-discard:v sometimes", "Error parsing discard sometimes."},
        {"-r:v 0/0/1", "Error parsing framerate 0/0/1."},
    };
    for (const TCase& c : cases) {
        TTestFFmpegOpt conv;
        EXPECT_EQ(RaisedBy([&] { OpenInput(conv, AudioVideoClip(), c.options); }), c.error);
        EXPECT_EQ(conv.LastError, c.error);
        EXPECT_TRUE(conv.input_files.empty()) << c.options;
        EXPECT_TRUE(conv.input_streams.empty()) << c.options;
    }
}

// No hardware method is built in: a method that other builds offer decodes in software.
TEST_F(InputTest, HardwareMethodsAreAcceptedAndIgnored) {
    // "none" and "auto" ask for no particular method, so there is nothing to warn about. The other
    // two are recognised names: they get the id Named and one warning, unlike the unknown "bogus"
    // above, which raises.
    struct TCase {
        const char* name;
        THWAccelID id;
        int warnings;
    } cases[] = {{"none", THWAccelID::None, 0},
                 {"auto", THWAccelID::Auto, 0},
                 {"vaapi", THWAccelID::Named, 1},
                 {"dxva2", THWAccelID::Named, 1}};
    for (const TCase& c : cases) {
        TTestFFmpegOpt conv;
        TLogRecorder log;
        ASSERT_EQ(OpenInput(conv, AudioVideoClip(), std::string("-hwaccel ") + c.name), 0) << c.name;
        EXPECT_EQ(conv.input_streams[0]->hwaccel_id, c.id) << c.name;
        // The searched text contains the method's own name, so a count of 0 shows that no such
        // warning was logged for "none" or "auto".
        EXPECT_EQ(
            log.Count(TLogLevel::llWarning, StrFmt("options \"hwaccel %s\" not supported, ignore", c.name)),
            c.warnings);
    }
}

TEST_F(InputTest, StartTimeSeeksAndShortensTheDuration) {
    // The expected values fit a clip of 0.4 s: 400000 - 100000 = 300000, and 400000 - 250000 =
    // 150000. A start of 100 s lies far behind the end and gives 0, not a negative length. The
    // check allows 1000 microseconds because the container's duration need not be exactly 0.4 s.
    struct TCase {
        const char* options;
        int64_t expected; // duration minus the start, never below 0
    } cases[] = {{"-ss 0.1", 300000}, {"-ss 100", 0}, {"-TimeStart 0.25", 150000}};
    for (const TCase& c : cases) {
        TTestFFmpegOpt conv;
        ASSERT_EQ(OpenInput(conv, AudioVideoClip(), c.options), 0) << c.options;
        EXPECT_NEAR(static_cast<double>(conv.InputDuration), static_cast<double>(c.expected), 1000)
            << c.options;
        EXPECT_GE(conv.InputDuration, 0);
        const InputFile& f = *conv.input_files[0];
        // The offset takes back both the requested start and the container's own first timestamp,
        // so a start of 100000 in a container that begins at 0 gives -100000. AV_NOPTS_VALUE is
        // the smallest int64_t and would ruin the sum, hence the 0 in its place.
        EXPECT_EQ(f.ts_offset,
                  -(f.start_time + (f.ctx->start_time == AV_NOPTS_VALUE ? 0 : f.ctx->start_time)));
    }
}

TEST_F(InputTest, NamesWithBlanksNonAsciiAndColonsOpen) {
    const std::string clip = AudioVideoClip();
    // With the folder in front, the name starts with "/" and "take:" cannot be read as a protocol.
    // That risk arises only for the bare name, which is opened separately below.
    for (const char* name : {"with blank.mkv", "Überfahrt çà.mkv", "take:2.mkv"}) {
        const std::string path = TempCopy(clip, name);
        TTestFFmpegOpt conv;
        EXPECT_EQ(OpenInput(conv, path), 0) << name << ": " << conv.LastError;
        EXPECT_EQ(conv.input_streams.size(), 2u) << name;
    }
    // A relative name whose ":" could be taken for a protocol.
    const std::string saved = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is put back before the result is
    // checked, so that later tests and the removal of the folder do not run from inside it.
    std::filesystem::current_path(tempDir);
    TTestFFmpegOpt conv;
    const int ret = OpenInput(conv, "take:2.mkv");
    std::filesystem::current_path(saved);
    EXPECT_EQ(ret, 0) << conv.LastError;
}

TEST_F(InputTest, MissingFileFailsWithItsName) {
    EXPECT_LT(OpenInput(ff, "/nonexistent/clip.mkv"), 0);
    EXPECT_EQ(ff.LastError, "/nonexistent/clip.mkv: No such file or directory");
    EXPECT_TRUE(ff.input_files.empty());
}

// The format has no header: the file is bare 16-bit samples. Rate and channel count must therefore
// be given again as options whenever the clip is opened.
std::string RawStereoClip() {
    return MakeClip("convio-stereo.s16le", "-f lavfi -i sine=sample_rate=8000:duration=0.2 -ac 2 -f s16le");
}

// Two channels are within the default limit and become stereo. With a limit of 1 the count of 2 is
// above it, so the layout keeps its channel count but gets no speaker positions, and no message is
// logged.
TEST_F(InputTest, ChannelLayoutIsGuessedUpToTheLimit) {
    struct TCase {
        const char* options;
        bool guessed;
    } cases[] = {{"-f s16le -ar 8000 -ac 2", true}, {"-f s16le -ar 8000 -ac 2 -guess_layout_max 1", false}};
    for (const TCase& c : cases) {
        TTestFFmpegOpt conv;
        TLogRecorder log;
        ASSERT_EQ(OpenInput(conv, RawStereoClip(), c.options), 0) << conv.LastError;
        const AVChannelLayout& layout = conv.input_streams[0]->dec_ctx->ch_layout;
        EXPECT_EQ(layout.nb_channels, 2);
        // The order is tested first because u.mask is a channel mask only for a native layout.
        EXPECT_EQ(layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask == AV_CH_LAYOUT_STEREO, c.guessed);
        EXPECT_EQ(log.Count(TLogLevel::llWarning, "Guessed Channel Layout for  Input Stream #0.0 : stereo"),
                  c.guessed ? 1 : 0);
    }
}

// Each option carries a specifier that should reach one stream and leave the other at its default:
// the video keeps a time scale of 1.0 and the audio keeps -1, the "not set" value, for
// reinit_filters. "-top" has no specifier and is checked on the video.
TEST_F(InputTest, PerStreamOptionsReachTheirStreams) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip(), "-itsscale:a 2 -r:v 10 -reinit_filter:v 0 -top 1"), 0)
        << ff.LastError;
    const InputStream& video = *ff.input_streams[0];
    const InputStream& audio = *ff.input_streams[1];
    EXPECT_EQ(av_cmp_q(video.framerate, AVRational{10, 1}), 0);
    EXPECT_EQ(video.reinit_filters, 0);
    EXPECT_EQ(video.top_field_first, 1);
    EXPECT_DOUBLE_EQ(video.ts_scale, 1.0);
    EXPECT_DOUBLE_EQ(audio.ts_scale, 2.0);
    EXPECT_EQ(audio.reinit_filters, -1);
}

TEST_F(InputTest, SecondInputFollowsTheFirst) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenInput(ff, VideoClip()), 0);
    ASSERT_EQ(ff.input_files.size(), 2u);
    // ist_index is the position of a file's first stream in the flat list over all inputs. The
    // first clip fills positions 0 and 1, so the second file starts at 2.
    EXPECT_EQ(ff.input_files[1]->ist_index, 2);
    EXPECT_EQ(ff.input_streams[2]->file_index, 1);
}

// A missing file reads as an empty string, because the iterator over a failed stream is at its end
// at once. Comparing with a non-empty text therefore also proves that the file exists.
std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Opens the input and dumps what it asks to dump, as an output's set-up does.
int OpenInputAndDump(TCustomFFmpegOpt& ff, const std::string& file, const std::string& options) {
    const int ret = OpenInput(ff, file, options);
    // The dump's outcome is not part of the returned code. A dump that is skipped because the file
    // exists leaves 0 here and shows up in LastError alone.
    if (ret >= 0) ff.DumpAttachments();
    return ret;
}

// The input's open writes nothing: its dumps are made once, when asked for.
TEST_F(InputTest, AttachmentsAreDumpedWithoutOverwriting) {
    tempDir = MakeTempDir();
    const std::string named = tempDir + "/dump.txt";
    ASSERT_EQ(OpenInput(ff, AttachmentClip(), "-dump_attachment:t " + named), 0) << ff.LastError;
    EXPECT_FALSE(std::filesystem::exists(named));
    ff.DumpAttachments();
    EXPECT_EQ(ReadText(named), "attached text");
    // Removing the file makes a repeated dump visible: the second call must find nothing left to
    // do and must not create the file again.
    std::filesystem::remove(named);
    ff.DumpAttachments();
    EXPECT_FALSE(std::filesystem::exists(named));

    // Without a name the attachment's own name is taken; an existing file stays.
    const std::string saved = std::filesystem::current_path();
    std::filesystem::current_path(tempDir);
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the dump looks for it.
    std::ofstream("notes.txt") << "mine";
    TTestFFmpegOpt conv;
    const int ret = OpenInputAndDump(conv, AttachmentClip(), "-dump_attachment:t \"\"");
    std::filesystem::current_path(saved);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(conv.LastError, "File \"notes.txt\" already exists. Ignore.");
    EXPECT_EQ(ReadText(tempDir + "/notes.txt"), "mine");

    TTestFFmpegOpt overwriting;
    std::filesystem::current_path(tempDir);
    // "-y" is the one difference from the round before, and it turns the skipped dump into an
    // overwriting one.
    const int overwritten = OpenInputAndDump(overwriting, AttachmentClip(), "-y -dump_attachment:t \"\"");
    std::filesystem::current_path(saved);
    EXPECT_EQ(overwritten, 0) << overwriting.LastError;
    EXPECT_EQ(ReadText(tempDir + "/notes.txt"), "attached text");
}

// A clip whose attachment's "filename" tag is the given text.
std::string AttachmentTaggedClip(const std::string& tag) {
    const std::string note = FixtureDir() + "/convio-notes.txt";
    if (!std::filesystem::exists(note)) std::ofstream(note) << "attached text";
    // A tag such as "../x" cannot be part of a file name, so a number derived from its hash tells
    // the clips apart. The explicit "filename" tag takes the place of the one that "-attach" would
    // set from the note's path.
    return MakeClip("convio-attach-tag-" + std::to_string(std::hash<std::string>{}(tag) % 1000000) + ".mkv",
                    "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -c:v mpeg4 -attach " +
                        ShellQuote(note) + " -metadata:s:t mimetype=application/octet-stream -metadata:s:t " +
                        ShellQuote("filename=" + tag));
}

// An attachment dumped under its own name stays in the current folder: only
// the last name component of its tag is taken, as a file name, and a tag that
// names a folder or nothing refuses the input with its text.
TEST_F(InputTest, AnAttachmentDumpedUnderItsTagStaysInTheCurrentFolder) {
    // The part after the last "/" decides: "../../x.txt" leaves "x.txt", while "sub/" leaves
    // nothing and "a/.." leaves "..", which are both refused. "pipe:1" has to end up as a file of
    // that name, not as output to a pipe.
    const struct {
        const char* tag;
        const char* written; // nullptr: refused
    } cases[] = {
        {"../x", "x"},        {"../../x.txt", "x.txt"}, {"/nonexistent-folder/y", "y"},
        {"pipe:1", "pipe:1"}, {".", nullptr},           {"..", nullptr},
        {"sub/", nullptr},    {"a/..", nullptr},
    };
    // Two folders deep, so that even a dump that climbs out stays in the test's folder.
    tempDir = MakeTempDir();
    const std::string parent = tempDir + "/parent";
    const std::string work = parent + "/work";
    const std::string saved = std::filesystem::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string clip = AttachmentTaggedClip(c.tag);
        // Both levels are made anew in each round, as the round's last step removes them. The
        // listings below can then demand an exact set of names.
        std::filesystem::create_directories(work);
        std::filesystem::current_path(work);
        TTestFFmpegOpt conv;
        const int ret = OpenInputAndDump(conv, clip, "-y -dump_attachment:t \"\"");
        std::filesystem::current_path(saved);
        if (c.written) {
            EXPECT_EQ(ret, 0) << conv.LastError;
            EXPECT_EQ(FileNamesIn(work), std::set<std::string>{c.written});
            EXPECT_EQ(ReadText(work + "/" + c.written), "attached text");
        } else {
            // The refusal already comes from the open, so OpenInputAndDump skips the dump and the
            // input is not kept.
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(conv.LastError, "The \"filename\" tag \"" + std::string(c.tag) +
                                          "\" of stream #0:1 names no file: its attachment is not dumped.");
            EXPECT_TRUE(conv.input_files.empty());
            EXPECT_EQ(FileNamesIn(work), std::set<std::string>{});
        }
        EXPECT_EQ(FileNamesIn(parent), std::set<std::string>{"work"}) << "nothing outside the folder";
        // This level catches "../../x.txt": taken literally from the "work" folder, it would land
        // here beside "parent".
        EXPECT_EQ(FileNamesIn(tempDir), std::set<std::string>{"parent"}) << "nothing outside the folder";
        std::filesystem::remove_all(parent);
    }
}

// An attachment is never dumped over an input, the one it comes from included.
TEST_F(InputTest, AnAttachmentDumpOntoAnInputIsRefused) {
    const std::string first = TempCopy(AttachmentClip(), "first.mkv");
    const std::string second = TempCopy(AttachmentClip(), "second.mkv");
    const std::string before = ReadText(first);
    // The file is refused as the target of its own attachment, so the comparison must include the
    // input that is just being opened, under the number 0 it would get.
    EXPECT_EQ(OpenInput(ff, first, "-y -dump_attachment:t " + first), -1);
    EXPECT_NE(ff.LastError.find("is the same file as input file #0"), std::string::npos) << ff.LastError;
    EXPECT_TRUE(ff.input_files.empty());
    EXPECT_TRUE(ff.input_streams.empty());

    // The same converter is used again after the refusal. The first file now gets number 0, and
    // the second input's dump is compared with it while the second file itself stays out of the
    // list.
    ASSERT_EQ(OpenInput(ff, first), 0) << ff.LastError;
    EXPECT_EQ(OpenInput(ff, second, "-y -dump_attachment:t " + first), -1);
    EXPECT_NE(ff.LastError.find("is the same file as input file #0"), std::string::npos) << ff.LastError;
    EXPECT_EQ(ff.input_files.size(), 1u);
    EXPECT_EQ(ReadText(first), before);
}

// A concat list that names itself is refused at once: the libraries would
// open it again and again until no file can be opened.
TEST_F(InputTest, AListNamingItselfIsRefused) {
    tempDir = MakeTempDir();
    std::ofstream(tempDir + "/self.ffconcat") << "ffconcat version 1.0\nfile self.ffconcat\n";
    std::ofstream(tempDir + "/one.txt") << "ffconcat version 1.0\nfile two.txt\n";
    std::ofstream(tempDir + "/two.txt") << "ffconcat version 1.0\nfile one.txt\n";
    // The first list names itself directly, the second comes back to itself through "two.txt". In
    // both cases the message names the list that was opened, which is where the loop closes.
    for (const char* name : {"self.ffconcat", "one.txt"}) {
        const std::string list = tempDir + "/" + name;
        TTestFFmpegOpt conv;
        EXPECT_LT(OpenInput(conv, list, "-f concat -safe 0"), 0);
        EXPECT_EQ(conv.LastError, list + ": the list " + list + " names itself");
        EXPECT_TRUE(conv.input_files.empty());
    }
}

// Thirteen lists, each naming the next: the last names the clip, or the
// first list again, a loop found however long it is.
TEST_F(InputTest, ALongLoopOfListsIsRefusedAndALongChainOpens) {
    tempDir = MakeTempDir();
    // Names within lists are relative: lists named by a list may not give absolute ones.
    std::filesystem::copy_file(AudioVideoClip(), tempDir + "/clip.mkv");
    constexpr int Lists = 13;
    const auto listName = [](int i) { return "list" + std::to_string(i) + ".ffconcat"; };
    for (const bool loop : {true, false}) {
        // For i = 12 the next index 13 is not below 13, so the last list gets the closing name:
        // "list0.ffconcat" for the loop, "clip.mkv" for the chain. The second round writes over
        // the same files, since opening an ofstream truncates them.
        for (int i = 0; i < Lists; i++)
            std::ofstream(tempDir + "/" + listName(i)) << "ffconcat version 1.0\nfile "
                                                       << (i + 1 < Lists ? listName(i + 1)
                                                           : loop        ? listName(0)
                                                                         : "clip.mkv")
                                                       << "\n";
        const std::string first = tempDir + "/" + listName(0);
        TTestFFmpegOpt conv;
        if (loop) {
            EXPECT_LT(OpenInput(conv, first, "-f concat -safe 0"), 0);
            EXPECT_EQ(conv.LastError, first + ": the list " + first + " names itself");
        } else {
            EXPECT_EQ(OpenInput(conv, first, "-f concat -safe 0"), 0) << conv.LastError;
            EXPECT_EQ(conv.input_streams.size(), 2u);
        }
    }
}

TEST_F(InputTest, StreamInformationIsAnnouncedFirst) {
    AVFormatContext* announced = nullptr;
    // The value -1 tells a callback that was not called from one that saw a context without
    // streams.
    int streamsThen = -1;
    ff.OnBeforeFindStreamInfo = [&](void* sender, AVFormatContext* ctx) {
        EXPECT_EQ(sender, &ff);
        announced = ctx;
        streamsThen = static_cast<int>(ctx->nb_streams);
    };
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    // The callback must be given the very context that the input keeps afterwards, so that what a
    // handler sets on it stays in effect.
    EXPECT_EQ(announced, ff.input_files[0]->ctx.get());
    EXPECT_EQ(streamsThen, 2);
    EXPECT_NE(ff.ReadStartTime, INT64_MAX);
    // libavformat passes this pointer to the interrupt callback during blocking reads; it must be
    // the converter itself for the callback to find that object's state.
    EXPECT_EQ(ff.input_files[0]->ctx->interrupt_callback.opaque, &ff);
}

} // namespace
} // namespace rvn::test

namespace rvn::test {
namespace {

class InputFifoTest : public InputTest, public ::testing::WithParamInterface<TFifoWriter> {};

// Neither open() nor read() may block for good on a FIFO: a silent one fails
// in about the read time-out.
TEST_P(InputFifoTest, ThatStaysSilentFailsAfterTheReadTimeout) {
    tempDir = MakeTempDir();
    const TFifo fifo(tempDir + "/pipe.ts", GetParam());
    // The time-out is in milliseconds. The lower bound of 900 allows for coarse timing and shows
    // that the open did wait, while the wide upper bound of 10 s suits a slow machine and still
    // catches a hang.
    ff.ReadTimeout = 1000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(OpenInput(ff, fifo.Path()), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ff.LastError, fifo.Path() + ": connecting/reading timeout");
    EXPECT_TRUE(ff.input_files.empty());
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// The two writers block at different places: without a writer, opening a FIFO for reading waits
// for one to appear, while a writer that sends nothing lets the open through and leaves the first
// read waiting.
INSTANTIATE_TEST_SUITE_P(Writers, InputFifoTest, ::testing::Values(TFifoWriter::None, TFifoWriter::Silent));

TEST_F(InputTest, FifoThatIsWrittenIsReadToItsEnd) {
    tempDir = MakeTempDir();
    const std::string clip = StandardClip("start-offset.ts");
    // A FIFO cannot be rewound, so the open has to manage with data read once and in order. The
    // stream count must still match what ffprobe finds in the regular file.
    const TFifo fifo(tempDir + "/pipe.ts", TFifoWriter::File, clip);
    ASSERT_EQ(OpenInput(ff, fifo.Path()), 0) << ff.LastError;
    ASSERT_EQ(ff.input_files.size(), 1u);
    EXPECT_EQ(ff.input_files[0]->ctx->nb_streams, Probe(clip)["streams"].Size());
}

} // namespace
} // namespace rvn::test
