/*
 * Pins down exact results of the engine's helper routines: text and time formatting, path and name
 * building, target sizes, temporary files, settings, handing a command line to a running instance,
 * bitmap effects and power actions. Most tests walk a table of inputs and expected values and
 * stream the input or a label, so that a failure names its row. File tests work in a folder from
 * MakeTempDir and remove it at their end. The bitmap tests build one-row pictures with RowBitmap,
 * change them in place and read them back with Row24. The hand-over test runs a second process,
 * whose start has to come before the listener's.
 */
#include "engine/CommLib.h"

#include "platform/Exception.h"

#include "support/ChildProcess.h"
#include "support/FakePowerBackend.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace rvn {
namespace {

namespace fs = std::filesystem;

struct TSizeCase {
    int64_t Size;
    const char* Text;
};

TEST(FormatByteSize, UnitAndDigitsFollowTheSize) {
    // The unit is chosen before rounding, which is why 1048575 reads "1024 Kb" and one byte more
    // reads "1.00 Mb". The decimals shrink as the number grows: Kb has one below 2048 bytes and
    // then none, with " 2" padded to two places, while Mb goes from two to one at 10 Mb and to
    // none at 100 Mb. Negative sizes stay in Kb with one decimal however large they are: -5000000
    // / 1024 gives -4882.8.
    const TSizeCase cases[] = {
        {0, "0.0 Kb"},           {1536, "1.5 Kb"},        {2047, "2.0 Kb"},         {2048, " 2 Kb"},
        {102399, "100 Kb"},      {102400, "100 Kb"},      {1048575, "1024 Kb"},     {1048576, "1.00 Mb"},
        {3145728, "3.00 Mb"},    {10485759, "10.00 Mb"},  {10485760, "10.0 Mb"},    {104857599, "100.0 Mb"},
        {104857600, "100 Mb"},   {1073741823, "1024 Mb"}, {1073741824, "1.00 Gb"},  {3221225472, "3.00 Gb"},
        {5368709120, "5.00 Gb"}, {-512, "-0.5 Kb"},       {-5000000, "-4882.8 Kb"},
    };
    for (const TSizeCase& c : cases)
        EXPECT_EQ(FormatByteSize(c.Size), c.Text) << c.Size;
}

TEST(FormatTime, HoursMinutesSecondsAndMilliseconds) {
    // 3725 is 1 * 3600 + 2 * 60 + 5. Hours do not wrap at a day and may take three digits, as
    // 360000 seconds are 100 hours. A negative time is formatted by its magnitude with one sign in
    // front, not a sign on each part.
    const std::pair<int64_t, const char*> seconds[] = {
        {0, "00:00:00"},     {59, "00:00:59"},      {3725, "01:02:05"},
        {86399, "23:59:59"}, {360000, "100:00:00"}, {-3725, "-01:02:05"},
    };
    for (const auto& [value, text] : seconds)
        EXPECT_EQ(FormatSecondsHMS(value), text) << value;
    EXPECT_EQ(FormatMsecHMSZ(3725042), "01:02:05.042");
    EXPECT_EQ(FormatMsecHMSZ(999), "00:00:00.999");
    EXPECT_EQ(FormatMsecHMSZ(-1500), "-00:00:01.500");
}

TEST(UrlDecode, DecodesAndCopiesWhatIsMalformed) {
    // A valid escape takes two hex digits of either case and yields one byte, so "%c3%BC" becomes
    // the two UTF-8 bytes of one letter. "%%" is consumed as a pair and gives one percent sign,
    // which leaves the 41 of "%%41" as plain text instead of an "A". An escape that is cut short
    // or has a digit that is not hex is copied unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b+c%%", "a b c%"}, {"%41%42", "AB"}, {"%c3%BC", "\xc3\xbc"},
        {"100%", "100%"},        {"%4", "%4"},     {"%", "%"},
        {"%zz", "%zz"},          {"%4g%", "%4g%"}, {"%%41", "%41"},
        {"x%2", "x%2"},          {"", ""},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(UrlDecode(text), decoded) << text;
}

TEST(TextRoutines, IntegersAndBlanks) {
    // Blanks around the number and a single sign are accepted. Otherwise the whole text must be a
    // number that fits an int: "12a" gives 0, not 12, and 99999999999 gives 0 instead of a wrapped
    // or clamped value.
    const std::pair<const char*, int> numbers[] = {
        {"12", 12}, {" -7 ", -7}, {"+5", 5},          {"x", 0},   {"", 0},
        {"1.5", 0}, {"12a", 0},   {"99999999999", 0}, {"+-5", 0},
    };
    for (const auto& [text, value] : numbers)
        EXPECT_EQ(StrToIntSafe(text), value) << text;
    EXPECT_EQ(RemoveSpaces("  a b  c "), "abc");
    // The blanks at the two ends go as well, not just the given character.
    EXPECT_EQ(RemoveChar(" -a-b- ", '-'), "ab");
}

TEST(PathRoutines, ASlashEndsEveryFolderButAnEmptyOne) {
    // An empty folder stays empty, because a slash added to it would turn a relative name into one
    // under the root. A backslash is an ordinary character here, so "a\" still gets its slash.
    const std::pair<const char*, const char*> paths[] = {
        {"", ""}, {"/", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a/b", "a/b/"}, {"a\\", "a\\/"},
    };
    for (const auto& [path, withSlash] : paths) {
        EXPECT_EQ(AddTrailingSlash(path), withSlash) << path;
        EXPECT_EQ(AddTrailingBackslash(path), withSlash) << path;
    }
}

TEST(PathRoutines, FoldersNamesAndExtensions) {
    EXPECT_EQ(AddTrailingBackslash(""), "");
    EXPECT_EQ(AddTrailingBackslash("/a"), "/a/");
    EXPECT_EQ(AddTrailingBackslash("/a/"), "/a/");
    EXPECT_EQ(IncludeDirBackslash("/"), "/");
    EXPECT_EQ(ExtractFileBaseName("/v/clip.avi"), "clip");
    // A dot in a folder's name does not start an extension; the search must stop at the last
    // slash, or "/v.d/clip" would be cut to "/v".
    EXPECT_EQ(ExtractFileBaseName("/v.d/clip"), "clip");
    EXPECT_EQ(ExtractFileBaseName("clip.tar.gz"), "clip.tar");
    EXPECT_EQ(StripFileExt("/v.d/clip"), "/v.d/clip");
    EXPECT_EQ(StripFileExt("/v/clip.avi"), "/v/clip");
    // A missing file gives an empty name, while an existing one gives its path, as the
    // GetFileSizeSafe test shows.
    EXPECT_EQ(GetTrueFileName("/definitely/missing/file.avi"), "");
    EXPECT_EQ(GetShortPathNoSpaces("/v/my clip.avi"), "/v/my clip.avi");
}

// One row of the naming table. FileIndex counts from 0 and is added to the first number of the
// naming options; Ext carries its own dot, and an empty one adds nothing.
struct TNamingCase {
    const char* Label;
    TBatchProcOptions Naming;
    int FileIndex;
    const char* Source;
    const char* Ext;
    const char* Result;
};

// Leaves the digit count at its default, which the expected names show to be four: 7 becomes 0007.
TBatchProcOptions NumberPrefix(int first, bool zeros, bool keepName = true) {
    TBatchProcOptions naming;
    naming.BatchFNPrefType = TAffixKind::Number;
    naming.BatchFNPrefInitN = first;
    naming.BatchFNLeadZeroes = zeros;
    naming.BatchFNContOrig = keepName;
    return naming;
}

TBatchProcOptions Suffix(TAffixKind kind, const char* text = "", int first = 1, int digits = 4) {
    TBatchProcOptions naming;
    // The default prefix is text, seen as "rvn_" in the table below, so it must be switched off
    // for the suffix to stand alone.
    naming.BatchFNPrefType = TAffixKind::None;
    naming.BatchFNSufType = kind;
    naming.BatchFNSuffix = text;
    naming.BatchFNSufInitN = first;
    naming.BatchFNLeadZeroes = true;
    naming.BatchFNLeadZeroesN = digits;
    return naming;
}

TBatchProcOptions Destination(const char* folder) {
    TBatchProcOptions naming;
    naming.BatchDestFolder = folder;
    return naming;
}

TEST(MakeBatchFileName, BuildsTheResultName) {
    // The number is the first number plus the file's index, so 7 with index 3 gives 0010, and a
    // suffix starting at 1 with index 2 and three digits gives 003. Padding sets a minimum width
    // and never cuts: 12345 keeps its five digits. Without a destination folder the result lies
    // beside its source, and a bare name such as "filename" stays bare.
    const TNamingCase cases[] = {
        {"defaults", {}, 0, "/v/clip.avi", ".mp4", "/v/rvn_clip.mp4"},
        {"number prefix with zeros", NumberPrefix(7, true), 0, "/v/clip.avi", ".mp4", "/v/0007clip.mp4"},
        {"number prefix without zeros", NumberPrefix(7, false), 0, "/v/clip.avi", ".mp4", "/v/7clip.mp4"},
        {"number advances with the file", NumberPrefix(7, true), 3, "/v/clip.avi", ".mp4", "/v/0010clip.mp4"},
        {"name off, first file", NumberPrefix(1, true, false), 0, "/v/a.avi", ".mp4", "/v/0001.mp4"},
        {"name off, second file", NumberPrefix(1, true, false), 1, "/v/b.avi", ".mp4", "/v/0002.mp4"},
        {"number longer than the padding", NumberPrefix(12345, true), 0, "/v/c.avi", ".mp4", "/v/12345c.mp4"},
        {"text suffix", Suffix(TAffixKind::Text, "_small"), 0, "/v/clip.avi", ".mp4", "/v/clip_small.mp4"},
        {"number suffix", Suffix(TAffixKind::Number, "", 1, 3), 2, "/v/clip.avi", ".mp4", "/v/clip003.mp4"},
        {"no prefix, no suffix", Suffix(TAffixKind::None), 0, "/v/clip.avi", ".mkv", "/v/clip.mkv"},
        {"destination without /", Destination("/out"), 0, "/v/clip.avi", ".mp4", "/out/rvn_clip.mp4"},
        {"destination with /", Destination("/out/"), 0, "/v/clip.avi", ".mp4", "/out/rvn_clip.mp4"},
        {"example name", {}, 0, "filename", "", "rvn_filename"},
        {"dots in names", {}, 0, "/v.d/a.b.avi", ".mp4", "/v.d/rvn_a.b.mp4"},
    };
    for (const TNamingCase& c : cases)
        EXPECT_EQ(MakeBatchFileName(c.Source, c.Ext, c.Naming, c.FileIndex), c.Result) << c.Label;
}

TEST(MakeBatchFileName, NumberedNamesWithoutSourceNameNeverCollide) {
    // With the source's name left out, the number alone tells the results apart. All calls use the
    // same source, so the set reaches 100 names only if the index changes the name each time.
    const TBatchProcOptions naming = NumberPrefix(1, true, false);
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i)
        names.insert(MakeBatchFileName("/v/same.avi", ".mp4", naming, i));
    EXPECT_EQ(names.size(), 100u);
}

TEST(ComputeTargetSize, FitsTheBoxKeepingTheAspect) {
    struct TCase {
        TResizeParams Resize;
        int SrcWidth, SrcHeight, Width, Height;
    };
    // The smaller of the two ratios decides. For 1920x1080 these are 640 / 1920 = 0.333 and 480 /
    // 1080 = 0.444, giving 640x360; for 720x576 the height's 0.833 is the smaller, giving 600x480.
    const TResizeParams box{true, 640, 480};
    // Just the width is given, as half of the source's; the height has to follow by the aspect,
    // from 720 to 360.
    TResizeParams half;
    half.Width = 50;
    half.WidthUnit = TSizeUnit::Percent;
    TResizeParams scaled;
    scaled.Height = 1;
    scaled.HeightUnit = TSizeUnit::Scale;
    // The expected 180 is 720 * 250 / 1000, so this value counts thousandths. The width follows by
    // the aspect, from 1280 to 320.
    scaled.ScaleY = 250;
    // A source with a zero side has no aspect to keep, so its size comes back unchanged, without a
    // division by zero.
    const TCase cases[] = {
        {box, 1920, 1080, 640, 360},
        {box, 720, 576, 600, 480},
        {box, 0, 0, 0, 0},
        {box, 640, 0, 640, 0},
        {box, 0, 360, 0, 360},
        {half, 1280, 720, 640, 360},
        {scaled, 1280, 720, 320, 180},
        {TResizeParams{}, 1280, 720, 1280, 720},
    };
    for (const TCase& c : cases) {
        // Starting from -1 shows that the routine writes both results even where the expected size
        // is 0.
        int width = -1, height = -1;
        ComputeTargetSize(width, height, c.Resize, c.SrcWidth, c.SrcHeight);
        EXPECT_EQ(width, c.Width) << c.SrcWidth << "x" << c.SrcHeight;
        EXPECT_EQ(height, c.Height) << c.SrcWidth << "x" << c.SrcHeight;
    }
}

TEST(TempFiles, EveryCallCreatesAFileOfItsOwn) {
    constexpr int Threads = 4, Each = 250;
    // Sized before the threads start, so the outer vector never moves while they run. Each thread
    // appends to its own inner list, which makes a lock unnecessary.
    std::vector<std::vector<std::string>> made(Threads);
    std::vector<std::thread> makers;
    for (int t = 0; t < Threads; ++t)
        makers.emplace_back([&made, t] {
            for (int i = 0; i < Each; ++i)
                made[t].push_back(MakeTempFileName(".png"));
        });
    for (std::thread& maker : makers)
        maker.join();

    std::set<std::string> names;
    for (const auto& list : made)
        for (const std::string& name : list) {
            // The set drops duplicates, so its final size falls short of 1000 if two calls, in the
            // same thread or in different ones, returned the same name.
            names.insert(name);
            // The file must already exist when the name is returned; that is what keeps another
            // caller from taking the same name.
            EXPECT_TRUE(fs::is_regular_file(name)) << name;
            EXPECT_TRUE(name.starts_with(GetTempDir() + "TLN") && name.ends_with(".png")) << name;
        }
    EXPECT_EQ(names.size(), size_t{Threads * Each});
    for (const std::string& name : names)
        fs::remove(name);
    const std::string other = GetOsTempFileName();
    EXPECT_TRUE(other.ends_with(".tmp"));
    fs::remove(other);
}

TEST(TempFiles, NoWritableTemporaryFolderIsAnError) {
    const test::TEnvScope temp("TMPDIR", "/proc"); // a folder in which not even root can create a file
    EXPECT_THROW(MakeTempFileName(".png"), Exception);
}

TEST(GetFileSizeSafe, ThreeGigabytesAndMissingFiles) {
    const std::string dir = test::MakeTempDir();
    const std::string sparse = dir + "/big.bin";
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file without writing gives it 3 * 1024^3 bytes that need hardly any disk
    // space. The size lies above 2^31 - 1, so a signed 32-bit size anywhere on the way would show
    // up as a wrong number.
    ASSERT_EQ(::ftruncate(fd, 3221225472), 0);
    ::close(fd);
    EXPECT_EQ(GetFileSizeSafe(sparse), 3221225472);
    EXPECT_EQ(FormatByteSize(GetFileSizeSafe(sparse)), "3.00 Gb");
    EXPECT_EQ(GetTrueFileName(sparse), sparse);
    EXPECT_EQ(GetFileSizeSafe(dir + "/missing.bin"), 0);
    EXPECT_EQ(GetFileSizeSafe(dir), 0) << "a folder has no file size";
    fs::remove_all(dir);
}

// A file that took the result's name since the run began keeps it; only the
// file that was there before is replaced.
TEST(RenameToFreeName, ReplacesOnlyTheFileThatWasThereBefore) {
    const std::string dir = test::MakeTempDir();
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    auto read = [&](const std::string& name) {
        std::ifstream in(dir + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // No file of that name.
    EXPECT_EQ(RenameToFreeName(write(".t1", "first"), dir + "/r.mp4", std::nullopt), dir + "/r.mp4");
    // Another writer's file there now, and its " (2)".
    EXPECT_EQ(RenameToFreeName(write(".t2", "second"), dir + "/r.mp4", std::nullopt), dir + "/r (2).mp4");
    // Both the plain name and " (2)" are taken by now, so the search goes on to the next number.
    EXPECT_EQ(RenameToFreeName(write(".t3", "third"), dir + "/r.mp4", std::nullopt), dir + "/r (3).mp4");
    EXPECT_EQ(read("r.mp4"), "first");
    EXPECT_EQ(read("r (2).mp4"), "second");
    // The file that was there before is replaced; one that came since is not.
    const std::optional<TFileIdentity> before = FileIdentityOf(dir + "/r.mp4");
    // The identity is passed on below, where an empty one would mean that no file was there before
    // and nothing may be replaced.
    ASSERT_TRUE(before);
    EXPECT_EQ(RenameToFreeName(write(".t4", "fourth"), dir + "/r.mp4", before), dir + "/r.mp4");
    EXPECT_EQ(read("r.mp4"), "fourth");
    // The name is the same but the file is not: the rename of "fourth" put a different file there,
    // so the old identity no longer matches. With (2) and (3) taken, the result becomes (4).
    EXPECT_EQ(RenameToFreeName(write(".t5", "fifth"), dir + "/r.mp4", before), dir + "/r (4).mp4");
    EXPECT_EQ(read("r.mp4"), "fourth");
    // The temporary name is gone after the rename, and a missing file has no identity.
    EXPECT_FALSE(FileIdentityOf(dir + "/.t5"));
    EXPECT_THROW(RenameToFreeName(dir + "/missing", dir + "/x.mp4", std::nullopt), Exception);
    std::filesystem::remove_all(dir);
}

TEST(SettingsRoutines, NameValueList) {
    TStringList list = {"VideoCodec=2", "fastStart=-1"};
    WriteIntSetting(nullptr, &list, "VideoBitrate", 400);
    WriteBoolSetting(nullptr, &list, "Deinterlace", false);
    WriteStrSetting(nullptr, &list, "videocodec", "7");
    WriteStrSetting(nullptr, &list, "WatermarkImage", "");
    // Names are matched without regard to case. Writing "videocodec" replaces the old line in its
    // place and brings its own spelling, new names go to the end, and an empty value for a name
    // not in the list adds no line.
    EXPECT_EQ(list, (TStringList{"videocodec=7", "fastStart=-1", "VideoBitrate=400", "Deinterlace=0"}));
    EXPECT_EQ(ReadIntSetting(nullptr, &list, "VIDEOCODEC", 1), 7);
    // The stored -1 counts as true, although WriteBoolSetting itself writes false as 0.
    EXPECT_TRUE(ReadBoolSetting(nullptr, &list, "FastStart", false));
    EXPECT_FALSE(ReadBoolSetting(nullptr, &list, "Deinterlace", true));
    EXPECT_EQ(ReadIntSetting(nullptr, &list, "Volume", 256), 256);
    WriteStrSetting(nullptr, &list, "fastStart", "");
    EXPECT_FALSE(ReadBoolSetting(nullptr, &list, "FastStart", false)) << "an empty value removes the line";
    list.push_back("Brightness=");
    list.push_back("Contrast=abc");
    // An empty value and one that is not a number both fall back to the caller's default, just as
    // a missing name does.
    EXPECT_EQ(ReadIntSetting(nullptr, &list, "Brightness", 5), 5);
    EXPECT_EQ(ReadIntSetting(nullptr, &list, "Contrast", 6), 6);
    EXPECT_EQ(ReadStrSetting(nullptr, &list, "Missing", "def"), "def");
}

TEST(SettingsRoutines, StoreKeyWhenNoListIsGiven) {
    const std::string dir = test::MakeTempDir();
    const std::string file = dir + "/settings.ini";
    {
        // The store lives in a block of its own so that it is destroyed before the file is opened
        // again; the values read below must then come from the file and not from memory.
        TSettingsStore store("Software\\Tolvane\\RVN\\", file);
        WriteBoolSetting(&store, nullptr, "SaveWindowPos", true);
        WriteIntSetting(&store, nullptr, "ComprDelay", 15);
        WriteStrSetting(&store, nullptr, "OpenDir", "/home/ü/v");
    }
    TSettingsStore store("Software\\Tolvane\\RVN\\", file);
    EXPECT_TRUE(ReadBoolSetting(&store, nullptr, "SaveWindowPos", false));
    EXPECT_EQ(ReadIntSetting(&store, nullptr, "ComprDelay", 0), 15);
    EXPECT_EQ(ReadStrSetting(&store, nullptr, "OpenDir", ""), "/home/ü/v");
    EXPECT_EQ(ReadStrSetting(&store, nullptr, "SaveDir", "/d"), "/d");
    EXPECT_EQ(store.ReadInteger("", "ComprDelay", 0), 15) << "values lie directly in the key";
    // With neither a store nor a list, reading gives the default.
    EXPECT_EQ(ReadIntSetting(nullptr, nullptr, "ComprDelay", 3), 3);
    fs::remove_all(dir);
}

TEST(AbsoluteFileName, ResolvesAgainstTheGivenFolderThroughRealFolders) {
    // The temporary folder may itself be reached through a link; without its real path the
    // expected names would not match the resolved ones.
    const std::string dir = fs::canonical(test::MakeTempDir()).string();
    fs::create_directories(dir + "/real/deep");
    fs::create_directory_symlink(dir + "/real/deep", dir + "/link");
    // The files need not exist. A missing "sub" followed by ".." simply cancels out, but "link/.."
    // must follow the link first: it leads to real/deep, whose parent is real, and not back to the
    // folder that holds the link.
    const std::pair<std::string, std::string> cases[] = {
        {"clip.avi", dir + "/clip.avi"},
        {"sub/../My Clip.avi", dir + "/My Clip.avi"},
        {"link/../x.avi", dir + "/real/x.avi"},
        {"/elsewhere/y.avi", "/elsewhere/y.avi"},
    };
    for (const auto& [name, absolute] : cases)
        EXPECT_EQ(AbsoluteFileName(name, dir), absolute) << name;
    fs::remove_all(dir);
}

TEST(SendCmdLineToRunningInstance, HandsAbsolutePathsFromTheSendersFolder) {
    const std::string dir = fs::canonical(test::MakeTempDir()).string();
    const std::string other = dir + "/other folder";
    fs::create_directory(other);
    // ".." after a link leads to the parent of the link's target.
    fs::create_directories(dir + "/real/deep");
    fs::create_directory_symlink(dir + "/real/deep", other + "/link");
    const std::string socketPath = dir + "/ravelin.sock";

    // The sender is forked first, while this process has no threads, and waits for the listener.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // The child blocks on the pipe until the parent has a listener, then changes its own working
    // folder, which leaves the parent's alone. It exits with 2 if this preparation failed, 1 if
    // sending failed and 0 on success, so the exit code tells the cases apart.
    const pid_t sender = test::ForkChild([&] {
        char byte;
        if (::read(go[0], &byte, 1) != 1 || ::chdir(other.c_str()) != 0) return 2;
        return SendCmdLineToRunningInstance({"my clip.avi", "sub/../Ünïcødé 名前.mp4", "link/../x.avi",
                                             "http://host/a.avi", "https://host/b.avi"},
                                            socketPath, std::chrono::seconds(10)) // not a timing test
                   ? 0
                   : 1;
    });
    // These are declared before the listener because its callback refers to them, and so they
    // outlive it. The callback may run on another thread, hence the lock; the listener is
    // destroyed at the end of the block, before the words are read without it.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> received;
    {
        TInstanceListener listener(
            [&](std::vector<std::string> words) {
                std::lock_guard guard(lock);
                received = std::move(words);
                arrived.notify_all();
            },
            socketPath);
        ASSERT_TRUE(listener.Listening()) << listener.LastError();
        // Releases the child, which must not happen before the listener is known to be up.
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        EXPECT_EQ(test::WaitChild(sender), 0) << "the sender saw the acknowledgement";
    }
    // Relative names are resolved against the sender's folder, not the receiver's, which is why
    // the sender has to do it. Web addresses pass through unchanged, and the order of the words is
    // kept.
    EXPECT_EQ(received,
              (std::vector<std::string>{other + "/my clip.avi", other + "/Ünïcødé 名前.mp4",
                                        dir + "/real/x.avi", "http://host/a.avi", "https://host/b.avi"}));
    ::close(go[0]);
    ::close(go[1]);
    fs::remove_all(dir);
}

TEST(SendCmdLineToRunningInstance, FalseWithoutArgumentsOrReceiver) {
    const std::string dir = test::MakeTempDir();
    const std::string socketPath = dir + "/ravelin.sock";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendCmdLineToRunningInstance({"a.avi"}, socketPath));
    // Nothing listens, so nothing is waited for; half a second is a wide margin.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    bool called = false;
    // This time a receiver exists, so the false result can come only from the empty argument list.
    TInstanceListener listener([&](std::vector<std::string>) { called = true; }, socketPath);
    EXPECT_FALSE(SendCmdLineToRunningInstance({}, socketPath));
    EXPECT_FALSE(called) << "nothing is sent without arguments";
    fs::remove_all(dir);
}

TEST(AnsiToWide, CodePagesBecomeUtf8) {
    // The literal is split because a hex escape takes every hex digit that follows: "\xb9cy" would
    // read the "c" as part of the number.
    EXPECT_EQ(AnsiToWide("Bie\xbf\xb9"
                         "cy folder",
                         "CP1250"),
              "Bieżący folder");
    EXPECT_EQ(AnsiToWide("D\xe9j\xe0", "ISO-8859-1"), "Déjà");
    // Each byte the code page does not define becomes one U+FFFD and the text around it survives.
    // The result grows, as that character takes three bytes in UTF-8.
    EXPECT_EQ(AnsiToWide("a\xff"
                         "b\x80",
                         "ASCII"),
              "a\uFFFD"
              "b\uFFFD")
        << "unmapped bytes";
    // Text already declared as UTF-8 is not checked or repaired. Replacing the invalid bytes would
    // yield a name that no longer opens the file.
    EXPECT_EQ(AnsiToWide("/v/\xff\xfe.avi", "UTF-8"), "/v/\xff\xfe.avi") << "a file name keeps its bytes";
    EXPECT_EQ(AnsiToWide(std::string(5000, 'x'), "CP1252"), std::string(5000, 'x'));
    EXPECT_THROW(AnsiToWide("a", "no such page"), Exception);
}

// A bitmap of one row with the given pixels, each 0x00RRGGBB, at the given depth.
TBitmap RowBitmap(int bitsPerPixel, const std::vector<uint32_t>& pixels) {
    TBitmap bitmap;
    bitmap.SetSize(static_cast<int>(pixels.size()), 1, bitsPerPixel);
    for (size_t x = 0; x < pixels.size(); ++x) {
        const uint32_t rgb = pixels[x];
        const unsigned r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
        // A 15-bit pixel occupies two bytes, but 15 / 8 is 1 in integer division, so it needs its
        // own case.
        uint8_t* pixel = bitmap.Row(0) + x * (bitsPerPixel == 15 ? 2 : bitsPerPixel / 8);
        switch (bitsPerPixel) {
        case 8:
            // Each pixel gets its own palette entry, even for a repeated colour, so its index
            // equals its column. An index is one byte, which limits such a row to 256 pixels.
            bitmap.Palette.push_back(rgb);
            pixel[0] = static_cast<uint8_t>(x);
            break;
        case 15:
        case 16: {
            // 15 bits hold five per colour, 16 bits give green a sixth. Full red is 31 << 10 =
            // 0x7c00 in the first layout and 31 << 11 = 0xf800 in the second; the low byte is
            // stored first.
            const unsigned word = bitsPerPixel == 15 ? (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
                                                     : (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
            pixel[0] = static_cast<uint8_t>(word);
            pixel[1] = static_cast<uint8_t>(word >> 8);
            break;
        }
        default:
            pixel[0] = static_cast<uint8_t>(b);
            pixel[1] = static_cast<uint8_t>(g);
            pixel[2] = static_cast<uint8_t>(r);
        }
    }
    return bitmap;
}

// The B, G, R bytes of each pixel of a 24-bit bitmap's first row.
std::vector<std::array<int, 3>> Row24(const TBitmap& bitmap) {
    // The effects turn every accepted depth into 24 bits, so this also checks the conversion
    // before the bytes are read three at a time.
    EXPECT_EQ(bitmap.BitsPerPixel, 24);
    EXPECT_EQ(bitmap.Stride, TBitmap::RowBytes(bitmap.Width, 24));
    std::vector<std::array<int, 3>> pixels;
    for (int x = 0; x < bitmap.Width; ++x) {
        const uint8_t* p = bitmap.Row(0) + 3 * x;
        pixels.push_back({p[0], p[1], p[2]});
    }
    return pixels;
}

std::array<int, 3> Grey(int value) {
    return {value, value, value};
}

TEST(MakeGrayedBitmap, DisabledLookOfEveryDepth) {
    const uint32_t Black = 0x000000, White = 0xffffff, Red = 0xff0000, Green = 0x00ff00;
    // The grey is the plain mean of the three colours plus the level, capped at 240, then moved
    // towards white by the percentage. Red has mean 85: 85 + 10 = 95, and 95 + 160 * 40 / 100 =
    // 159; green gives the same because no colour weighs more. White is capped to 240 and becomes
    // 240 + 6 = 246. At 15 and 16 bits the five-bit 31 must widen to 255, as 248 would end at 157.
    const std::vector<std::array<int, 3>> expected = {Grey(108), Grey(246), Grey(159), Grey(159)};
    for (int bits : {24, 32, 16, 15, 8}) {
        TBitmap bitmap = RowBitmap(bits, {Black, White, Red, Green});
        MakeGrayedBitmap(bitmap, 10, 40);
        EXPECT_EQ(Row24(bitmap), expected) << bits << " bits";
        EXPECT_TRUE(bitmap.Palette.empty()) << bits << " bits";
    }
}

TEST(MakeGrayedBitmap, LevelsAndRowPadding) {
    struct TCase {
        int GrayLevel, DimPercent, Mean, Result;
    };
    // Both ends are limited: 250 is cut to 240 even with level 0, 10 - 20 stops at 0, and 150
    // percent gives the same white as 100.
    const TCase cases[] = {
        {0, 0, 90, 90},     {0, 0, 250, 240}, {0, 100, 0, 255}, {30, 0, 100, 130},
        {10, 40, 230, 246}, {-20, 0, 10, 0},  {0, 150, 0, 255},
    };
    for (const TCase& c : cases) {
        TBitmap bitmap = RowBitmap(
            24, {uint32_t(c.Mean) * 0x010101u, uint32_t(c.Mean) * 0x010101u, uint32_t(c.Mean) * 0x010101u});
        // Three pixels fill 9 bytes and rows are padded to a multiple of four, here 12, so the
        // last three bytes belong to no pixel.
        std::fill(bitmap.Pixels.begin() + 9, bitmap.Pixels.end(), uint8_t{0x5a}); // the row's padding
        MakeGrayedBitmap(bitmap, c.GrayLevel, c.DimPercent);
        EXPECT_EQ(Row24(bitmap), (std::vector{Grey(c.Result), Grey(c.Result), Grey(c.Result)}))
            << c.GrayLevel << " " << c.DimPercent << " " << c.Mean;
        EXPECT_EQ(bitmap.Pixels.size(), 12u);
        EXPECT_TRUE(std::all_of(bitmap.Pixels.begin() + 9, bitmap.Pixels.end(), [](uint8_t b) {
            return b == 0x5a;
        })) << "padding untouched";
    }
}

TEST(BrightenBitmap, LightensAndDarkensEveryColour) {
    struct TCase {
        int Percent;
        std::array<int, 3> Result; // of the pixel B 200, G 100, R 0
    };
    // A positive percentage moves each colour that far towards 255 and drops the fraction: 200 +
    // 55 * 50 / 100 = 227.5 becomes 227. A negative one scales towards 0: 200 * 70 / 100 = 140.
    // Beyond 100 either way the result stays at white or black.
    const TCase cases[] = {
        {0, {200, 100, 0}}, {-30, {140, 70, 0}},    {50, {227, 177, 127}}, {100, {255, 255, 255}},
        {-100, {0, 0, 0}},  {250, {255, 255, 255}}, {-250, {0, 0, 0}},
    };
    for (const TCase& c : cases) {
        TBitmap bitmap = RowBitmap(24, {0x0064c8, 0x0064c8});
        bitmap.Pixels.back() = 0x5a; // padding
        BrightenBitmap(bitmap, c.Percent);
        EXPECT_EQ(Row24(bitmap), (std::vector{c.Result, c.Result})) << c.Percent;
        EXPECT_EQ(bitmap.Pixels.back(), 0x5a) << "padding untouched";
    }
    TBitmap wide = RowBitmap(32, {0x0064c8});
    BrightenBitmap(wide, -30);
    EXPECT_EQ(Row24(wide), (std::vector<std::array<int, 3>>{{140, 70, 0}}));
}

TEST(BitmapEffects, UnknownDepthIsAnError) {
    TBitmap bitmap;
    bitmap.SetSize(2, 2, 1);
    EXPECT_THROW(MakeGrayedBitmap(bitmap, 10, 40), Exception);
    EXPECT_THROW(BrightenBitmap(bitmap, 10), Exception);
    // A bitmap without pixels is no error and still ends up at 24 bits; only the depth decides
    // whether the call throws.
    TBitmap empty;
    empty.SetSize(0, 0, 32);
    MakeGrayedBitmap(empty, 10, 40);
    EXPECT_EQ(empty.BitsPerPixel, 24);
}

TEST(DoPowerAction, ReachesTheBackendWithTheRightAction) {
    struct TCase {
        int Action;
        bool CanHibernate, CanSuspend;
        std::vector<TPowerAction> Expected;
    };
    // Action 1 prefers hibernation and falls back to suspending, while action 2 has no fallback.
    // Action 0 asks for neither ability, and numbers outside 0 to 2 do nothing.
    const TCase cases[] = {
        {0, false, false, {TPowerAction::PowerOff}},
        {1, true, true, {TPowerAction::Hibernate}},
        {1, false, true, {TPowerAction::Suspend}},
        {1, false, false, {}},
        {2, true, true, {TPowerAction::Suspend}},
        {2, true, false, {}},
        {3, true, true, {}},
        {-1, true, true, {}},
    };
    for (const TCase& c : cases) {
        // A new fake for each row keeps the recorded actions of one row out of the next.
        test::TFakePowerScope power;
        power->CanHibernate = c.CanHibernate;
        power->CanSuspend = c.CanSuspend;
        // The return value must tell whether an action reached the backend, so it is false exactly
        // where no action is expected.
        EXPECT_EQ(DoPowerAction(c.Action), !c.Expected.empty()) << c.Action;
        EXPECT_EQ(power->Actions, c.Expected) << c.Action;
        EXPECT_EQ(power->Inhibits, 0);
    }
}

} // namespace
} // namespace rvn
