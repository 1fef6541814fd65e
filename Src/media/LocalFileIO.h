#pragma once
// Local files behind the names given to the libraries: which files a name
// reaches through the protocols that wrap it, whether two names reach one
// file, and reading a file that is no regular file (a FIFO, a terminal)
// without blocking for good.

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

namespace rvn {

// The local files a name reaches: the name itself, or the path under the
// protocols that wrap it ("file:", "async:", "bluray:", "cache:", "md5:",
// "subfile,,...,,:", "crypto:", "crypto+", every part of "concat:a|b" and
// "tee:a|[opts]b", the list of "concatf:" and the files it names); and of a
// path also the existing files of an image-sequence pattern ("clip%03d.png")
// and the files that a concat demuxer list ("ffconcat version 1.0",
// "file 'a.mp4'") names, relative to its folder, and the members of an HLS
// playlist or DASH manifest (PlaylistFiles.h). Lists within lists are
// followed at any depth, each once. Empty for a name that reaches no local file (a network
// address, "pipe:").
std::vector<std::string> LocalFilesOf(const std::string& name);

// Whether the two names may reach one file: through their device and inode
// when both files exist, else through their absolute paths. "pipe:N" reaches
// the file behind descriptor N ("pipe:" standard input and output). A name
// under a protocol we cannot look inside (neither one of the above nor one
// that reaches only a server) may reach any file, so it is taken for the
// other name's file whenever that name reaches a local file.
bool SameLocalFile(const std::string& a, const std::string& b);

// A concat list (of the demuxer or of "concatf:") behind the name that names
// itself, directly or through the lists it names at any depth; empty when
// there is none.
// The libraries would open such a list until no file can be opened any more.
std::string SelfNamingListOf(const std::string& name);

// The names of the files that the "movie" and "amovie" sources of a filter
// graph description read, as the graph parser and the filters' option
// parser take them apart (the first value, or "filename=").
std::vector<std::string> SourceFilterFilesOf(const std::string& graph);

// One filter of a graph description: its name (without "@instance") and its
// arguments, as the graph parser takes them apart.
struct TGraphFilter {
    std::string name;
    std::string arguments;
};
std::vector<TGraphFilter> FiltersOfGraph(const std::string& graph);

// Puts every local file of the name (LocalFilesOf) into the read set of the
// runs in progress.
void AddLocalInputs(const std::string& name);

// The first bytes of a regular file, at most limit of them; nothing for any
// other file (reading a FIFO could wait for good). A look, not a read of the
// run: it never enters the read set.
std::string ReadRegularFile(const std::string& path, size_t limit);

// The first local file of the name that exists and is no regular file
// (a folder, a FIFO, a device, a socket); empty when there is none.
std::string SpecialFileOf(const std::string& name);

// Reads a FIFO or a character device that a name gives directly (no protocol
// but "file:"): opened without blocking, and every wait for data is a poll
// that asks the interrupt callback in short slices, so a silent writer, or
// none, ends in the caller's time-out. FFmpeg's file protocol would block in
// open() and read() where no time-out reaches.
class TLocalFileIO {
  public:
    // The I/O of the name's file when it is such a file; nullptr for any other
    // name (the libraries' protocols open those). A file that cannot be opened
    // raises Exception with the system's reason, and so does such a file
    // behind another protocol ("async:", "cache:"), which could block for good,
    // and a concat list that names itself (SelfNamingListOf).
    static std::unique_ptr<TLocalFileIO> OpenSpecial(const std::string& name,
                                                     const AVIOInterruptCB& interrupt);
    ~TLocalFileIO();
    TLocalFileIO(const TLocalFileIO&) = delete;
    TLocalFileIO& operator=(const TLocalFileIO&) = delete;

    // For AVFormatContext::pb; owned here, so it must outlive the format context.
    AVIOContext* Context() const { return context_; }

  private:
    TLocalFileIO(int fd, bool fifo, const AVIOInterruptCB& interrupt);
    static int ReadPacket(void* opaque, uint8_t* buffer, int size);
    int Read(uint8_t* buffer, int size);
    bool Interrupted() const;

    int fd_;
    bool fifo_;
    AVIOInterruptCB interrupt_;
    AVIOContext* context_ = nullptr;
};

// Opening a FIFO for writing waits in open() for its reader, where no
// interrupt reaches. Wait opens every FIFO that opening a name opens (the
// name given directly or with "file:", the parts of "tee:", what "crypto:"
// wraps) without blocking, again in short slices, asking the interrupt
// callback between them, until each has a reader; the ends it opened stay
// open while the object lives, so that the readers stay and the libraries'
// own open of the name returns at once.
class TFifoReaderWait {
  public:
    TFifoReaderWait() = default;
    ~TFifoReaderWait();
    TFifoReaderWait(const TFifoReaderWait&) = delete;
    TFifoReaderWait& operator=(const TFifoReaderWait&) = delete;

    // Whether opening the name opens such a FIFO.
    static bool IsFifo(const std::string& name);
    // 0 once every such FIFO has a reader, at once when there is none;
    // AVERROR_EXIT when the callback asked to stop; else the system's error.
    int Wait(const std::string& name, const AVIOInterruptCB& interrupt);

  private:
    int WaitForReader(const std::string& path, const AVIOInterruptCB& interrupt);

    std::vector<int> fds_;
};

} // namespace rvn
