#include "platform/ReadFileGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "platform/GuardedCalls.h"
#include "support/MediaClips.h"
#include "support/TestSupport.h"

namespace rvn {
namespace {

namespace guard = ReadFileGuard;
namespace fs = std::filesystem;
using test::MakeTempDir;
using test::ReadWholeFile;
using test::WriteFixture;

constexpr const char* Content = "the input's bytes";

class ReadFileGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        input_ = dir_ + "/input.mp4";
        other_ = dir_ + "/other.mp4";
        WriteFixture(input_, Content);
        WriteFixture(other_, Content);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Opens read-only and closes, as a library reading the file does.
    static void Read(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    std::string dir_, input_, other_;
    const int owner_ = 0; // the address stands for a task
};

std::string RefusalOf(const std::string& path) {
    const std::string quoted = "\"" + fs::canonical(path).string() + "\"";
    return "Refused to write " + quoted + ": it would overwrite the input " + quoted + ".";
}

// One way of writing a file, returning 0 on success and -1 with errno.
struct TWrite {
    const char* name;
    std::function<int(const std::string& path, const std::string& dir)> call;
};

int Opened(int fd) {
    if (fd < 0) return -1;
    ::close(fd);
    return 0;
}

int Fopened(FILE* file) {
    if (!file) return -1;
    std::fclose(file);
    return 0;
}

const TWrite Writes[] = {
    {"open O_WRONLY", [](auto& p, auto&) { return Opened(::open(p.c_str(), O_WRONLY)); }},
    {"open O_RDWR", [](auto& p, auto&) { return Opened(::open(p.c_str(), O_RDWR)); }},
    {"open O_RDONLY|O_TRUNC", [](auto& p, auto&) { return Opened(::open(p.c_str(), O_RDONLY | O_TRUNC)); }},
    {"open O_CREAT", [](auto& p, auto&) { return Opened(::open(p.c_str(), O_WRONLY | O_CREAT, 0644)); }},
    {"open64", [](auto& p, auto&) { return Opened(::open64(p.c_str(), O_WRONLY | O_TRUNC)); }},
    {"openat", [](auto& p, auto&) { return Opened(::openat(AT_FDCWD, p.c_str(), O_WRONLY)); }},
    {"openat64", [](auto& p, auto&) { return Opened(::openat64(AT_FDCWD, p.c_str(), O_RDWR)); }},
    {"creat", [](auto& p, auto&) { return Opened(::creat(p.c_str(), 0644)); }},
    {"creat64", [](auto& p, auto&) { return Opened(::creat64(p.c_str(), 0644)); }},
    {"fopen w", [](auto& p, auto&) { return Fopened(std::fopen(p.c_str(), "wb")); }},
    {"fopen a", [](auto& p, auto&) { return Fopened(std::fopen(p.c_str(), "a")); }},
    {"fopen r+", [](auto& p, auto&) { return Fopened(std::fopen(p.c_str(), "r+")); }},
    {"fopen64 w", [](auto& p, auto&) { return Fopened(::fopen64(p.c_str(), "w")); }},
    {"freopen w",
     [](auto& p, auto& d) {
         FILE* file = std::fopen((d + "/scratch").c_str(), "w");
         if (!file) return -1; // a thread that writes nothing cannot make the stream
         FILE* again = std::freopen(p.c_str(), "w", file);
         if (!again) return -1; // freopen closed the stream
         std::fclose(again);
         return 0;
     }},
    {"truncate", [](auto& p, auto&) { return ::truncate(p.c_str(), 0); }},
    {"truncate64", [](auto& p, auto&) { return ::truncate64(p.c_str(), 0); }},
    {"rename onto", [](auto& p, auto& d) { return std::rename((d + "/other.mp4").c_str(), p.c_str()); }},
    {"rename away", [](auto& p, auto& d) { return std::rename(p.c_str(), (d + "/moved").c_str()); }},
    {"renameat2",
     [](auto& p, auto& d) {
         return ::renameat2(AT_FDCWD, (d + "/other.mp4").c_str(), AT_FDCWD, p.c_str(), 0);
     }},
    {"unlink", [](auto& p, auto&) { return ::unlink(p.c_str()); }},
    {"unlinkat", [](auto& p, auto&) { return ::unlinkat(AT_FDCWD, p.c_str(), 0); }},
    {"remove", [](auto& p, auto&) { return std::remove(p.c_str()); }},
};

TEST_F(ReadFileGuardTest, EveryWayOfWritingAFileOfTheRunIsRefusedAndTheFileStaysWhole) {
    const guard::TRun run;
    guard::AddInput(input_);
    for (const TWrite& write : Writes) {
        SCOPED_TRACE(write.name);
        errno = 0;
        EXPECT_EQ(write.call(input_, dir_), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(ReadWholeFile(input_), Content);
        EXPECT_EQ(ReadWholeFile(other_), Content);
    }
}

TEST_F(ReadFileGuardTest, FilesOutsideTheReadSetAreWrittenAsUsual) {
    const guard::TRun run;
    guard::AddInput(input_);
    for (const TWrite& write : Writes) {
        SCOPED_TRACE(write.name);
        WriteFixture(dir_ + "/free.mp4", Content);
        WriteFixture(other_, Content);
        EXPECT_EQ(write.call(dir_ + "/free.mp4", dir_), 0) << std::strerror(errno);
    }
    Read(input_); // reading a file of the set stays allowed
    EXPECT_EQ(ReadWholeFile(input_), Content);
}

// A thread that writes nothing (a trial start of filters) is refused every
// write and the open of a FIFO, run or none, and no refusal is kept; it
// reads as usual, and other threads write as usual meanwhile.
TEST_F(ReadFileGuardTest, AThreadThatWritesNothingIsRefusedEveryWriteAndFifoButReads) {
    const std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool inRun : {false, true}) {
        SCOPED_TRACE(inRun ? "in a run" : "outside a run");
        std::optional<guard::TRun> run;
        if (inRun) run.emplace();
        {
            const guard::TThreadMark mark(&owner_);
            const guard::TWritesNothing writesNothing;
            for (const TWrite& write : Writes) {
                SCOPED_TRACE(write.name);
                errno = 0;
                EXPECT_EQ(write.call(other_, dir_), -1);
                EXPECT_EQ(errno, EACCES);
            }
            errno = 0;
            EXPECT_EQ(::open(fifo.c_str(), O_RDONLY), -1) << "would wait for a writer";
            EXPECT_EQ(errno, EACCES);
            Read(input_);
            std::thread([&] {
                EXPECT_EQ(Opened(::open((dir_ + "/free").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
            }).join();
        }
        EXPECT_EQ(ReadWholeFile(other_), Content);
        EXPECT_EQ(guard::TakeRefusal(&owner_), "");
        EXPECT_EQ(Opened(::open(other_.c_str(), O_WRONLY)), 0) << "the thread writes again";
        if (inRun) {
            EXPECT_EQ(Opened(::open(input_.c_str(), O_WRONLY)), -1) << "what it read is in the set";
        }
    }
}

TEST_F(ReadFileGuardTest, WithoutARunNothingIsRefusedAndTheSetIsEmptiedWhenTheRunEnds) {
    guard::AddInput(input_); // outside a run: not kept
    {
        const guard::TThreadMark mark(&owner_);
        Read(other_);
    }
    EXPECT_EQ(::truncate(input_.c_str(), 0), 0);
    EXPECT_EQ(::truncate(other_.c_str(), 0), 0);
    {
        const guard::TRun run;
        guard::AddInput(input_);
        EXPECT_EQ(::truncate(input_.c_str(), 0), -1);
    }
    EXPECT_EQ(::truncate(input_.c_str(), 0), 0);
}

TEST_F(ReadFileGuardTest, ReadsCountOnlyOnMarkedThreadsWhileWritesAreCheckedOnEveryThread) {
    const guard::TRun run;
    Read(other_); // this thread is not marked: the settings file, say
    {
        const guard::TThreadMark mark(&owner_);
        Read(input_);
        const guard::TThreadMark look(nullptr); // the name checks' look
        Read(other_);
    }
    EXPECT_EQ(Fopened(std::fopen(other_.c_str(), "w")), 0);
    int result = 0, error = 0;
    std::thread([&] {
        result = Fopened(std::fopen(input_.c_str(), "w"));
        error = errno;
    }).join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(ReadWholeFile(input_), Content);
}

TEST_F(ReadFileGuardTest, FilesTheRunWroteFirstStayItsOwnToRewrite) {
    const guard::TRun run;
    const guard::TThreadMark mark(&owner_);
    const std::string log = dir_ + "/pass.log";
    const std::string temp = log + ".temp";
    ASSERT_EQ(Fopened(std::fopen(temp.c_str(), "w")), 0);
    ASSERT_EQ(std::rename(temp.c_str(), log.c_str()), 0);
    Read(log); // a later pass reads its own log, then a muxer its own output
    ASSERT_EQ(Opened(::open(other_.c_str(), O_WRONLY | O_TRUNC)), 0);
    Read(other_);
    EXPECT_EQ(Fopened(std::fopen(log.c_str(), "w")), 0);
    EXPECT_EQ(::unlink(log.c_str()), 0);
    EXPECT_EQ(Opened(::open(other_.c_str(), O_RDWR)), 0);
    // One declared the run's own is read and rewritten; an input stays one.
    guard::AddOwn(dir_ + "/own.log"); // missing: nothing to count
    WriteFixture(dir_ + "/own.log", Content);
    guard::AddOwn(dir_ + "/own.log");
    Read(dir_ + "/own.log");
    EXPECT_EQ(Fopened(std::fopen(temp.c_str(), "w")), 0);
    EXPECT_EQ(std::rename(temp.c_str(), (dir_ + "/own.log").c_str()), 0);
    // A file the run read before it wrote it stays the run's input.
    Read(input_);
    EXPECT_EQ(Opened(::open(input_.c_str(), O_WRONLY)), -1);
}

TEST_F(ReadFileGuardTest, AnInputCountedAsTheRunsOwnStaysAnInput) {
    const guard::TRun run;
    guard::AddInput(input_);
    guard::AddOwn(input_);
    EXPECT_EQ(::truncate(input_.c_str(), 0), -1);
    EXPECT_EQ(ReadWholeFile(input_), Content);
}

TEST_F(ReadFileGuardTest, AMissingFileIsNeverInTheSet) {
    const guard::TRun run;
    const std::string later = dir_ + "/later.mp4";
    guard::AddInput(later);
    errno = 0;
    EXPECT_EQ(::open(later.c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, ENOENT); // the call's own failure, not the guard's
    EXPECT_EQ(Fopened(std::fopen(later.c_str(), "w")), 0);
}

TEST_F(ReadFileGuardTest, OpenPassesItsModeOnWhenItCreates) {
    const mode_t saved = ::umask(0);
    const int fd = ::open((dir_ + "/made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ::umask(saved);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::status(dir_ + "/made").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ReadFileGuardTest, RefusalsAreKeptForTheirOwnerWithTheAbsolutePath) {
    const guard::TRun run;
    guard::AddInput(input_);
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    {
        const guard::TThreadMark mark(&owner_);
        EXPECT_EQ(::renameat(folder, "other.mp4", folder, "input.mp4"), -1);
    }
    EXPECT_EQ(::unlinkat(folder, "input.mp4", 0), -1); // from an unmarked thread
    ::close(folder);
    const std::string path = fs::canonical(input_).string();
    EXPECT_EQ(guard::TakeRefusal(&owner_),
              "Refused to write \"" + path + "\": it would overwrite the input \"" + path + "\".");
    EXPECT_EQ(guard::TakeRefusal(&owner_), "");
    EXPECT_EQ(guard::TakeAllRefusals(),
              std::vector<std::string>{"Refused to write \"" + path + "\": it would overwrite the input \"" +
                                       path + "\"."});
}

// More files than any fixed table would hold: each stays refused, and a file
// the run did not read stays free.
TEST_F(ReadFileGuardTest, TheReadSetHasNoFixedRoom) {
    constexpr int Count = 20000;
    const std::string many = dir_ + "/many/";
    fs::create_directory(many);
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(Opened(::open((many + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)), 0);
    const guard::TRun run;
    {
        const guard::TThreadMark mark(&owner_);
        for (int i = 0; i < Count; ++i)
            Read(many + std::to_string(i));
    }
    guard::AddInput(input_);
    EXPECT_EQ(Opened(::open(other_.c_str(), O_WRONLY | O_TRUNC)), 0) << std::strerror(errno);
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(::unlink((many + std::to_string(i)).c_str()), -1) << i;
    EXPECT_EQ(::truncate(input_.c_str(), 0), -1);
}

TEST_F(ReadFileGuardTest, EveryOwnerKeepsItsFirstRefusalHoweverManyThereAre) {
    const guard::TRun run;
    guard::AddInput(input_);
    guard::AddInput(other_);
    std::vector<int> owners(100);
    for (int& owner : owners) {
        const guard::TThreadMark mark(&owner);
        EXPECT_EQ(::truncate(input_.c_str(), 0), -1);
        EXPECT_EQ(::unlink(other_.c_str()), -1);
    }
    EXPECT_EQ(::unlink(other_.c_str()), -1); // from an unmarked thread
    for (int& owner : owners)
        EXPECT_EQ(guard::TakeRefusal(&owner), RefusalOf(input_));
    EXPECT_EQ(guard::TakeAllRefusals(), std::vector<std::string>{RefusalOf(other_)});
}

// A library's own thread (a muxer's, an encoder's) started by a thread of the
// run: its reads count and its refusals belong to the run's owner.
TEST_F(ReadFileGuardTest, AThreadStartedByAMarkedThreadWorksForTheSameOwner) {
    const guard::TRun run;
    guard::AddInput(input_);
    {
        const guard::TThreadMark mark(&owner_);
        std::thread([&] {
            Read(other_);
            EXPECT_EQ(::truncate(input_.c_str(), 0), -1);
        }).join();
    }
    EXPECT_EQ(guard::TakeRefusal(&owner_), RefusalOf(input_));
    EXPECT_EQ(::truncate(other_.c_str(), 0), -1);
    EXPECT_EQ(ReadWholeFile(other_), Content);
}

// A pool thread started in one run and still working in the next works for
// nobody there: its reads are no reads of the new run, its refusals no task's.
TEST_F(ReadFileGuardTest, AThreadThatOutlivesItsRunWorksForNoLaterOne) {
    std::promise<void> go, done;
    std::thread pool;
    {
        const guard::TRun first;
        const guard::TThreadMark mark(&owner_);
        pool = std::thread([&] {
            go.get_future().wait();
            Read(other_);
            EXPECT_EQ(::truncate(input_.c_str(), 0), -1);
            done.set_value();
        });
    }
    const guard::TRun second;
    guard::AddInput(input_);
    go.set_value();
    done.get_future().wait();
    pool.join();
    EXPECT_EQ(guard::TakeRefusal(&owner_), "");
    EXPECT_EQ(guard::TakeAllRefusals(), std::vector<std::string>{RefusalOf(input_)});
    EXPECT_EQ(::truncate(other_.c_str(), 0), 0);
}

// Fontconfig's own calls: it reads a configuration file, and replaces a file
// through a new one of its own (as it rewrites its cache).
class TFontconfig {
  public:
    TFontconfig() : library_(::dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL)) {}
    ~TFontconfig() {
        if (library_) ::dlclose(library_);
    }
    TFontconfig(const TFontconfig&) = delete;
    TFontconfig& operator=(const TFontconfig&) = delete;
    bool Loaded() const { return library_ != nullptr; }

    // Reads the file as a configuration; whether it was one.
    bool Read(const std::string& path) const {
        void* config = Call<void* (*)()>("FcConfigCreate")();
        const int parsed =
            Call<int (*)(void*, const char*, int)>("FcConfigParseAndLoad")(config, path.c_str(), 0);
        Call<void (*)(void*)>("FcConfigDestroy")(config);
        return parsed != 0;
    }
    // Replaces the file by its new file ("path.NEW"), which fill writes;
    // whether the rename was done.
    bool Replace(const std::string& path, const std::function<void(const std::string&)>& fill) const {
        void* atomic = Call<void* (*)(const char*)>("FcAtomicCreate")(path.c_str());
        if (!atomic || !Call<int (*)(void*)>("FcAtomicLock")(atomic)) return false;
        fill(Call<const char* (*)(void*)>("FcAtomicNewFile")(atomic));
        const bool replaced = Call<int (*)(void*)>("FcAtomicReplaceOrig")(atomic) != 0;
        if (!replaced) Call<void (*)(void*)>("FcAtomicDeleteNew")(atomic);
        Call<void (*)(void*)>("FcAtomicUnlock")(atomic);
        Call<void (*)(void*)>("FcAtomicDestroy")(atomic);
        return replaced;
    }

  private:
    template <class F> F Call(const char* name) const { return reinterpret_cast<F>(::dlsym(library_, name)); }
    void* library_;
};

// Who reads the file, and who replaces it, for a library that rewrites a
// file of its own: only a file that the library alone read, never given as
// an input, replaced through a file the run wrote, is the library's own.
struct TOwnFileCase {
    const char* name;
    bool given;         // AddInput names it
    bool readByLibrary; // fontconfig reads it
    bool readByAnother; // libavutil reads it too
    bool readByExecutable;
    bool writtenByTheRun; // the new file is written during the run
    bool replacedByLibrary;
    bool replaced;
};
void PrintTo(const TOwnFileCase& ownFile, std::ostream* os) {
    *os << ownFile.name;
}

const TOwnFileCase OwnFileCases[] = {
    {"TheLibrarysOwn", false, true, false, false, true, true, true},
    {"GivenAsAnInput", true, true, false, false, true, true, false},
    {"ReadByAnotherLibraryToo", false, true, true, false, true, true, false},
    {"ReadByTheExecutable", false, false, false, true, true, true, false},
    {"ReplacedByTheExecutable", false, true, false, false, true, false, false},
    {"NewFileMadeBeforeTheRun", false, true, false, false, false, true, false},
};

class ReadFileGuardOwnFile : public ReadFileGuardTest, public ::testing::WithParamInterface<TOwnFileCase> {};

TEST_P(ReadFileGuardOwnFile, OnlyALibrarysOwnFileIsReplaced) {
    const TOwnFileCase& ownFile = GetParam();
    const TFontconfig fontconfig;
    void* avutil = ::dlopen("libavutil.so.57", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(fontconfig.Loaded() && avutil) << ::dlerror();
    const auto avprivOpen = reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(avutil, "avpriv_open"));
    const std::string file = dir_ + "/own.conf", newFile = file + ".NEW";
    const std::string before = "<fontconfig></fontconfig>\n",
                      after = "<fontconfig><!-- new --></fontconfig>\n";
    WriteFixture(file, before);
    if (!ownFile.writtenByTheRun) WriteFixture(newFile, after);
    {
        const guard::TRun run;
        const guard::TThreadMark mark(&owner_);
        if (ownFile.given) guard::AddInput(file);
        if (ownFile.readByLibrary) {
            EXPECT_TRUE(fontconfig.Read(file));
        }
        if (ownFile.readByAnother) {
            EXPECT_EQ(Opened(avprivOpen(file.c_str(), O_RDONLY)), 0);
        }
        if (ownFile.readByExecutable) Read(file);
        const auto fill = [&](const std::string& path) {
            if (ownFile.writtenByTheRun) WriteFixture(path, after);
        };
        if (ownFile.replacedByLibrary) {
            EXPECT_EQ(fontconfig.Replace(file, fill), ownFile.replaced);
        } else {
            fill(newFile);
            EXPECT_EQ(std::rename(newFile.c_str(), file.c_str()) == 0, ownFile.replaced);
        }
        EXPECT_EQ(guard::TakeRefusal(&owner_), ownFile.replaced ? "" : RefusalOf(file));
    }
    ::dlclose(avutil);
    EXPECT_EQ(ReadWholeFile(file), ownFile.replaced ? after : before);
    if (ownFile.replaced) {
        EXPECT_FALSE(fs::exists(newFile));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFileGuardOwnFile, ::testing::ValuesIn(OwnFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadFileGuardTest, AllThreadsRunCountsReadsOfEveryThread) {
    const guard::TRun run(guard::TReadScope::AllThreads);
    std::thread([&] { Read(input_); }).join();
    EXPECT_EQ(::truncate(input_.c_str(), 0), -1);
    EXPECT_EQ(ReadWholeFile(input_), Content);
}

TEST_F(ReadFileGuardTest, AForkChildIsGuardedToo) {
    const guard::TRun run;
    guard::AddInput(input_);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(::open(input_.c_str(), O_WRONLY | O_TRUNC) < 0 && errno == EACCES ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadWholeFile(input_), Content);
}

TEST(GuardedCalls, TheExecutableExportsEveryWrapperAheadOfTheCLibrary) {
    void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    for (const char* name : GuardedCallNames) {
        SCOPED_TRACE(name);
        void* found = ::dlsym(RTLD_DEFAULT, name);
        EXPECT_NE(found, nullptr);
        EXPECT_NE(found, ::dlsym(libc, name));
    }
    ::dlclose(libc);
}

// A library loaded at run time with RTLD_LOCAL, as the media libraries are,
// opens through the wrapper.
TEST_F(ReadFileGuardTest, ALibraryLoadedAtRunTimeReachesTheWrapper) {
    void* avutil = ::dlopen("libavutil.so.57", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(avutil, nullptr) << ::dlerror();
    using TOpen = int (*)(const char*, int, ...);
    const auto avprivOpen = reinterpret_cast<TOpen>(::dlsym(avutil, "avpriv_open"));
    ASSERT_NE(avprivOpen, nullptr);
    {
        const guard::TRun run;
        guard::AddInput(input_);
        errno = 0;
        EXPECT_EQ(avprivOpen(input_.c_str(), O_WRONLY | O_TRUNC), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(Opened(avprivOpen(other_.c_str(), O_WRONLY | O_TRUNC)), 0);
    }
    ::dlclose(avutil);
    EXPECT_EQ(ReadWholeFile(input_), Content);
}

} // namespace
} // namespace rvn
