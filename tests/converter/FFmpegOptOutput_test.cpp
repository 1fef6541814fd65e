// Opening the output of a conversion: stream selection against the ffmpeg
// tool, stream settings, refusals, metadata, complex graphs and joining.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "converter/FFmpeg.h"
#include "converter/OptTestSupport.h"
#include "support/MediaLibraries.h"

namespace rvn::test {
namespace {

// Internal linkage lets this variable share its name with the one in the input tests. As there,
// the registration has to happen before gtest starts running, and gtest owns the environment from
// then on.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(EncoderLibraries));

// Binary mode and a whole-buffer copy make the result fit for comparing media files byte by byte.
// An empty file and a missing one both give an empty string, so tests that care about the
// difference check existence separately.
std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The input stream of each output stream as the ffmpeg tool maps them by
// default: "Stream #0:2 -> #0:1" lines, in output order.
std::vector<int> ToolMapping(const std::string& input) {
    // One video frame is enough, because the tool prints its mapping before it converts. It logs
    // to stderr, which is redirected so that the output holds those lines. A log without mapping
    // lines gives an empty list, and the comparison in the calling test then fails.
    int code = 0;
    const std::string log = RunCommand(
        "ffmpeg -hide_banner -nostdin -i " + ShellQuote(input) + " -frames:v 1 -f null - 2>&1", &code);
    std::vector<int> sources;
    std::istringstream lines(log);
    std::string line;
    int source = 0, target = 0;
    // A result of 2 means that both numbers were read: "  Stream #0:2 -> #0:1 (...)" adds 2. Lines
    // that describe a stream, such as "  Stream #0:0: Video", stop after the first number and are
    // skipped. The blank at the start of the pattern accepts any indentation.
    while (std::getline(lines, line))
        if (std::sscanf(line.c_str(), " Stream #0:%d -> #0:%d", &source, &target) == 2)
            sources.push_back(source);
    return sources;
}

// The working folder for the life of the object.
class TWorkingFolder {
  public:
    explicit TWorkingFolder(const std::string& folder) { std::filesystem::current_path(folder); }
    ~TWorkingFolder() { std::filesystem::current_path(saved_); }
    // A copy would set the folder back a second time, at the end of its own life.
    TWorkingFolder(const TWorkingFolder&) = delete;
    TWorkingFolder& operator=(const TWorkingFolder&) = delete;

  private:
    // The initialiser runs before the constructor's body, so this is the folder from before the
    // change. Moving the call into the body after the change would make the destructor restore the
    // wrong one.
    const std::filesystem::path saved_ = std::filesystem::current_path();
};

// As with the input tests, each test gets a fresh converter and makes its folder on first use.
// Tests with several cases build a converter per case, because a refused or finished open must not
// influence the next.
class OutputTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (!tempDir.empty()) std::filesystem::remove_all(tempDir);
    }
    // The folder is made once and shared by later calls. Nothing is created under the returned
    // name, so a test can still check that an output did not appear.
    std::string TempPath(const std::string& name) {
        if (tempDir.empty()) tempDir = MakeTempDir();
        return tempDir + "/" + name;
    }
    // The text with each "@" standing for the test's folder.
    std::string InFolder(std::string text) {
        // TempPath("") ends in "/", and parent_path() drops that, so with a folder "/tmp/t" the
        // text "@/a.mkv" becomes "/tmp/t/a.mkv".
        const std::string folder = std::filesystem::path(TempPath("")).parent_path();
        // The search starts from the beginning after each replacement, so the folder's own path
        // must not contain "@", or the loop would not end.
        for (size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, folder);
        return text;
    }
    // The numbers are positions in the flat list over all inputs, in output order. A stream fed by
    // a complex graph shows as -1.
    std::vector<int> Sources() const {
        std::vector<int> sources;
        for (const auto& ost : ff.output_streams)
            sources.push_back(ost->source_index);
        return sources;
    }
    TTestFFmpegOpt ff;
    std::string tempDir;
};

TEST_F(OutputTest, AutomaticSelectionPicksAsTheTool) {
    const std::string clip = MonoAnd51Clip();
    ASSERT_EQ(OpenInput(ff, clip), 0) << ff.LastError;
    ASSERT_EQ(OpenOutput(ff, "-", "-f null"), 0) << ff.LastError;
    EXPECT_EQ(Sources(), ToolMapping(clip));
    // The fixed list backs up the comparison with the tool: it fails even if both sides agreed on
    // something unexpected. One video stream is picked, and of the two audio streams the second,
    // which has more channels.
    EXPECT_EQ(Sources(), (std::vector<int>{0, 2}));
    // The audio stream that was not picked keeps its discard mark, so its packets are not wanted;
    // the picked one has it cleared.
    EXPECT_EQ(ff.input_streams[1]->discard, 1);
    EXPECT_EQ(ff.input_streams[2]->discard, 0);
    EXPECT_EQ(ff.output_streams[1]->sync_ist, ff.input_streams[2].get());
}

TEST_F(OutputTest, DisabledTypesAndMapsChooseTheStreams) {
    // Without a map, "-vn" leaves the automatic choice of audio, stream 2. With maps the order
    // counts: "0" takes streams 0, 1 and 2, then "-0:a:1" takes out the second audio stream, which
    // is stream 2, leaving 0 and 1. In the last case "-an" also drops streams that were mapped
    // explicitly, so just the video remains.
    struct TCase {
        const char* options;
        std::vector<int> sources;
    } cases[] = {
        {"-f null -an", {0}},
        {"-f null -vn", {2}},
        {"-f null -map 0:a", {1, 2}},
        {"-f null -map 0 -map -0:a:1", {0, 1}},
        {"-f null -map 0:a -vn", {1, 2}},
        {"-f null -map 0:v -map 0:a -an", {0}},
    };
    for (const TCase& c : cases) {
        TTestFFmpegOpt conv;
        ASSERT_EQ(OpenInput(conv, MonoAnd51Clip()), 0);
        ASSERT_EQ(OpenOutput(conv, "-", c.options), 0) << c.options << ": " << conv.LastError;
        std::vector<int> sources;
        for (const auto& ost : conv.output_streams)
            sources.push_back(ost->source_index);
        EXPECT_EQ(sources, c.sources) << c.options;
    }
}

TEST_F(OutputTest, StreamCopyWithFilterIsRefused) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    EXPECT_EQ(RaisedBy([&] { OpenOutput(ff, "-", "-f null -c:v copy -vf hflip"); }),
              "Filtergraph \"hflip\" was defined for video output stream 0:0 but codec copy was selected.\r\n"
              "Filtering and streamcopy cannot be used together.");
    // The failure comes while the first stream is being set up, so the lists show whether the
    // partly built output was taken back.
    EXPECT_TRUE(ff.output_files.empty());
    EXPECT_TRUE(ff.output_streams.empty());
}

// Both times are positions on the same time line, so an end of 1 s before a start of 2 s leaves no
// length to record. It raises, and LastError holds the same text.
TEST_F(OutputTest, StopBeforeStartIsRefused) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    EXPECT_EQ(RaisedBy([&] { OpenOutput(ff, "-", "-f null -ss 2 -to 1"); }),
              "-to value smaller than -ss; aborting.");
    EXPECT_EQ(ff.LastError, "-to value smaller than -ss; aborting.");
    EXPECT_TRUE(ff.output_files.empty());
}

TEST_F(OutputTest, StopTimeBecomesRecordingTime) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenOutput(ff, "-", "-f null -ss 0.1 -to 0.3"), 0) << ff.LastError;
    // "-to" is a position, not a length: 300000 - 100000 = 200000 microseconds. The muxer's
    // context gets the same length as its duration.
    EXPECT_EQ(ff.output_files[0]->recording_time, 200000);
    EXPECT_EQ(ff.output_files[0]->start_time, 100000);
    EXPECT_EQ(ff.output_files[0]->ctx->duration, 200000);
}

// Opening an output truncates it; the input must never be that file.
TEST_F(OutputTest, OutputOntoTheInputIsRefused) {
    const std::string input = TempPath("source.mkv");
    std::filesystem::copy_file(AudioVideoClip(), input);
    const std::string before = ReadBytes(input);
    const std::string symlink = TempPath("symlink.mkv");
    const std::string hardlink = TempPath("hardlink.mkv");
    std::filesystem::create_symlink(input, symlink);
    std::filesystem::create_hard_link(input, hardlink);
    std::filesystem::create_directory(TempPath("sub"));
    // The spellings call for more than a comparison of names: a symbolic link has to be followed,
    // "sub/.." has to be resolved, and a hard link is a second, equal name that only the file's
    // identity gives away.
    for (const std::string& output : {input, symlink, hardlink, TempPath("sub/../source.mkv")}) {
        TTestFFmpegOpt conv;
        ASSERT_EQ(OpenInput(conv, input), 0);
        EXPECT_EQ(OpenOutput(conv, output, "-c:v mpeg4 -c:a pcm_s16le"), -1) << output;
        EXPECT_NE(conv.LastError.find("is the same file as input file #0"), std::string::npos)
            << conv.LastError;
        EXPECT_TRUE(conv.output_files.empty());
        EXPECT_TRUE(conv.output_streams.empty());
        // The bytes are compared because an open that truncates before checking would also return
        // -1, but with the input already emptied.
        EXPECT_EQ(ReadBytes(input), before) << output;
    }
}

// A muxer that opens its own files is checked as well: an image pattern
// whose first picture is the input would overwrite it.
TEST_F(OutputTest, AnImagePatternOntoTheInputIsRefused) {
    const std::string input = TempPath("clip1.mkv");
    std::filesystem::copy_file(AudioVideoClip(), input);
    const std::string before = ReadBytes(input);
    TTestFFmpegOpt conv;
    ASSERT_EQ(OpenInput(conv, input), 0);
    // The image muxer counts from 1 by default, so "clip%d.mkv" gives "clip1.mkv" as its first
    // picture, which is the input. A check of the pattern's literal text would not find any such
    // file.
    EXPECT_EQ(OpenOutput(conv, TempPath("clip%d.mkv"), "-f image2 -c:v mjpeg -frames:v 2"), -1);
    EXPECT_NE(conv.LastError.find("is the same file as input file #0"), std::string::npos) << conv.LastError;
    EXPECT_TRUE(conv.output_files.empty());
    EXPECT_EQ(ReadBytes(input), before);
}

// An input read through protocols still reaches its file: the output is
// compared with the file behind them.
TEST_F(OutputTest, ProtocolWrappedInputOntoItselfIsRefused) {
    const std::string input = TempPath("source.mkv");
    std::filesystem::copy_file(AudioVideoClip(), input);
    const std::string before = ReadBytes(input);
    std::filesystem::create_directory(TempPath("sub"));
    // The detour through "sub" needs that folder to exist, since the system resolves ".." by
    // walking through it.
    const std::string spelled = TempPath("sub/.././source.mkv");
    // The prefixes are nested as well as single, so they have to be taken off one after the other
    // until a file name is left, and that name may still be spelled differently from the output.
    for (const std::string& wrapped : {"async:" + input, "cache:" + input, "async:cache:" + spelled,
                                       "async:file:" + spelled, "concat:" + input}) {
        TTestFFmpegOpt conv;
        ASSERT_EQ(OpenInput(conv, wrapped), 0) << wrapped << ": " << conv.LastError;
        EXPECT_EQ(OpenOutput(conv, input, "-c:v mpeg4 -c:a pcm_s16le"), -1) << wrapped;
        EXPECT_NE(conv.LastError.find("is the same file as input file #0"), std::string::npos)
            << conv.LastError;
        EXPECT_TRUE(conv.output_files.empty()) << wrapped;
        EXPECT_EQ(ReadBytes(input), before) << wrapped;
    }
}

// Every other file a conversion writes is checked as its output is, and the
// movie sources of a filter graph input, of the complex graphs and of the
// streams' filters are read files as much as the inputs are.
TEST_F(OutputTest, SecondFilesOntoTheInputAreRefused) {
    // Each case opens "input", then an output whose options would write to, or read from, the
    // "guarded" file while another part of the conversion uses it. The open must return -1, name
    // the earlier use through "reached" and leave the guarded bytes alone. Where a prefix is
    // given, as in "-passlogfile @/p", the log's name is the prefix plus "-0.log", so "p-0.log" is
    // guarded.
    struct TCase {
        std::string input; // in the folder, a copy of the clip unless a graph
        std::string inputOptions;
        std::string output; // "@" stands for the folder
        std::string outputOptions;
        std::string guarded = "a.mkv";             // in the folder, a copy of the clip (a graph if .txt)
        // The text ends inside the parenthesis on purpose: it is searched for within LastError, so
        // it matches whichever file of the folder is named there.
        std::string reached = "input file #0 (@/"; // what the refusal names
    } cases[] = {
        {"a.mkv", "", "@/x.mkv|@/a.mkv", "-c:v mpeg4 -c:a mp2 -map 0 -f tee"},
        {"a.mkv", "", "@/x.mkv|[f=matroska]@/a.mkv", "-c:v mpeg4 -c:a mp2 -map 0 -f tee"},
        {"a.mkv", "", "@/seg%03d.mkv", "-c copy -f segment -segment_list @/a.mkv"},
        {"a.mkv", "", "@/out.mkv", "-c copy -progress @/a.mkv"},
        {"a.mkv", "", "@/out.mkv", "-c:v mpeg4 -c:a mp2 -vstats_file @/a.mkv"},
        {"a.mkv", "", "rtp://127.0.0.1:9", "-map 0:v -c:v mpeg4 -f rtp -sdp_file @/a.mkv"},
        {"p-0.log", "", "@/out.mkv", "-c:v mpeg4 -an -pass 1 -passlogfile @/p", "p-0.log"},
        {"movie=@/a.mkv", "-f lavfi", "@/a.mkv", "-c:v mpeg4", "a.mkv", "input file #0 (movie="},
        {"amovie=@/a.mkv", "-f lavfi", "@/a.mkv", "-c:a mp2", "a.mkv", "input file #0 (amovie="},
        {"movie=filename='@/a.mkv':si=0,hflip", "-f lavfi", "@/a.mkv", "-c:v mpeg4", "a.mkv",
         "input file #0 (movie="},
        // The default pass-1 logs lie beside the output, or in the working folder.
        {"out.mkv-ffencoder2pass-0.log", "", "@/out.mkv", "-c:v mpeg4 -an -pass 1",
         "out.mkv-ffencoder2pass-0.log"},
        {"ffencoder2pass-0.log", "", "-", "-f null -c:v mpeg4 -an -pass 3", "ffencoder2pass-0.log"},
        {"out.mkv-ffencoder2pass-0.log.mbtree", "", "@/out.mkv", "-c:v libx264 -an -pass 1",
         "out.mkv-ffencoder2pass-0.log.mbtree"},
        {"b.mkv", "", "@/a.mkv", "-c:v mpeg4 -an -vf \"movie=@/a.mkv [w]; [in][w] overlay\"", "a.mkv",
         "the movie source (@/a.mkv) of a filter"},
        {"b.mkv", "", "@/out.mkv",
         "-c:v mpeg4 -an -vf \"movie=@/a.mkv [w]; [in][w] overlay\" -vstats_file @/a.mkv", "a.mkv",
         "the movie source (@/a.mkv) of a filter"},
        {"b.mkv", "", "@/a.mkv", "-vn -c:a mp2 -af \"amovie=@/a.mkv [m]; [in][m] amix\"", "a.mkv",
         "the movie source (@/a.mkv) of a filter"},
        {"b.mkv", "", "@/a.mkv",
         "-c:v mpeg4 -c:a mp2 -filter:a:0 \"amovie=f=matroska:filename=@/a.mkv [m]; [in][m] amix\"", "a.mkv",
         "the movie source (@/a.mkv) of a filter"},
        {"b.mkv", "", "@/a.mkv",
         "-c:v mpeg4 -an -filter_complex \"movie=@/a.mkv [w]; [0:v][w] overlay [v]\" -map \"[v]\"", "a.mkv",
         "the movie source (@/a.mkv) of a filter"},
        {"b.mkv", "", "@/a.mkv", "-c:v mpeg4 -an -lavfi \"movie=@/a.mkv,hflip\"", "a.mkv",
         "the movie source (@/a.mkv) of a filter"},
        {"b.mkv", "", "@/a.mkv", "-c:v mpeg4 -an -filter_script:v @/stream-graph.txt", "a.mkv",
         "the movie source (@/a.mkv) of a filter"},
        {"b.mkv", "", "@/a.mkv", "-c:v mpeg4 -an -filter_complex_script @/complex-graph.txt", "a.mkv",
         "the movie source (@/a.mkv) of a filter"},
        // Files the options read before the output opens, or while it is written.
        {"b.mkv", "", "@/a.mkv", "-c:v mpeg4 -an -attach @/a.mkv -metadata:s:t mimetype=video/x-matroska",
         "a.mkv", "the attachment (@/a.mkv)"},
        {"b.mkv", "", "@/script.txt", "-f matroska -c:v mpeg4 -an -filter_script:v @/script.txt",
         "script.txt", "the filter script (@/script.txt)"},
        {"b.mkv", "", "@/script.txt", "-f matroska -c:v mpeg4 -an -filter_complex_script @/script.txt",
         "script.txt", "the filter script (@/script.txt)"},
        {"b.mkv", "", "@/p-0.log", "-f matroska -c:v mpeg4 -an -pass 2 -passlogfile @/p", "p-0.log",
         "the pass-2 log (@/p-0.log)"},
        {"b.mkv", "", "@/p-0.log", "-f matroska -c:v libx264 -an -pass 2 -passlogfile @/p", "p-0.log",
         "the pass-2 log (@/p-0.log)"},
    };
    // The scripts get the real folder's path when they are written, because the "@" replacement is
    // applied to options and not to what a script file contains.
    std::ofstream(InFolder("@/stream-graph.txt")) << InFolder("movie=@/a.mkv [w]; [in][w] overlay");
    std::ofstream(InFolder("@/complex-graph.txt")) << InFolder("movie=@/a.mkv,hflip");
    // A relative name (the default pass-1 log of an output that is no file) is the working folder's.
    const TWorkingFolder workingFolder(InFolder("@"));
    for (const TCase& c : cases) {
        // An "=" marks a filter graph given as the input, such as "movie=@/a.mkv". It is passed on
        // as it is, while a plain name gets the folder in front.
        const bool graph = c.input.find('=') != std::string::npos;
        const std::string input = InFolder(graph ? c.input : "@/" + c.input);
        const std::string file = TempPath(c.guarded);
        // Both files are renewed for each case, so a file damaged in one case cannot upset the
        // next. A graph has no file of its own, so the guarded file is then copied twice, which
        // overwrite_existing permits.
        for (const std::string& copy : {file, graph ? file : input})
            std::filesystem::copy_file(AudioVideoClip(), copy,
                                       std::filesystem::copy_options::overwrite_existing);
        // A guarded script must contain a graph that parses, or the open would fail for that
        // reason before it reached the check under test.
        if (file.ends_with(".txt")) std::ofstream(file) << "hflip";
        const std::string before = ReadBytes(file);
        TTestFFmpegOpt conv;
        ASSERT_EQ(OpenInput(conv, input, c.inputOptions), 0) << input << ": " << conv.LastError;
        EXPECT_EQ(OpenOutput(conv, InFolder(c.output), InFolder(c.outputOptions)), -1) << c.outputOptions;
        EXPECT_NE(conv.LastError.find("is the same file as " + InFolder(c.reached)), std::string::npos)
            << c.output << " " << c.outputOptions << ": " << conv.LastError;
        EXPECT_TRUE(conv.output_files.empty());
        // A progress destination is opened only once the checks have passed; a refused output
        // leaves none behind.
        EXPECT_EQ(conv.progress_avio, nullptr);
        EXPECT_EQ(ReadBytes(file), before) << c.output << " " << c.outputOptions;
    }
}

// An existing file named as an output keeps its content until the conversion
// writes it: a later output whose options read it is refused in time, and an
// output refused or never converted leaves it as it was.
TEST_F(OutputTest, AnOutputKeepsAnExistingFileWholeUntilItConverts) {
    // The first output names an existing file, and a second output then fails. In the first three
    // cases the second reads a file that the first is going to write; in the fourth it fails for
    // an unrelated reason, a missing label; in the last there is no second output and the task is
    // simply dropped.
    struct TCase {
        std::string firstOptions;  // the first output is "@/a.mkv" with these
        std::string secondOptions; // into "@/out.mkv"; empty: the task is only dropped
        std::string reached;       // what the refusal names
    } cases[] = {
        {"-c:v mpeg4 -an", "-c:v mpeg4 -an -vf \"movie=@/a.mkv [w]; [in][w] overlay\"",
         "the movie source (@/a.mkv) of a filter"},
        {"-c:v mpeg4 -an", "-c:v mpeg4 -an -attach @/a.mkv -metadata:s:t mimetype=video/x-matroska",
         "the attachment (@/a.mkv)"},
        {"-c:v mpeg4 -an -vstats_file @/b.mkv", "-c:v mpeg4 -an -vf \"movie=@/b.mkv [w]; [in][w] overlay\"",
         "the movie source (@/b.mkv) of a filter"},
        {"-c:v mpeg4 -an", "-c:v mpeg4 -map [nolabel]", "Output with label"},
        {"-c:v mpeg4 -an", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.firstOptions + " / " + c.secondOptions);
        for (const char* name : {"a.mkv", "b.mkv"})
            std::filesystem::copy_file(AudioVideoClip(), TempPath(name),
                                       std::filesystem::copy_options::overwrite_existing);
        const std::string before = ReadBytes(TempPath("a.mkv"));
        {
            // The block ends the converter's life before the files are compared, so that whatever
            // its destructor writes or removes is covered by the checks.
            TTestFFmpegOpt conv;
            // The input is a different clip, so a refusal cannot stem from "a.mkv" or "b.mkv"
            // being an input.
            ASSERT_EQ(OpenInput(conv, VideoClip()), 0) << conv.LastError;
            ASSERT_EQ(OpenOutput(conv, TempPath("a.mkv"), InFolder(c.firstOptions)), 0) << conv.LastError;
            if (!c.secondOptions.empty()) {
                EXPECT_EQ(OpenOutput(conv, TempPath("out.mkv"), InFolder(c.secondOptions)), -1);
                EXPECT_NE(conv.LastError.find(InFolder(c.reached)), std::string::npos) << conv.LastError;
                // The refused second output is taken back on its own; the first one stays open and
                // usable.
                EXPECT_EQ(conv.output_files.size(), 1u);
            }
        }
        EXPECT_EQ(ReadBytes(TempPath("a.mkv")), before);
        EXPECT_EQ(ReadBytes(TempPath("b.mkv")), ReadBytes(AudioVideoClip()));
        EXPECT_FALSE(std::filesystem::exists(TempPath("out.mkv")));
        // The exact listing also shows up temporary files, such as a hidden one made beside
        // "a.mkv", that outlive the task.
        EXPECT_EQ(FileNamesIn(tempDir), (std::set<std::string>{"a.mkv", "b.mkv"}));
    }
}

// An existing file with content is written under a new hidden name beside
// it, of the same extension, which goes with a task that never converts;
// every other output is opened under its own name, and so is a file that
// "-truncate" asks to write over in place (its default value does not).
TEST_F(OutputTest, OnlyAnExistingFileWithContentIsWrittenUnderAHiddenName) {
    // The hidden name needs three things at once: a file with content, a muxer that lets the
    // converter open the file, and truncation left on. "0" and "false" both turn truncation off,
    // while "1" and "on" merely repeat the default. The image and segment muxers open files
    // themselves, so their outputs keep the given name.
    const struct {
        const char* existing; // the file there before, with content; "-": none; "0": empty
        const char* output;
        const char* options;
        bool hidden;
    } cases[] = {
        {"old", "out.mkv", "-c:v mpeg4", true},
        {"-", "out.mkv", "-c:v mpeg4", false},
        {"0", "out.mkv", "-c:v mpeg4", false},
        {"old", "out.mkv", "-c:v mpeg4 -truncate 0", false},
        {"old", "out.mkv", "-c:v mpeg4 -truncate false", false},
        {"old", "out.mkv", "-c:v mpeg4 -truncate 1", true},
        {"old", "out.mkv", "-c:v mpeg4 -truncate on", true},
        {"old", "out.png", "-c:v png -f image2 -update 1", false},
        {"old", "out.mkv", "-c:v mpeg4 -f segment", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.existing) + " / " + c.options);
        // Each case gets a folder of its own, because the listing before and after must be free of
        // files from other cases.
        const std::string folder = MakeTempDir();
        const std::string output = folder + "/" + c.output;
        // For "-" nothing is created. strcmp gives 0 for "0", so that case makes an empty file,
        // and any other text becomes the content.
        if (std::strcmp(c.existing, "-") != 0)
            std::ofstream(output, std::ios::binary) << (std::strcmp(c.existing, "0") ? c.existing : "");
        const std::set<std::string> before = FileNamesIn(folder);
        {
            TCustomFFmpeg conv; // a task dropped before it starts
            conv.InitOptionDefs();
            ASSERT_EQ(OpenInput(conv, VideoClip()), 0) << conv.LastError;
            ASSERT_EQ(OpenOutput(conv, output, c.options), 0) << conv.LastError;
            const OutputFile& of = *conv.output_files[0];
            // The record keeps the name the user gave, even when the muxer's context is writing to
            // a hidden one.
            EXPECT_EQ(of.url, output);
            const std::string url = of.ctx->url;
            const std::string hiddenStart = "file:" + folder + "/.ravelin-";
            if (c.hidden) {
                EXPECT_TRUE(url.starts_with(hiddenStart) && url.ends_with(".mkv")) << url;
                // The first five characters are the "file:" prefix, which the file system
                // functions do not understand.
                EXPECT_TRUE(std::filesystem::exists(url.substr(5))) << url;
            } else {
                EXPECT_EQ(url, output);
            }
        }
        // After the drop the folder must look as before: the hidden file is gone, and in the "-"
        // case so is the output that the open had created.
        EXPECT_EQ(FileNamesIn(folder), before);
        if (before.size()) {
            // The old content must survive even in the cases opened under the real name, so
            // opening alone must not have changed it.
            EXPECT_EQ(ReadBytes(output), std::strcmp(c.existing, "0") ? c.existing : "");
        }
        std::filesystem::remove_all(folder);
    }
}

// The progress destination is opened with the output, after the check.
TEST_F(OutputTest, ProgressIsOpenedWithTheOutput) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    const std::string progress = TempPath("progress.txt");
    // No conversion runs here, so the file's existence shows that it is the open of the output
    // that creates it.
    ASSERT_EQ(OpenOutput(ff, TempPath("out.mkv"), "-c copy -progress " + progress), 0) << ff.LastError;
    EXPECT_NE(ff.progress_avio, nullptr);
    EXPECT_TRUE(std::filesystem::exists(progress));

    TTestFFmpegOpt conv;
    ASSERT_EQ(OpenInput(conv, AudioVideoClip()), 0);
    EXPECT_LT(OpenOutput(conv, TempPath("other.mkv"), "-c copy -progress /nonexistent/progress.txt"), 0);
    // rfind from position 0 that returns 0 means "starts with". The rest of the message is the
    // system's reason and is left unchecked.
    EXPECT_EQ(conv.LastError.rfind("Failed to open progress URL \"/nonexistent/progress.txt\": ", 0), 0u)
        << conv.LastError;
}

TEST_F(OutputTest, FailedOpenLeavesNoEmptyFile) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    const std::string output = TempPath("out.mkv");
    // An unknown label returns -1 with its text in LastError, unlike the bad values tested below,
    // which raise. The file must not exist afterwards, whether or not it was created on the way.
    EXPECT_EQ(OpenOutput(ff, output, "-c:v mpeg4 -map [nolabel]"), -1);
    EXPECT_EQ(ff.LastError,
              "Output with label \"nolabel\" does not exist in any defined filter graph, or was "
              "already used elsewhere.");
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(ff.output_files.empty());
}

TEST_F(OutputTest, OpenedOutputIsCreated) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    const std::string output = TempPath("out.mkv");
    ASSERT_EQ(OpenOutput(ff, output, "-c:v mpeg4 -c:a pcm_s16le"), 0) << ff.LastError;
    EXPECT_TRUE(std::filesystem::exists(output));
    // A context with an I/O object shows that the file is really open for the muxer, and not
    // merely present in the folder.
    EXPECT_NE(ff.output_files[0]->ctx->pb, nullptr);
}

TEST_F(OutputTest, StreamSettingsReachTheEncoderContext) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenOutput(ff, "-",
                         "-f null -c:v mpeg4 -q:v 3 -s 32x24 -pix_fmt yuv420p -aspect 4:3 -r 10 -g 5 "
                         "-c:a pcm_s16le -ac 1 -ar 8000 -frames:v 7 -tag:v xvid -metadata title=T"),
              0)
        << ff.LastError;
    const OutputStream& video = *ff.output_streams[0];
    const AVCodecContext* enc = video.enc_ctx;
    EXPECT_TRUE(enc->flags & AV_CODEC_FLAG_QSCALE);
    // The scale of 3 is stored in lambda units: FF_QP2LAMBDA is 118, so the value is 354. The flag
    // checked above tells the encoder to use it, and the audio stream, which has no "-q", must not
    // have that flag.
    EXPECT_EQ(enc->global_quality, 3 * FF_QP2LAMBDA);
    EXPECT_EQ(enc->width, 32);
    EXPECT_EQ(enc->height, 24);
    EXPECT_EQ(enc->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(av_cmp_q(video.frame_aspect_ratio, AVRational{4, 3}), 0);
    EXPECT_EQ(av_cmp_q(video.frame_rate, AVRational{10, 1}), 0);
    EXPECT_EQ(video.max_frames, 7);
    // MKTAG puts the first letter in the lowest byte, so the tag reads "xvid" in a file written in
    // little-endian order.
    EXPECT_EQ(enc->codec_tag, MKTAG('x', 'v', 'i', 'd'));
    // "g" has no field of its own in the stream's record; it waits in the dictionary that is
    // handed to the encoder when that is opened.
    EXPECT_EQ(DictValue(video.encoder_opts, "g"), "5");
    EXPECT_STREQ(video.enc->name, "mpeg4");
    // With no filter given, a stream gets the pass-through filter of its type, "null" for video
    // and "anull" for audio, so encoded streams have a graph in either case.
    EXPECT_EQ(video.avfilter, "null");
    const OutputStream& audio = *ff.output_streams[1];
    EXPECT_EQ(audio.enc_ctx->ch_layout.nb_channels, 1);
    EXPECT_EQ(audio.enc_ctx->sample_rate, 8000);
    // INT64_MAX stands for no limit: "-frames:v" is meant for the video and must not reach the
    // audio.
    EXPECT_EQ(audio.max_frames, INT64_MAX);
    EXPECT_EQ(audio.avfilter, "anull");
    EXPECT_FALSE(audio.enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_EQ(GetMetaValue(ff.output_files[0]->ctx->metadata, "title", ""), "T");
}

TEST_F(OutputTest, BadStreamValuesRaise) {
    // The texts are compared whole. In the matrix case, coefficients 0, 1 and 2 are read from
    // "1,2,3", and the comma that should lead to the next of the 64 is missing after number 2,
    // hence "at coeff 2". The override "1,2" lacks the third of its three numbers, and "mpeg4"
    // exists as an encoder but not for audio.
    struct TCase {
        const char* options;
        const char* error;
    } cases[] = {
        {"-f null -c:v mpeg4 -s 3y", "Invalid frame size: 3y."},
        {"-f null -c:v mpeg4 -pix_fmt nosuch", "Unknown pixel format requested: nosuch."},
        {"-f null -c:v mpeg4 -aspect 0:1", "Invalid aspect ratio: 0:1"},
        {"-f null -c:v mpeg4 -r x", "Invalid framerate value: x"},
        {"-f null -c:a pcm_s16le -sample_fmt nosuch", "Invalid sample format \"nosuch\""},
        {"-f null -c:v mpeg4 -bsf:v nosuch_bsf", "Unknown bitstream filter \"nosuch_bsf\""},
        {"-f null -c:v mpeg4 -intra_matrix 1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2"},
        {"-f null -c:v mpeg4 -rc_override 1,2", "error parsing rc_override"},
        {"-f null -c:a mpeg4", "Invalid encoder type \"mpeg4\""},
        {"-f null -c:v mpeg4 -filter_script:v /nonexistent/graph.txt",
         "Error opening file /nonexistent/graph.txt."},
    };
    for (const TCase& c : cases) {
        TTestFFmpegOpt conv;
        ASSERT_EQ(OpenInput(conv, AudioVideoClip()), 0);
        EXPECT_EQ(RaisedBy([&] { OpenOutput(conv, "-", c.options); }), c.error) << c.options;
        EXPECT_TRUE(conv.output_files.empty()) << c.options;
        EXPECT_TRUE(conv.output_streams.empty()) << c.options;
    }
}

TEST_F(OutputTest, DecodingOnlyOptionOnAnOutputIsRefused) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    EXPECT_EQ(OpenOutput(ff, "-", "-f null -c:v mpeg4 -skip_frame:v nokey"), -1);
    // The message is checked in two pieces, because the option's help text from libavcodec stands
    // between them and is not fixed here.
    EXPECT_NE(ff.LastError.find("Codec AVOption skip_frame ("), std::string::npos) << ff.LastError;
    EXPECT_NE(ff.LastError.find(") specified for output file #0 (-) is not an encoding option."),
              std::string::npos)
        << ff.LastError;
}

TEST_F(OutputTest, MatricesAndRateOverridesAreParsed) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    // The list has 64 entries, with entry i equal to 8 + i. The first is 8, entry 1 is 9 and entry
    // 63 is 71, so a shifted or shortened copy shows up in the checks.
    std::string matrix = "8";
    for (int i = 1; i < 64; i++)
        matrix += "," + std::to_string(8 + i);
    ASSERT_EQ(OpenOutput(ff, "-",
                         "-f null -c:v mpeg4 -intra_matrix " + matrix + " -inter_matrix " + matrix +
                             " -chroma_intra_matrix " + matrix + " -rc_override 0,10,2/11,20,-50 -pass 1"),
              0)
        << ff.LastError;
    const AVCodecContext* enc = ff.output_streams[0]->enc_ctx;
    ASSERT_NE(enc->intra_matrix, nullptr);
    EXPECT_EQ(enc->intra_matrix[0], 8);
    EXPECT_EQ(enc->inter_matrix[63], 71);
    EXPECT_EQ(enc->chroma_intra_matrix[1], 9);
    // "/" separates the overrides and each has a start frame, an end frame and a quality. A
    // positive quality is a fixed scale, so "0,10,2" gives qscale 2. A negative one is a
    // percentage, so "11,20,-50" gives a factor of 0.5.
    ASSERT_EQ(enc->rc_override_count, 2);
    EXPECT_EQ(enc->rc_override[0].qscale, 2);
    EXPECT_EQ(enc->rc_override[1].end_frame, 20);
    EXPECT_FLOAT_EQ(enc->rc_override[1].quality_factor, 0.5f);
    EXPECT_TRUE(enc->flags & AV_CODEC_FLAG_PASS1);
}

TEST_F(OutputTest, StreamMetadataAndChapters) {
    const std::string clip =
        MakeClip("convio-chapters.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v mpeg4 "
                                        "-metadata artist=A -metadata:s:v language=fra");
    ASSERT_EQ(OpenInput(ff, clip), 0);
    ASSERT_EQ(OpenOutput(ff, "-", "-f null -c:v mpeg4 -metadata:s:v handler=H -metadata artist="), 0)
        << ff.LastError;
    AVFormatContext* oc = ff.output_files[0]->ctx;
    // "artist=" with nothing after it deletes the tag that came from the input, so the lookup
    // falls back to its default. The stream's language is copied from the input, and the handler
    // is added beside it.
    EXPECT_EQ(GetMetaValue(oc->metadata, "artist", "none"), "none");
    EXPECT_EQ(GetMetaValue(oc->streams[0]->metadata, "language", ""), "fra");
    EXPECT_EQ(GetMetaValue(oc->streams[0]->metadata, "handler", ""), "H");

    TTestFFmpegOpt conv;
    ASSERT_EQ(OpenInput(conv, clip), 0);
    // Without "=" the text cannot be split into a key and a value, and the open returns -1 with
    // the faulty text in the message.
    EXPECT_EQ(OpenOutput(conv, "-", "-f null -metadata novalue"), -1);
    EXPECT_EQ(conv.LastError, "No \"=\" character in metadata string novalue.");
}

TEST_F(OutputTest, ComplexGraphOutputsBecomeStreams) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenOutput(ff, "-", "-f null -filter_complex [0:v]scale=32:24[small] -map [small] -map 0:a"), 0)
        << ff.LastError;
    ASSERT_EQ(ff.filtergraphs.size(), 1u);
    const FilterGraph& fg = *ff.filtergraphs[0];
    ASSERT_EQ(fg.outputs.size(), 1u);
    // The graph's output and the stream point at each other, and both directions are checked since
    // either side may start from its own link.
    EXPECT_EQ(fg.outputs[0]->ost, ff.output_streams[0].get());
    EXPECT_EQ(ff.output_streams[0]->filter, fg.outputs[0].get());
    // A graph may mix several inputs, so its stream has no single source and holds -1. The mapped
    // audio stream beside it keeps its input's position, 1.
    EXPECT_EQ(ff.output_streams[0]->source_index, -1);
    EXPECT_EQ(ff.output_streams[1]->source_index, 1);
    // The video goes to no output directly, yet the graph needs its frames, so it must be marked
    // for decoding and know the one filter input it feeds.
    EXPECT_TRUE(ff.input_streams[0]->decoding_needed & DECODING_FOR_FILTER);
    EXPECT_EQ(ff.input_streams[0]->filters.size(), 1u);
}

// The output streams as "type:source", the source "graph" for a graph's output.
std::vector<std::string> StreamSources(const TTestFFmpegOpt& ff) {
    std::vector<std::string> text;
    // The type is read from the muxer stream's parameters, so it must already be known once the
    // output is open, before any frame has been encoded. Graph outputs are told by their filter
    // link, as their source index is only -1.
    for (const auto& ost : ff.output_streams)
        text.push_back(std::string(av_get_media_type_string(ost->st->codecpar->codec_type)) + ":" +
                       (ost->filter ? "graph" : std::to_string(ost->source_index)));
    return text;
}

TEST_F(OutputTest, UnlabelledGraphOutputTakesThePlaceOfTheInputStreamOfItsType) {
    // Outputs of a graph come first, then the automatic choice fills in the types that are still
    // missing; that is why the audio graph case lists audio before video. Once a "-map" is given
    // nothing is added automatically, and the last case has a single stream.
    const struct {
        const char* options;
        std::vector<std::string> streams;
    } cases[] = {
        {"-f null -filter_complex [0:v]scale=32:24", {"video:graph", "audio:1"}},
        {"-f null -filter_complex [0:a]volume=0.5", {"audio:graph", "video:0"}},
        {"-f null -filter_complex [0:v]scale=32:24[v] -map [v]", {"video:graph"}},
    };
    for (const auto& c : cases) {
        TTestFFmpegOpt conv;
        ASSERT_EQ(OpenInput(conv, AudioVideoClip()), 0);
        ASSERT_EQ(OpenOutput(conv, "-", c.options), 0) << conv.LastError;
        EXPECT_EQ(StreamSources(conv), c.streams) << c.options;
    }
}

TEST_F(OutputTest, ComplexGraphFailures) {
    // Just one input is open, so file index 1 does not exist, and the clip has no subtitle stream
    // for "s" to match. The other two cases ask for a second treatment, copying or a simple
    // filter, of a stream that a complex graph already feeds.
    struct TCase {
        const char* options;
        const char* error;
    } cases[] = {
        {"-f null -filter_complex [1:v]null", "Invalid file index 1 in filtergraph description [1:v]null."},
        {"-f null -filter_complex [0:s]null",
         "Stream specifier \"s\" in filtergraph description [0:s]null matches "
         "no streams."},
        {"-f null -filter_complex [0:v]null[out] -map [out] -c:v copy",
         "Streamcopy requested for output stream 0:0, which is fed from a complex filtergraph. Filtering and "
         "streamcopy cannot be used together."},
        {"-f null -filter_complex [0:v]null[out] -map [out] -vf hflip",
         "Filtergraph \"hflip\" was specified through the -vf/-af/-filter option for output stream 0:0, "
         "which is fed "
         "from a complex filtergraph.\r\n-vf/-af/-filter and -filter_complex cannot be used together for the "
         "same "
         "stream."},
    };
    for (const TCase& c : cases) {
        TTestFFmpegOpt conv;
        ASSERT_EQ(OpenInput(conv, AudioVideoClip()), 0);
        EXPECT_EQ(RaisedBy([&] { OpenOutput(conv, "-", c.options); }), c.error) << c.options;
    }
}

// Joining: every later input gets a group of streams that writes through the
// first group's muxer streams and encoders, which the first group owns.
TEST_F(OutputTest, JoinAppendsOneGroupPerInput) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    const std::string output = TempPath("joined.mkv");
    // The last argument asks for joining. The two inputs have two streams each, which makes one
    // group of two output streams per input, four in total.
    ASSERT_EQ(OpenOutput(ff, output, "-c:v mpeg4 -g 5 -c:a pcm_s16le", true), 0) << ff.LastError;
    EXPECT_TRUE(ff.JoinMode);
    EXPECT_EQ(ff.JoinStreamCount, 2);
    ASSERT_EQ(ff.output_streams.size(), 4u);
    ASSERT_EQ(ff.output_files.size(), 2u);
    EXPECT_EQ(ff.output_files[1]->ctx, ff.output_files[0]->ctx);
    // Two records share one muxer context, and the empty own_ctx is what keeps the second from
    // freeing it again.
    EXPECT_EQ(ff.output_files[1]->own_ctx, nullptr);
    // ost_index is where a group begins in the flat list of output streams: the first group fills
    // 0 and 1, so the second begins at 2.
    EXPECT_EQ(ff.output_files[1]->ost_index, 2);
    EXPECT_EQ(Sources(), (std::vector<int>{0, 1, 2, 3}));
    for (int j = 0; j < 2; j++) {
        const OutputStream& base = *ff.output_streams[j];
        // A joined stream lies one group, that is two positions, behind the stream it writes
        // through.
        const OutputStream& joined = *ff.output_streams[j + 2];
        EXPECT_EQ(joined.st, base.st);
        EXPECT_EQ(joined.enc_ctx, base.enc_ctx);
        EXPECT_NE(base.own_enc_ctx, nullptr);
        EXPECT_EQ(joined.own_enc_ctx, nullptr);
        EXPECT_EQ(joined.file_index, 1);
    }
    // Each group owns its copy of the options: one owner, freed once.
    EXPECT_EQ(DictValue(ff.output_streams[2]->encoder_opts, "g"), "5");
    EXPECT_NE(ff.output_streams[2]->encoder_opts.get(), ff.output_streams[0]->encoder_opts.get());
    const int64_t each = ff.input_files[0]->ctx->duration;
    // Both inputs are the same clip, so the total is simply twice its duration.
    EXPECT_EQ(ff.JoinDuration, 2 * each);

    // The joined output is complete at this point, and a second request is turned down with a
    // message while the first stays as it is.
    EXPECT_EQ(OpenOutput(ff, TempPath("second.mkv"), "", true), -1);
    EXPECT_EQ(ff.LastError, "Cannot join more than one output file.");
}

// A joined group's stream is its base's record copied: its packet is its own,
// and it reads its own input.
TEST_F(OutputTest, AJoinedStreamKeepsNoneOfWhatItsBaseHolds) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenOutput(ff, TempPath("joined.mkv"), "-c:v mpeg4 -c:a pcm_s16le", true), 0) << ff.LastError;
    ASSERT_EQ(ff.output_streams.size(), 4u);
    for (int j = 0; j < 2; j++) {
        const OutputStream& base = *ff.output_streams[j];
        const OutputStream& joined = *ff.output_streams[j + 2];
        // An ASSERT, because two null pointers would make the comparison that follows say nothing
        // about separate packets.
        ASSERT_NE(joined.pkt, nullptr);
        EXPECT_NE(joined.pkt.get(), base.pkt.get());
        // source_index is a position over all inputs, so a joined stream's index leads to the
        // second input's stream, and that is the one it must be timed by.
        EXPECT_EQ(joined.sync_ist, ff.input_streams[joined.source_index].get());
        EXPECT_NE(joined.sync_ist, base.sync_ist);
    }
}

TEST_F(OutputTest, JoinOfDifferentStreamsFailsAndLeavesNoOutput) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenInput(ff, VideoClip()), 0);
    const std::string output = TempPath("joined.mkv");
    // The first input has a video and an audio stream, the second has no audio to match, so the
    // groups cannot line up. Join mode and the stream count must be reset, as they would otherwise
    // affect the next output opened with this converter.
    EXPECT_EQ(OpenOutput(ff, output, "-c:v mpeg4 -c:a pcm_s16le", true), -1);
    EXPECT_EQ(ff.LastError, "Cannot join files with diffrent steams state");
    EXPECT_FALSE(ff.JoinMode);
    EXPECT_EQ(ff.JoinStreamCount, 0);
    EXPECT_TRUE(ff.output_files.empty());
    EXPECT_TRUE(ff.output_streams.empty());
    EXPECT_FALSE(std::filesystem::exists(output));
}

// There is nothing to append with a single input, so the request is not an error: the output opens
// as usual and join mode stays off.
TEST_F(OutputTest, JoinWithOneInputIsAnOrdinaryOutput) {
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenOutput(ff, "-", "-f null", true), 0) << ff.LastError;
    EXPECT_FALSE(ff.JoinMode);
    EXPECT_EQ(ff.output_files.size(), 1u);
}

TEST_F(OutputTest, AttachmentsBecomeStreams) {
    const std::string font = TempPath("font.ttf");
    std::ofstream(font, std::ios::binary) << "not really a font";
    ASSERT_EQ(OpenInput(ff, AudioVideoClip()), 0);
    ASSERT_EQ(OpenOutput(ff, "-", "-f null -attach " + font), 0) << ff.LastError;
    // The attachment's stream is added after those chosen from the input, so it is the last one.
    const OutputStream& ost = *ff.output_streams.back();
    EXPECT_EQ(ost.st->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
    EXPECT_EQ(ost.attachment_filename, font);
    // An attachment has no packets: its bytes travel in the stream's extradata. They carry no
    // terminating zero that could be relied on, so the string is built with the explicit size.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ost.st->codecpar->extradata),
                          static_cast<size_t>(ost.st->codecpar->extradata_size)),
              "not really a font");
    // The tag holds the last component of the path alone, so the folder the file came from does
    // not end up in the output.
    EXPECT_EQ(GetMetaValue(ost.st->metadata, "filename", ""), "font.ttf");

    TTestFFmpegOpt conv;
    ASSERT_EQ(OpenInput(conv, AudioVideoClip()), 0);
    EXPECT_EQ(OpenOutput(conv, "-", "-f null -attach /nonexistent/font.ttf"), -1);
    EXPECT_EQ(conv.LastError, "Could not open attachment file /nonexistent/font.ttf.");
}

} // namespace
} // namespace rvn::test
