/*
 * Checks the conversion between a user's file name and the name FFmpeg opens. Text before a colon
 * could be taken for a protocol, so such a name gets "file:" in front unless the protocol is
 * known, and the way back removes it. What counts as known depends on whether the FFmpeg libraries
 * are loaded, so one test loads and unloads them itself. Others cover image extensions and calls
 * from many threads.
 */
#include "media/UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "media/FFLoad.h"

namespace rvn {
namespace {

// The extension is compared without regard to case and as a whole, so ".JPG" matches and ".jpgx"
// doesn't. Only the part after the last slash counts: "dir.png/file" has no extension.
TEST(UnicodeProtocolTest, ImageNamesAreKnownByExtension) {
    const std::pair<const char*, AVCodecID> cases[] = {
        {"frame%03d.png", AV_CODEC_ID_PNG}, {"/a/b/PHOTO.JPG", AV_CODEC_ID_MJPEG},
        {"x.pix", AV_CODEC_ID_BRENDER_PIX}, {"x.xface", AV_CODEC_ID_XFACE},
        {"x.yuv10", AV_CODEC_ID_V210X},     {"x.y", AV_CODEC_ID_RAWVIDEO},
        {"x.Tif", AV_CODEC_ID_TIFF},        {"clip.mp4", AV_CODEC_ID_NONE},
        {"no-extension", AV_CODEC_ID_NONE}, {"dir.png/file", AV_CODEC_ID_NONE},
        {"x.jpgx", AV_CODEC_ID_NONE},
    };
    for (const auto& [name, codec] : cases)
        EXPECT_EQ(IsImageFileName(name), codec) << name;
}

TEST(UnicodeProtocolTest, RegistrationIsNotAvailable) {
    EXPECT_FALSE(RegisterUnicodeProtocol());
    EXPECT_FALSE(NeedsUnicodeProtocol("bild ä %03d.png"));
}

// Only a colon ahead of the first slash can end a protocol name: "a:b/c.mp4" gets the prefix,
// "dir/a:b.mp4" doesn't. A drive letter looks like a protocol too, and a name that already starts
// with "file:" doesn't get a second prefix.
TEST(UnicodeProtocolTest, NamesTakenForAProtocolGetTheFilePrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"/video/my film ä.mp4", "/video/my film ä.mp4"},
        {"clip: part 1.mkv", "file:clip: part 1.mkv"},
        {"a:b/c.mp4", "file:a:b/c.mp4"},
        {"dir/a:b.mp4", "dir/a:b.mp4"},
        {"C:\\video.avi", "file:C:\\video.avi"},
        {"file:x.mp4", "file:x.mp4"},
        {"file:/v/x.mp4", "file:/v/x.mp4"},
        {"file:a:b.mp4", "file:a:b.mp4"},
        {"http://host/x.mp4", "http://host/x.mp4"},
        {"pipe:1", "pipe:1"},
        {"udp://239.0.0.1:1234", "udp://239.0.0.1:1234"},
        {"bild ä %03d.png", "bild ä %03d.png"},
    };
    for (const auto& [name, ffmpeg] : cases)
        EXPECT_EQ(UnicodeToFFmpegFileName(name), ffmpeg) << name;
}

TEST(UnicodeProtocolTest, ProtocolsOfTheLoadedLibraryPassUnchanged) {
    ASSERT_TRUE(FFLoader().LoadLib(TLibIndex::avutil)) << FFLoader().LastError();
    ASSERT_TRUE(FFLoader().LoadLibs(
        {TLibIndex::avutil, TLibIndex::swresample, TLibIndex::avcodec, TLibIndex::avformat}))
        << FFLoader().LastError();
    EXPECT_EQ(UnicodeToFFmpegFileName("https://host/x.mp4"), "https://host/x.mp4");
    EXPECT_EQ(UnicodeToFFmpegFileName("nosuchproto:x.mp4"), "file:nosuchproto:x.mp4");
    FFLoader().UnloadLibs(AllLibraries);
    // With the libraries gone "https" is no longer recognised and is treated like a file name,
    // though it passed unchanged a moment ago.
    EXPECT_EQ(UnicodeToFFmpegFileName("https://host/x.mp4"), "file:https://host/x.mp4");
}

TEST(UnicodeProtocolTest, NamesComeBackByteIdentical) {
    // The last name isn't valid UTF-8, so the conversion has to pass bytes through without
    // checking or replacing them. Names that start with "file:" are not in this table, since they
    // lose that prefix on the way back.
    const char* names[] = {
        "/video/my film ä.mp4", "clip: part 1.mkv", "a:b/c.mp4",        "C:\\Vidéos\\日本.avi",  "a:b:c.mp4",
        "bild ü %03d.png",      "pipe:1",           "/a b/c:d/e f.mov", "\xff\xfe raw bytes.ts",
    };
    for (const char* name : names)
        EXPECT_EQ(FFmpegToUnicodeFileName(UnicodeToFFmpegFileName(name)), name);
}

// "file:" is the file protocol, as for the ffmpeg tool: it names the file after it.
TEST(UnicodeProtocolTest, FileProtocolNamesTheFileAfterIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:x.mp4", "x.mp4"},
        {"file:/abs/x.mp4", "/abs/x.mp4"},
        {"file:clip: part 1.mkv", "clip: part 1.mkv"},
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ(FFmpegToUnicodeFileName(UnicodeToFFmpegFileName(name)), file) << name;
}

// The prefix is removed only as the full "unicode:utf8:" with a name behind it. Alone, or with
// another word after "unicode:", the text comes back unchanged.
TEST(UnicodeProtocolTest, UnicodePrefixIsStillRecognised) {
    EXPECT_EQ(FFmpegToUnicodeFileName("unicode:utf8:/bilder/ä%03d.png"), "/bilder/ä%03d.png");
    EXPECT_EQ(FFmpegToUnicodeFileName("unicode:utf8:"), "unicode:utf8:");
    EXPECT_EQ(FFmpegToUnicodeFileName("unicode:x.png"), "unicode:x.png");
}

TEST(UnicodeProtocolTest, ThreadsGetTheirOwnResults) {
    constexpr int ThreadCount = 16;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, which needs no lock in a vector of int, and the
    // counts are read after all threads have been joined.
    std::vector<int> wrong(ThreadCount, 0);
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([t, &wrong] {
            // The thread's number makes each name different, so a result buffer shared between
            // threads would show up as another thread's name.
            const std::string name = "clip " + std::to_string(t) + ": ä.mp4";
            const std::string expected = "file:" + name;
            for (int i = 0; i < 2000; ++i) {
                const std::string converted = UnicodeToFFmpegFileName(name);
                if (converted != expected || FFmpegToUnicodeFileName(converted) != name) ++wrong[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < ThreadCount; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace
} // namespace rvn
