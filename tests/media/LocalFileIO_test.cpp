/*
 * Checks how a name handed to FFmpeg is traced to the local files behind it, and what follows from
 * that: whether two names reach one file, whether a list loops, whether a FIFO must wait for a
 * reader and whether a path is something other than a regular file. The parsing tests work on text
 * alone, as tables of a name and its expected files. The LocalFileTest cases build real files in a
 * temporary folder, because links, lists, playlists and descriptors can only be followed on disk.
 */
#include "media/LocalFileIO.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "media/AVUtilStubs.h"
#include "support/MediaLibraries.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

namespace fs = std::filesystem;

// GoogleTest takes ownership of the environment and deletes it, so nothing here may free it.
// Initialising a namespace-scope constant registers it before RUN_ALL_TESTS, which sets it up
// ahead of the first test.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new test::MediaLibraries(DecoderLibraries));

// Wrapping prefixes are stripped one after another until a path or a network protocol is left:
// "async:cache:/v/clip.mp4" loses "async:", then "cache:", and gives "/v/clip.mp4". A "concat:"
// name is cut at each "|" and its parts go through the same stripping, so "async:/v/b.mpg" in the
// middle comes out as "/v/b.mpg". Names that end at a network address or a pipe give an empty
// list.
TEST(LocalFilesOf, ProtocolsThatWrapAFileAreLookedThrough) {
    struct Case {
        std::string name;
        std::vector<std::string> files;
    };
    // The subfile row carries its options between the protocol's name and the colon. They end at
    // ",,:" and the path starts behind it, so neither 10 nor 20 may leak into the result.
    const Case cases[] = {
        {"/v/clip.mp4", {"/v/clip.mp4"}},
        {"clip.mp4", {"clip.mp4"}},
        {"file:/v/clip.mp4", {"/v/clip.mp4"}},
        {"file:///v/clip.mp4", {"///v/clip.mp4"}},
        {"file:async:clip.mp4", {"async:clip.mp4"}}, // after "file:" everything is the path
        {"async:/v/clip.mp4", {"/v/clip.mp4"}},
        {"cache:file:clip.mp4", {"clip.mp4"}},
        {"async:cache:/v/clip.mp4", {"/v/clip.mp4"}},
        {"subfile,,start,10,end,20,,:/v/clip.mp4", {"/v/clip.mp4"}},
        {"crypto:/v/clip.mp4", {"/v/clip.mp4"}},
        {"crypto+file:/v/clip.mp4", {"/v/clip.mp4"}},
        {"concat:/v/a.mpg|async:/v/b.mpg|c.mpg", {"/v/a.mpg", "/v/b.mpg", "c.mpg"}},
        {"http://example.com/clip.mp4", {}},
        {"async:http://example.com/clip.mp4", {}},
        {"pipe:0", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalFilesOf(c.name), c.files) << c.name;
}

// The file of a movie or amovie source is its first value without a key, or the value of
// "filename" wherever that stands. The filter's name has to match as a whole, so "moviex" gives
// nothing. Quotes and escapes are undone: the graph text z\,1.mkv yields "z,1.mkv", because the
// escaped comma doesn't end the filter, while the next comma does.
TEST(SourceFilterFilesOf, TheMovieSourcesOfAGraphAreFound) {
    struct Case {
        std::string graph;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"movie=a.mkv", {"a.mkv"}},
        {"movie=filename=a.mkv:si=0", {"a.mkv"}},
        {"movie=f=matroska:filename=/v/a.mkv", {"/v/a.mkv"}},
        {"movie=f=matroska", {}}, // a value with a key is no longer the first one
        {"[in]amovie='b c.wav':loop=0[out];movie=x.mp4 [v], hflip", {"b c.wav", "x.mp4"}},
        {"sws_flags=bicubic;movie=z\\,1.mkv,scale=2:2", {"z,1.mkv"}},
        {"testsrc,hflip;anullsrc", {}},
        {"moviex=a.mkv", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourceFilterFilesOf(c.graph), c.files) << c.graph;
}

// The wait for a FIFO's reader asks the interrupt, and returns at once
// when a reader is there or the name opens no FIFO; a FIFO behind a
// protocol that writes through the name is waited for as well.
TEST(FifoReaderWait, EndsWhenAReaderComesOrTheInterruptAsks) {
    const std::string dir = test::MakeTempDir();
    const test::TFifo fifo(dir + "/out.mkv", test::TFifoWriter::None);
    int asked = 0;
    // Answers 0, 0 and then 1, so a wait that keeps asking is broken off at the third question.
    // The lambda captures nothing, as it must to become a C function pointer; the counter travels
    // through the opaque pointer instead.
    const AVIOInterruptCB thirdTime{[](void* count) { return ++*static_cast<int*>(count) >= 3 ? 1 : 0; },
                                    &asked};
    {
        TFifoReaderWait wait;
        EXPECT_EQ(wait.Wait(fifo.Path(), thirdTime), AVERROR_EXIT);
        EXPECT_EQ(asked, 3);
    }
    // O_NONBLOCK lets a read-only open of a FIFO return at once. Without it the open would block
    // until a writer came, and this thread is the one that goes on to wait as the writer.
    const int reader = ::open(fifo.Path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        TFifoReaderWait wait;
        // The counter still stands at 3 here, so one more question would be answered with 1. The
        // result 0 therefore comes from the open reader, not from the interrupt.
        EXPECT_EQ(wait.Wait("file:" + fifo.Path(), thirdTime), 0);
    }
    ::close(reader);
    // Nothing creates plain.mkv or other.mkv, so these names lead to no FIFO and there is nothing
    // to wait for.
    TFifoReaderWait none;
    EXPECT_EQ(none.Wait(dir + "/plain.mkv", thirdTime), 0);
    EXPECT_FALSE(TFifoReaderWait::IsFifo(dir + "/plain.mkv"));
    EXPECT_FALSE(TFifoReaderWait::IsFifo("tee:" + dir + "/plain.mkv|" + dir + "/other.mkv"));
    EXPECT_FALSE(TFifoReaderWait::IsFifo("pipe:1"));
    // With the reader closed again, each of these names must find the FIFO: directly, behind a
    // prefix, as the second target of a tee, or behind a tee target's options in brackets.
    for (const std::string& name :
         {fifo.Path(), "file:" + fifo.Path(), "tee:" + dir + "/plain.mkv|" + fifo.Path(),
          "tee:[f=nut]" + fifo.Path(), "crypto:" + fifo.Path()}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(TFifoReaderWait::IsFifo(name));
        // The count has to start afresh for each name. Left at 3, the first question would raise
        // it to 4 and already be answered with 1, and the check for exactly three questions would
        // fail.
        asked = 0;
        TFifoReaderWait wait;
        EXPECT_EQ(wait.Wait(name, thirdTime), AVERROR_EXIT);
        EXPECT_EQ(asked, 3);
    }
    fs::remove_all(dir);
}

// Gives each test a folder of its own with two different files, a.mp4 and b.mp4. GoogleTest calls
// TearDown even after a failed ASSERT in the test body, so whatever a test adds to the folder goes
// with it.
class LocalFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test::MakeTempDir();
        std::ofstream(dir + "/a.mp4") << "a";
        std::ofstream(dir + "/b.mp4") << "b";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

TEST_F(LocalFileTest, NamesOfOneFileAreToldApartByTheFileBehindThem) {
    // A hard link shares the inode of a.mp4 and a symbolic link leads to it, so comparing path
    // texts can't give the expected answers. The folder sub must exist for "sub/../a.mp4" to
    // resolve on disk.
    fs::create_hard_link(dir + "/a.mp4", dir + "/hard.mp4");
    fs::create_symlink(dir + "/a.mp4", dir + "/soft.mp4");
    fs::create_directory(dir + "/sub");
    const std::string a = dir + "/a.mp4";
    struct Case {
        std::string first, second;
        bool same;
    };
    // A name that reaches several files matches when one of them is the other file: the concat row
    // starts with b.mp4 and still counts as a.mp4, because its second part is that file.
    const Case cases[] = {
        {a, a, true},
        {a, dir + "/hard.mp4", true},
        {a, dir + "/soft.mp4", true},
        {a, dir + "/sub/../a.mp4", true},
        {a, "async:" + a, true},
        {"cache:file:" + dir + "/./a.mp4", "async:" + dir + "/hard.mp4", true},
        {"subfile,,start,0,end,1,,:" + a, a, true},
        {"concat:" + dir + "/b.mp4|" + a, a, true},
        {a, dir + "/b.mp4", false},
        {"async:" + a, "cache:" + dir + "/b.mp4", false},
        {a, "http://localhost/a.mp4", false},
        // Files that do not exist cannot be told apart by anything but their paths.
        {dir + "/new.mp4", dir + "/sub/../new.mp4", true},
        {dir + "/new.mp4", dir + "/other.mp4", false},
        {dir + "/new.mp4", a, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameLocalFile(c.first, c.second), c.same) << c.first << " and " << c.second;
        // The answer may not depend on which name comes first, so each row is also asked the other
        // way round.
        EXPECT_EQ(SameLocalFile(c.second, c.first), c.same) << c.second << " and " << c.first;
    }
}

// Every way an output could reach an input: through a protocol that writes
// to several files or to another, a list that names files, a pattern.
TEST_F(LocalFileTest, ListsPatternsAndWritingProtocolsReachTheFilesTheyName) {
    const std::string a = dir + "/a.mp4";
    std::ofstream(dir + "/clip1.mp4") << "1";
    std::ofstream(dir + "/clip007.png") << "7";
    // list.txt holds an absolute path, while the ffconcat lists name files relative to their own
    // folder: 'a.mp4' in list.ffconcat means the a.mp4 beside it.
    std::ofstream(dir + "/list.txt") << a << "\n";
    std::ofstream(dir + "/list.ffconcat") << "ffconcat version 1.0\n# a comment\nfile 'a.mp4'\nduration 1\n";
    std::ofstream(dir + "/plain.txt") << "# no directive\nfile b.mp4\n";
    // This makes a chain of two lists: nested.ffconcat leads to list.ffconcat, and only that one
    // names a.mp4.
    std::ofstream(dir + "/nested.ffconcat") << "file list.ffconcat\n";
    std::ofstream(dir + "/spaced name.mp4") << "s";
    std::ofstream(dir + "/quoted.ffconcat") << "file 'spaced name.mp4'\n";
    struct Case {
        std::string first, second;
        bool same;
    };
    // A number pattern matches the names it could produce. "clip%03d.png" yields clip007.png for
    // 7, but "clip%02d.png" yields clip07.png for 7 and never a one-digit number with two zeros
    // before it, so that row is false. "%%" is a literal percent sign and leaves no number to fill
    // in.
    const Case cases[] = {
        {"tee:" + dir + "/b.mp4|" + a, a, true},
        {"tee:" + dir + "/b.mp4|[f=mp4]" + a, a, true},
        {"tee:" + dir + "/b.mp4|" + dir + "/new.mp4", a, false},
        {"md5:" + a, a, true},
        {"md5:" + dir + "/b.mp4", a, false},
        {"concatf:" + dir + "/list.txt", a, true},
        {"concatf:" + dir + "/list.txt", dir + "/b.mp4", false},
        {dir + "/list.ffconcat", a, true},
        {dir + "/list.ffconcat", dir + "/b.mp4", false},
        {dir + "/nested.ffconcat", a, true},
        {dir + "/quoted.ffconcat", dir + "/spaced name.mp4", true},
        {dir + "/plain.txt", dir + "/b.mp4", true}, // its first directive is "file"
        {dir + "/clip%d.mp4", dir + "/clip1.mp4", true},
        {dir + "/clip%03d.png", dir + "/clip007.png", true},
        {dir + "/clip%02d.png", dir + "/clip007.png", false},
        {dir + "/clip%d.mp4", a, false},
        {dir + "/100%%.mp4", a, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameLocalFile(c.first, c.second), c.same) << c.first << " and " << c.second;
        EXPECT_EQ(SameLocalFile(c.second, c.first), c.same) << c.second << " and " << c.first;
    }
}

// "pipe:N" writes to what descriptor N holds, which may be an input.
TEST_F(LocalFileTest, PipesReachTheFilesBehindTheirDescriptors) {
    // The descriptor has to stay open until both comparisons are done, since "pipe:N" has no path
    // and the file can be found only through what N refers to at that moment.
    const int fd = ::open((dir + "/a.mp4").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SameLocalFile("pipe:" + std::to_string(fd), dir + "/a.mp4"));
    EXPECT_FALSE(SameLocalFile("pipe:" + std::to_string(fd), dir + "/b.mp4"));
    ::close(fd);
    EXPECT_EQ(LocalFilesOf("pipe:1"), std::vector<std::string>{}) << "a pipe is no file to open by name";
}

// SelfNamingListOf returns the path of the list that leads back to itself, with any protocol
// prefix removed, or an empty string when there is no loop. The loop may run through other lists:
// one.ffconcat names two.ffconcat, which names one.ffconcat again, and the list asked about is the
// one reported.
TEST_F(LocalFileTest, ListsThatNameThemselvesAreFound) {
    std::ofstream(dir + "/self.ffconcat") << "ffconcat version 1.0\nfile self.ffconcat\n";
    std::ofstream(dir + "/one.ffconcat") << "file two.ffconcat\n";
    std::ofstream(dir + "/two.ffconcat") << "file one.ffconcat\n";
    std::ofstream(dir + "/self.txt") << "concatf:" << dir << "/self.txt\n";
    std::ofstream(dir + "/fine.ffconcat") << "file a.mp4\nfile a.mp4\n";
    EXPECT_EQ(SelfNamingListOf(dir + "/self.ffconcat"), dir + "/self.ffconcat");
    EXPECT_EQ(SelfNamingListOf(dir + "/one.ffconcat"), dir + "/one.ffconcat");
    EXPECT_EQ(SelfNamingListOf("concatf:" + dir + "/self.txt"), dir + "/self.txt");
    EXPECT_EQ(SelfNamingListOf(dir + "/fine.ffconcat"), "") << "a file named twice is no loop";
    EXPECT_EQ(SelfNamingListOf(dir + "/a.mp4"), "");
}

// Thirteen lists: list0 names list1 ... list12, which names a.mp4 or list0.
TEST_F(LocalFileTest, ALoopOfListsIsFoundAtAnyDepthAndAChainIsFollowedToItsEnd) {
    constexpr int Lists = 13;
    const auto listName = [&](int i) { return dir + "/list" + std::to_string(i) + ".ffconcat"; };
    for (const bool loop : {false, true}) {
        // Opening with std::ofstream truncates, so the second pass replaces the lists of the
        // first. Only list12 differs between them: it names a.mp4 in the chain and list0 in the
        // loop.
        for (int i = 0; i < Lists; i++)
            std::ofstream(listName(i)) << "ffconcat version 1.0\nfile "
                                       << (i + 1 < Lists ? "list" + std::to_string(i + 1) + ".ffconcat"
                                           : loop        ? std::string("list0.ffconcat")
                                                         : std::string("a.mp4"))
                                       << "\n";
        // This call is made for the loop as well, where it has to come to an end although the
        // lists never do. Its result is examined only for the chain.
        const std::vector<std::string> files = LocalFilesOf(listName(0));
        if (loop) {
            EXPECT_EQ(SelfNamingListOf(listName(0)), listName(0));
            // Starting in the middle, the path runs from list5 to list12, on to list0 and back to
            // list5, so list5 is the answer here and not list0.
            EXPECT_EQ(SelfNamingListOf(listName(5)), listName(5));
        } else {
            EXPECT_EQ(SelfNamingListOf(listName(0)), "");
            EXPECT_NE(std::find(files.begin(), files.end(), dir + "/a.mp4"), files.end());
        }
    }
}

// The demuxers open an HLS playlist's and a DASH manifest's members one after
// another as the file plays: they are the playlist's local files, relative to
// its folder, the playlists they name followed in turn, each once.
TEST_F(LocalFileTest, APlaylistReachesItsMembers) {
    fs::create_directories(dir + "/seg");
    for (const char* name :
         {"a0.ts", "a1.ts", "k.key", "init.mp4", "v.m3u8", "seg/c-1-00001.m4s", "seg/c-1-00002.m4s",
          "seg/c-2-00001.m4s", "seg/i-1.m4s", "seg/other.m4s", "b.mp4"})
        std::ofstream(dir + "/" + name) << "x";
    // The members appear in different forms: as URI attributes of tags, as a line ending in "\r\n"
    // whose "\r" isn't part of the name, and as an absolute path. The http line is no local file
    // and must not appear.
    std::ofstream(dir + "/v.m3u8") << "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"
                                   << "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\na0.ts\r\n#EXTINF:1,\n"
                                   << dir << "/a1.ts\nhttp://example.com/a2.ts\n#EXT-X-ENDLIST\n";
    // A byte order mark stands before "#EXTM3U" and must not hide the playlist. This one names
    // v.m3u8, whose members are reached through it, and also itself.
    std::ofstream(dir + "/m.m3u8") << "\xEF\xBB\xBF#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"
                                   << "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"m.m3u8\"\n";
    // The BaseURL in the comment must be ignored. In the template, $RepresentationID$ is expected
    // to match more than the id "1", as seg/c-2-00001.m4s is reached too, while seg/other.m4s fits
    // no template. "&amp;" is decoded, and a&0.ts is expected both beside the manifest and under
    // seg/, though neither file is created.
    std::ofstream(dir + "/m.mpd")
        << "<?xml version=\"1.0\"?>\n<!-- <BaseURL>no/</BaseURL> -->\n<MPD>\n"
        << "<Period><BaseURL>seg/</BaseURL><AdaptationSet><Representation id=\"1\">\n"
        << "<SegmentTemplate initialization=\"i-$RepresentationID$.m4s\" "
        << "media='c-$RepresentationID$-$Number%05d$.m4s'/>\n"
        << "</Representation></AdaptationSet>\n<AdaptationSet><Representation>"
        << "<BaseURL>b.mp4</BaseURL><SegmentList><SegmentURL media=\"a&amp;0.ts\"/>"
        << "</SegmentList></Representation></AdaptationSet></Period></MPD>\n";
    // Paths are normalised, sorted and stripped of repeats, so the tests compare sets of files and
    // say nothing about order or about how often a file was listed.
    const auto reached = [](const std::string& name) {
        std::vector<std::string> files;
        for (const std::string& file : LocalFilesOf(name))
            files.push_back(fs::path(file).lexically_normal().string());
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        return files;
    };
    // Sorting comes after the folder is put in front and the path normalised, so that both sides
    // of a comparison are ordered by the same strings.
    const auto in = [&](std::vector<std::string> names) {
        for (std::string& name : names)
            name = fs::path(dir + "/" + name).lexically_normal().string();
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(reached(dir + "/v.m3u8"), in({"a0.ts", "a1.ts", "init.mp4", "k.key", "v.m3u8"}));
    EXPECT_EQ(reached(dir + "/m.m3u8"), in({"a0.ts", "a1.ts", "init.mp4", "k.key", "m.m3u8", "v.m3u8"}));
    EXPECT_EQ(reached(dir + "/m.mpd"), in({"a&0.ts", "b.mp4", "m.mpd", "seg/a&0.ts", "seg/c-1-00001.m4s",
                                           "seg/c-1-00002.m4s", "seg/c-2-00001.m4s", "seg/i-1.m4s"}));
    EXPECT_EQ(reached(dir + "/b.mp4"), in({"b.mp4"})) << "a file that is no playlist names nothing";
    EXPECT_EQ(SelfNamingListOf(dir + "/m.m3u8"), "") << "a playlist that names itself is no loop";
}

// The leading sws_flags setting is no filter and is left out, link labels are dropped, and an
// instance name is cut off: "sendcmd@c" is reported as "sendcmd". Quotes are removed from the
// arguments, and a filter without arguments gets an empty string.
TEST(FiltersOfGraph, EachFilterWithItsArguments) {
    const std::vector<TGraphFilter> filters =
        FiltersOfGraph("sws_flags=bicubic;[in]sendcmd@c=f='a b.txt',drawbox [x];[x] split[a][b];[a][b]psnr");
    std::vector<std::pair<std::string, std::string>> got;
    for (const TGraphFilter& filter : filters)
        got.emplace_back(filter.name, filter.arguments);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"sendcmd", "f=a b.txt"}, {"drawbox", ""}, {"split", ""}, {"psnr", ""}}));
}

// SpecialFileOf returns the path of a FIFO, device or folder, and an empty string for everything
// else, including missing files and network names. A wrapping prefix is looked through and isn't
// part of the result, so "async:" before the FIFO gives the bare path.
TEST_F(LocalFileTest, OnlyRegularFilesAreOrdinary) {
    const test::TFifo fifo(dir + "/pipe.mp4", test::TFifoWriter::None);
    EXPECT_EQ(SpecialFileOf(dir + "/a.mp4"), "");
    EXPECT_EQ(SpecialFileOf(dir + "/missing.mp4"), "") << "the open says what is wrong";
    EXPECT_EQ(SpecialFileOf("http://localhost/a.mp4"), "");
    EXPECT_EQ(SpecialFileOf(fifo.Path()), fifo.Path());
    EXPECT_EQ(SpecialFileOf("async:" + fifo.Path()), fifo.Path());
    EXPECT_EQ(SpecialFileOf("/dev/null"), "/dev/null");
    EXPECT_EQ(SpecialFileOf(dir), dir);
}

} // namespace
} // namespace rvn
