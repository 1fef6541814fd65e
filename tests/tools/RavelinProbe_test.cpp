/*
 * Runs the ravelin-probe executable as a separate process and judges it by its exit status,
 * standard output and error output. The runs here expect status 0 on success, 1 when a library or
 * file fails and 2 for an unknown argument. Tests on media files go through RunProbe, which keeps
 * the two streams apart; the earlier ones redirect them in the shell command itself. Damaged or
 * oddly named inputs are built in a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/DynLib.h"
#include "support/Json.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

// The name is appended directly, so ExecutableDir() has to end with a slash.
const std::string Probe = ExecutableDir() + "ravelin-probe";

TEST(RavelinProbeTest, ListsNineLibrariesLoadedThroughTheLibraryFolder) {
    int code = -1;
    const std::string output = test::RunCommand(test::ShellQuote(Probe) + " --libs 2>&1", &code);
    EXPECT_EQ(code, 0) << output;
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Library folder: " + ExecutableDir() + "RVNLib");
    int count = 0;
    // The header line is already consumed, so count covers the library lines only; it grows after
    // the body, and the failed read at the end adds nothing.
    for (; std::getline(lines, line); ++count) {
        std::istringstream words(line);
        std::string name, state, file;
        words >> name >> state >> file;
        EXPECT_EQ(state, "loaded") << line;
        // This one name resolves to the system C library, whose folder varies, so only the end of
        // its path is checked; rfind with position 0 makes the other check a starts-with test.
        if (name == "msvcrt")
            EXPECT_TRUE(file.ends_with("/libc.so.6")) << line;
        else
            EXPECT_EQ(file.rfind(ExecutableDir() + "RVNLib/lib", 0), 0u) << line;
    }
    EXPECT_EQ(count, 9) << output;
}

TEST(RavelinProbeTest, FailingLibraryGivesExitStatusOneAndTheError) {
    // A copy of the tool beside a library folder whose avutil is not a library.
    const std::string dir = test::MakeTempDir();
    std::filesystem::copy_file(Probe, dir + "/ravelin-probe");
    std::filesystem::copy(ExecutableDir() + "RVNLib", dir + "/RVNLib",
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
    // The entry may be a copied link, and writing through a link would overwrite its target;
    // removing it first makes the new file a plain one inside the copy.
    std::filesystem::remove(dir + "/RVNLib/libavutil.so.57");
    { std::ofstream(dir + "/RVNLib/libavutil.so.57") << std::string(1024, 'x'); }
    int code = -1;
    // The order of the redirections matters: error output takes over the captured stream first,
    // then standard output is discarded, so errors holds error text only.
    const std::string errors =
        test::RunCommand(test::ShellQuote(dir + "/ravelin-probe") + " --libs 2>&1 >/dev/null", &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(errors.find("Load library " + dir + "/RVNLib/libavutil.so.57 error: "), std::string::npos)
        << errors;
    std::filesystem::remove_all(dir);
}

TEST(RavelinProbeTest, UnknownArgumentsShowTheUsage) {
    int code = -1;
    const std::string output = test::RunCommand(test::ShellQuote(Probe) + " --bogus 2>&1", &code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("usage: ravelin-probe"), std::string::npos);
}

TEST(RavelinProbeTest, HelpShowsTheUsageOnStandardOutput) {
    int code = -1;
    // Error output is dropped, so usage text sent there would leave output empty and fail the
    // test.
    const std::string output = test::RunCommand(test::ShellQuote(Probe) + " --help 2>/dev/null", &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(output.starts_with("usage: ravelin-probe")) << output;
    for (const char* word : {"--libs", "--json", "Exit status"})
        EXPECT_NE(output.find(word), std::string::npos) << word;
}

// Runs the tool; returns its standard output, its error output in `errors`.
std::string RunProbe(const std::string& arguments, int& code, std::string& errors) {
    // The command returns one stream, so error output goes through a file in a folder made for
    // this call alone.
    const std::string errorFile = test::MakeTempDir() + "/errors";
    // arguments goes into the shell command as it stands, so callers quote each path themselves.
    const std::string output = test::RunCommand(
        test::ShellQuote(Probe) + " " + arguments + " 2>" + test::ShellQuote(errorFile), &code);
    std::ifstream in(errorFile);
    errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(std::filesystem::path(errorFile).parent_path());
    return output;
}

TEST(RavelinProbeTest, FilesThatCannotBeOpenedGiveExitStatusOneAndTheReason) {
    const std::string dir = test::MakeTempDir();
    { std::ofstream(dir + "/empty.mp4"); }
    {
        std::ofstream random(dir + "/random.mp4", std::ios::binary);
        // A fixed seed gives the same 65536 bytes on each run; the unsigned multiplication wraps
        // modulo 2^32, and the shift by 24 keeps the top byte.
        uint32_t state = 12345;
        for (int i = 0; i < 65536; ++i)
            random.put(static_cast<char>((state = state * 1103515245 + 12345) >> 24));
    }
    {
        // Cut in half: the index at the end of the file is gone.
        const std::string whole = test::StandardClip("h264-aac.mp4");
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the tool reads it; 1001 bytes would be cut to 500.
        std::ofstream(dir + "/truncated.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"missing.mp4", "No such file or directory"},
        {"empty.mp4", "Invalid data found when processing input"},
        {"random.mp4", "Invalid data found when processing input"},
        {"truncated.mp4", "Invalid data found when processing input"},
    };
    for (const auto& c : cases) {
        const std::string file = dir + "/" + c.name;
        int code = -1;
        std::string errors;
        const std::string output = RunProbe(test::ShellQuote(file), code, errors);
        EXPECT_EQ(code, 1) << c.name << ": " << errors;
        // The libraries may say more before it; the last line is the decoder's.
        EXPECT_TRUE(errors.ends_with("\n" + file + ": " + c.reason + "\n") ||
                    errors == file + ": " + c.reason + "\n")
            << errors;
        EXPECT_EQ(output, "");
    }
    std::filesystem::remove_all(dir);
}

// Headers the libraries' own probing tool refuses, and a list that would be
// opened until no file can be: each refused with what is wrong.
TEST(RavelinProbeTest, ImpossibleHeadersAndSelfNamingListsAreRefusedWithTheReason) {
    const std::string dir = test::MakeTempDir();
    {
        // A WAV header of 0 channels (the 16-bit field at byte 22).
        const std::string wav =
            test::MakeClip("probe-sine.wav", "-f lavfi -i sine=duration=1 -c:a pcm_s16le");
        std::ifstream in(wav, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes[22] = bytes[23] = 0;
        std::ofstream(dir + "/silent.wav", std::ios::binary) << bytes;
    }
    std::ofstream(dir + "/huge.y4m", std::ios::binary)
        << "YUV4MPEG2 W100000 H100000 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    // The entry is a relative name while the tool is given a full path, so it has to relate the
    // two to see the loop.
    std::ofstream(dir + "/self.ffconcat") << "ffconcat version 1.0\nfile self.ffconcat\n";
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"silent.wav", "audio stream #0: Decoder requires channel count but channels not set"},
        {"huge.y4m", "Picture size 100000x100000 is invalid"},
        {"self.ffconcat", "the list " + dir + "/self.ffconcat names itself"},
    };
    for (const auto& c : cases) {
        const std::string file = dir + "/" + c.name;
        int code = -1;
        std::string errors;
        const std::string output = RunProbe(test::ShellQuote(file), code, errors);
        EXPECT_EQ(code, 1) << c.name << ": " << errors;
        EXPECT_TRUE(errors.ends_with(file + ": " + c.reason + "\n")) << errors;
        EXPECT_EQ(output, "");
    }
    std::filesystem::remove_all(dir);
}

// A name that is not UTF-8 keeps the output valid JSON: its bytes are
// escaped as \udc80-\udcff and read back as the same bytes.
TEST(RavelinProbeTest, JsonOfANameThatIsNotUtf8IsValidAndGivesTheBytesBack) {
    const std::string dir = test::MakeTempDir();
    // Each hex escape ends at the first character that is not a hex digit, here t, a space and a
    // dot; a letter such as a would be swallowed into it.
    const std::string file = dir + "/\xe9t\xe9 \xff.mp4";
    std::filesystem::copy_file(test::StandardClip("h264-aac.mp4"), file);
    int code = -1;
    std::string errors;
    const std::string output = RunProbe("--json " + test::ShellQuote(file), code, errors);
    ASSERT_EQ(code, 0) << errors;
    EXPECT_NE(output.find("\\udce9t\\udce9 \\udcff.mp4"), std::string::npos) << output;
    EXPECT_EQ(output.find('\xe9'), std::string::npos) << "no raw byte";
    EXPECT_EQ(test::ParseJson(output)["file"].Str(), file);
    std::filesystem::remove_all(dir);
}

TEST(RavelinProbeTest, TextModePrintsTheDumpOfEachFile) {
    const std::string mkv = test::StandardClip("two-audio-sub.mkv");
    const std::string mp3 = test::StandardClip("audio-only.mp3");
    int code = -1;
    std::string errors;
    const std::string output = RunProbe(test::ShellQuote(mkv) + " " + test::ShellQuote(mp3), code, errors);
    EXPECT_EQ(code, 0) << errors;
    EXPECT_EQ(output.find('\r'), std::string::npos);
    const size_t first = output.find("File Name: " + mkv + "\nFormat Name: matroska,webm\n");
    // The leading newlines demand an empty line between the two dumps, and first being 0 means
    // nothing is printed ahead of the first one.
    const size_t second = output.find("\n\nFile Name: " + mp3 + "\nFormat Name: mp3\n");
    EXPECT_EQ(first, 0u) << output;
    EXPECT_NE(second, std::string::npos) << output;
    EXPECT_NE(output.find("\nDuration: 00:00:01.0"), std::string::npos) << output;
}

TEST(RavelinProbeTest, JsonModePrintsOneObjectPerFileAndReportsTheOthers) {
    const std::string mkv = test::StandardClip("two-audio-sub.mkv");
    const std::string missing = test::FixtureDir() + "/no-such-clip.mkv";
    int code = -1;
    std::string errors;
    // The missing file comes first, so the object for the second shows that a failure does not end
    // the run, though the exit status is still 1.
    const std::string output =
        RunProbe("--json " + test::ShellQuote(missing) + " " + test::ShellQuote(mkv), code, errors);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(errors, missing + ": No such file or directory\n");
    // One newline means one object on a single line; the check is fatal, since the parser below is
    // given the whole output as one value.
    ASSERT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    const test::JsonValue file = test::ParseJson(output);
    EXPECT_EQ(file["file"].Str(), mkv);
    EXPECT_EQ(file["format"].Str(), "matroska,webm");
    EXPECT_EQ(file["size"].Num(), std::filesystem::file_size(mkv));
    EXPECT_EQ(file["info"]["Title"].Str(), "Two tracks");
    EXPECT_GT(file["info"]["Duration"].Num(), 900000);
    EXPECT_EQ(file["info"]["StartTime"].Num(), 0);
    const test::JsonValue& streams = file["streams"];
    // Fatal on a mismatch, because the loop and the checks below index streams 0 to 3.
    ASSERT_EQ(streams.Size(), 4u);
    const char* types[] = {"video", "audio", "audio", "subtitle"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(streams[i]["index"].Num(), i);
        EXPECT_EQ(streams[i]["type"].Str(), types[i]);
    }
    EXPECT_EQ(streams[0]["FrameWidth"].Num(), 64);
    EXPECT_EQ(streams[0]["FrameHeight"].Num(), 48);
    EXPECT_EQ(streams[0]["FrameRate"].Str(), "25/1");
    EXPECT_EQ(streams[0]["SAR"].Str(), "1:1");
    // 64:48 reduces to 4:3, and square pixels (SAR 1:1) leave that ratio unchanged.
    EXPECT_EQ(streams[0]["DAR"].Str(), "4:3");
    EXPECT_TRUE(streams[0]["CodecName"].Str().starts_with("h264")) << streams[0]["CodecName"].Str();
    EXPECT_EQ(streams[1]["Language"].Str(), "eng");
    EXPECT_EQ(streams[1]["SampleRate"].Num(), 44100);
    EXPECT_EQ(streams[1]["Channels"].Num(), 1);
    EXPECT_EQ(streams[2]["Language"].Str(), "fra");
    EXPECT_EQ(streams[2]["SampleRate"].Num(), 22050);
    EXPECT_FALSE(streams[3].Has("CodecName"));
}

} // namespace
} // namespace rvn
