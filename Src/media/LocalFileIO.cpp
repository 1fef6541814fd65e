#include "media/LocalFileIO.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "media/PlaylistFiles.h"
#include "platform/Exception.h"
#include "platform/ReadFileGuard.h"

namespace rvn {

namespace {

constexpr std::string_view FilePrefix = "file:";
constexpr std::string_view ConcatPrefix = "concat:";
constexpr std::string_view ConcatListPrefix = "concatf:";
constexpr std::string_view TeePrefix = "tee:";
constexpr std::string_view PipePrefix = "pipe:";
constexpr std::string_view Md5Prefix = "md5:";
constexpr std::string_view NestedCryptoPrefix = "crypto+";
// Protocols that read the resource named after their first ":" (options of
// the form "subfile,,start,0,end,9,,:" come before it).
constexpr std::string_view WrappingProtocols[] = {"async", "bluray", "cache", "crypto", "subfile"};
// Protocols that reach files only through a server, or no file at all.
constexpr std::string_view RemoteProtocols[] = {
    "amqp",  "data",      "ffrtmpcrypt", "ffrtmphttp", "ftp",    "gopher",  "gophers", "hls",     "http",
    "https", "httpproxy", "icecast",     "ipfs",       "ipns",   "mmsh",    "mmst",    "prompeg", "rist",
    "rtmp",  "rtmpe",     "rtmps",       "rtmpt",      "rtmpte", "rtmpts",  "rtp",     "sctp",    "sftp",
    "srt",   "srtp",      "tcp",         "tls",        "udp",    "udplite", "unix",    "zmq"};
constexpr int BufferSize = 32768;
// How long one poll waits before the interrupt callback is asked again.
constexpr int PollSliceMs = 50;
// A concat list larger than this is read no further.
constexpr size_t MaxListBytes = 1 << 20;
// What is read of a file to tell whether it is a concat list or a playlist.
constexpr size_t ListHeadBytes = 4096;
// A playlist larger than this is read no further: its later members are only
// kept whole once the demuxer has opened them.
constexpr size_t MaxPlaylistBytes = 16 << 20;

bool IsWrapped(std::string_view name, std::string_view protocol) {
    return name.starts_with(protocol) && name.size() > protocol.size() &&
           (name[protocol.size()] == ':' || name[protocol.size()] == ',');
}

// The protocol the libraries read the name through; empty for none they know.
std::string ProtocolOf(const std::string& name) {
    if (!avio_find_protocol_name) return "file";
    const char* protocol = avio_find_protocol_name(name.c_str());
    return protocol ? protocol : "";
}

// Whether the libraries read the name through a protocol other than "file".
bool HasOtherProtocol(const std::string& name) {
    const std::string protocol = ProtocolOf(name);
    return !protocol.empty() && protocol != "file";
}

// The path of a name given directly, with or without "file:".
std::string DirectPathOf(const std::string& name) {
    return name.starts_with(FilePrefix) ? name.substr(FilePrefix.size()) : name;
}

std::optional<struct stat> StatOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// The files behind a name, and whether it goes through a protocol that may
// reach files we cannot name.
struct TReach {
    std::vector<std::string> Files;
    bool Opaque = false;
    // By device and inode: the lists being read, those read already, and the
    // first list met again among the files it names, directly or through
    // other lists.
    std::vector<std::pair<dev_t, ino_t>> OpenLists;
    std::set<std::pair<dev_t, ino_t>> ReadLists;
    std::string LoopingList;
};

// What a collection of the files behind a name looks at.
enum class TLook {
    Names,       // the names and what they wrap
    Descriptors, // also the files behind "pipe:" descriptors, to compare files
    Opens        // only the files that the protocols open, not what a file stands for
};

void AddLocalFiles(std::string_view name, TReach& reach, TLook look);

// The parts of a "tee:" or "concat:" list, split at "|"; a tee part may start
// with its options in brackets.
void AddParts(std::string_view parts, bool bracketedOptions, TReach& reach, TLook look) {
    for (;;) {
        const size_t bar = parts.find('|');
        std::string_view part = parts.substr(0, bar);
        if (bracketedOptions && part.starts_with('[')) {
            const size_t close = part.find(']');
            part.remove_prefix(close == std::string_view::npos ? part.size() : close + 1);
        }
        AddLocalFiles(part, reach, look);
        if (bar == std::string_view::npos) return;
        parts.remove_prefix(bar + 1);
    }
}

// One word of a concat list as the libraries read it: blanks end it, quotes
// hold blanks, a backslash takes the next character as it is.
std::string ListWord(std::string_view& line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
        line.remove_prefix(1);
    std::string word;
    while (!line.empty() && !std::isspace(static_cast<unsigned char>(line.front()))) {
        const char c = line.front();
        line.remove_prefix(1);
        if (c == '\\' && !line.empty()) {
            word += line.front();
            line.remove_prefix(1);
        } else if (c == '\'') {
            const size_t quote = line.find('\'');
            word += line.substr(0, quote);
            line.remove_prefix(quote == std::string_view::npos ? line.size() : quote + 1);
        } else {
            word += c;
        }
    }
    return word;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// Whether a file starting with head is a list of the concat demuxer: its
// first directive, after blank lines and comments, is "ffconcat" or "file".
bool IsConcatList(std::string_view head) {
    for (std::string_view line : Lines(head)) {
        const std::string directive = ListWord(line);
        if (directive.empty() || directive.starts_with('#')) continue;
        return directive == "ffconcat" || directive == "file";
    }
    return false;
}

// Runs addNamed, which adds the files the list at path names, unless the list
// is being read already: then it names itself, at whatever depth, and the
// libraries would open it again and again until they run out of files. A list
// read already through another one adds nothing new.
template <typename TAddNamed>
void ReadList(const std::string& path, TReach& reach, const TAddNamed& addNamed) {
    const std::optional<struct stat> info = StatOf(path);
    if (!info || !S_ISREG(info->st_mode)) return;
    const std::pair identity{info->st_dev, info->st_ino};
    if (std::find(reach.OpenLists.begin(), reach.OpenLists.end(), identity) != reach.OpenLists.end()) {
        if (reach.LoopingList.empty()) reach.LoopingList = path;
        return;
    }
    if (!reach.ReadLists.insert(identity).second) return;
    reach.OpenLists.push_back(identity);
    addNamed();
    reach.OpenLists.pop_back();
}

// A name that a list at path gives: a relative path is relative to the
// list's folder.
std::string NamedByList(const std::string& path, const std::string& name) {
    const bool relative =
        !name.starts_with('/') && ProtocolOf(name) == "file" && !name.starts_with(FilePrefix);
    return relative ? (std::filesystem::path(path).parent_path() / name).string() : name;
}

// A list of the concat demuxer ("ffconcat version 1.0", "file 'a.mp4'"):
// the files it names, relative to the list's folder.
void AddConcatListFiles(const std::string& path, TReach& reach, TLook look) {
    ReadList(path, reach, [&] {
        const std::string text = ReadRegularFile(path, MaxListBytes);
        for (std::string_view line : Lines(text)) {
            if (ListWord(line) != "file") continue;
            AddLocalFiles(NamedByList(path, ListWord(line)), reach, look);
        }
    });
}

// An HLS playlist or a DASH manifest: the members it names, the playlists
// among them followed in turn, and the existing files that its segment
// templates name. Each playlist is read once; one that names itself is no
// loop (the demuxers read it as a segment).
void AddPlaylistFiles(const std::string& path, TPlaylistKind kind, TReach& reach, TLook look) {
    const std::optional<struct stat> info = StatOf(path);
    if (!info || !reach.ReadLists.insert({info->st_dev, info->st_ino}).second) return;
    const TPlaylistMembers members = PlaylistMembersOf(kind, ReadRegularFile(path, MaxPlaylistBytes));
    for (const std::string& name : members.Names)
        AddLocalFiles(NamedByList(path, name), reach, look);
    for (const std::string& pattern : members.Patterns)
        for (std::string& file : FilesMatching(std::filesystem::path(path).parent_path().string(), pattern))
            reach.Files.push_back(std::move(file));
}

// The files of a "concatf:" list: one name per line, as the libraries open it.
void AddProtocolListFiles(const std::string& path, TReach& reach, TLook look) {
    ReadList(path, reach, [&] {
        const std::string text = ReadRegularFile(path, MaxListBytes);
        for (std::string_view line : Lines(text)) {
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!line.empty()) AddLocalFiles(line, reach, look);
        }
    });
}

// The existing files that an image-sequence pattern such as "clip%03d.png"
// expands to: one "%d" (with an optional width) in the file's name, "%%" for
// "%". Nothing for a name that is no such pattern.
void AddSequenceFiles(const std::string& pattern, TReach& reach) {
    const std::filesystem::path path(pattern);
    const std::string name = path.filename().string();
    std::string prefix, suffix;
    int width = -1;
    for (size_t i = 0; i < name.size(); ++i) {
        std::string& part = width < 0 ? prefix : suffix;
        if (name[i] != '%') {
            part += name[i];
            continue;
        }
        size_t end = i + 1;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
            ++end;
        if (end < name.size() && name[end] == '%') {
            part += '%';
        } else if (end < name.size() && name[end] == 'd' && width < 0) {
            width = std::atoi(name.substr(i + 1, end - i - 1).c_str());
        } else {
            return;
        }
        i = end;
    }
    if (width < 0) return;
    std::error_code error;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string candidate = entry.path().filename().string();
        if (candidate.size() <= prefix.size() + suffix.size() || !candidate.starts_with(prefix) ||
            !candidate.ends_with(suffix))
            continue;
        const std::string digits =
            candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%0*d", width, std::atoi(digits.c_str()));
        if (digits == expected) reach.Files.push_back((folder / candidate).string());
    }
}

// A path: the file itself, and what it stands for when it is an
// image-sequence pattern, a concat list or a playlist.
void AddPath(const std::string& path, TReach& reach, TLook look) {
    reach.Files.push_back(path);
    if (look == TLook::Opens) return;
    AddSequenceFiles(path, reach);
    // A list or a playlist, told by its first bytes.
    const std::string head = ReadRegularFile(path, ListHeadBytes);
    if (IsConcatList(head))
        AddConcatListFiles(path, reach, look);
    else if (const TPlaylistKind kind = PlaylistKindOf(head); kind != TPlaylistKind::None)
        AddPlaylistFiles(path, kind, reach, look);
}

// "pipe:N" (or "pipe:", standard input and output): the files behind the descriptors.
void AddDescriptorFiles(std::string_view number, TReach& reach) {
    if (number.empty()) {
        reach.Files.push_back("/proc/self/fd/0");
        reach.Files.push_back("/proc/self/fd/1");
    } else if (std::all_of(number.begin(), number.end(),
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        reach.Files.push_back("/proc/self/fd/" + std::string(number));
    }
}

void AddLocalFiles(std::string_view name, TReach& reach, TLook look) {
    for (;;) {
        if (name.starts_with(FilePrefix))
            return AddPath(std::string(name.substr(FilePrefix.size())), reach, look);
        if (name.starts_with(ConcatPrefix))
            return AddParts(name.substr(ConcatPrefix.size()), false, reach, look);
        if (name.starts_with(TeePrefix)) return AddParts(name.substr(TeePrefix.size()), true, reach, look);
        if (name.starts_with(ConcatListPrefix)) {
            const std::string list(name.substr(ConcatListPrefix.size()));
            reach.Files.push_back(list);
            AddProtocolListFiles(list, reach, look);
            return;
        }
        if (name.starts_with(PipePrefix)) {
            if (look == TLook::Descriptors) AddDescriptorFiles(name.substr(PipePrefix.size()), reach);
            return;
        }
        if (name.starts_with(Md5Prefix)) {
            // Without a name of its own, the hash goes to the standard output.
            name.remove_prefix(Md5Prefix.size());
            if (!name.empty()) continue;
            if (look == TLook::Descriptors) AddDescriptorFiles("1", reach);
            return;
        }
        if (name.starts_with(NestedCryptoPrefix)) {
            name.remove_prefix(NestedCryptoPrefix.size());
            continue;
        }
        bool unwrapped = false;
        for (std::string_view protocol : WrappingProtocols) {
            if (!IsWrapped(name, protocol)) continue;
            const size_t colon = name.find(':');
            if (colon == std::string_view::npos) return;
            name.remove_prefix(colon + 1);
            unwrapped = true;
            break;
        }
        if (unwrapped) continue;
        const std::string protocol = ProtocolOf(std::string(name));
        if (protocol.empty() || protocol == "file") return AddPath(std::string(name), reach, look);
        if (std::find(std::begin(RemoteProtocols), std::end(RemoteProtocols), protocol) ==
            std::end(RemoteProtocols))
            reach.Opaque = true;
        return;
    }
}

TReach ReachOf(const std::string& name, TLook look) {
    TReach reach;
    AddLocalFiles(name, reach, look);
    return reach;
}

// A FIFO, a character device or a socket: what may keep a reader waiting.
bool IsStreamFile(const struct stat& info) {
    return S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
}

std::filesystem::path AbsolutePath(const std::string& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(path, ignored);
    if (absolute.empty()) absolute = std::filesystem::absolute(path, ignored).lexically_normal();
    return absolute;
}

bool SameFile(const std::string& a, const std::string& b) {
    const std::optional<struct stat> infoA = StatOf(a), infoB = StatOf(b);
    if (infoA && infoB) return infoA->st_dev == infoB->st_dev && infoA->st_ino == infoB->st_ino;
    if (infoA || infoB) return false;
    return AbsolutePath(a) == AbsolutePath(b);
}

} // namespace

std::string ReadRegularFile(const std::string& path, size_t limit) {
    const std::optional<struct stat> info = StatOf(path);
    if (!info || !S_ISREG(info->st_mode)) return {};
    // A look by the name checks (often at an output), not a read of the run.
    const ReadFileGuard::TThreadMark look(nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(std::min<size_t>(limit, static_cast<size_t>(info->st_size)), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::read(fd, text.data() + done, text.size() - done);
        if (count <= 0) break;
        done += static_cast<size_t>(count);
    }
    ::close(fd);
    text.resize(done);
    return text;
}

std::vector<std::string> LocalFilesOf(const std::string& name) {
    return ReachOf(name, TLook::Names).Files;
}

bool SameLocalFile(const std::string& a, const std::string& b) {
    const TReach reachA = ReachOf(a, TLook::Descriptors), reachB = ReachOf(b, TLook::Descriptors);
    // What a protocol we cannot look inside writes may be any file.
    if ((reachA.Opaque && !reachB.Files.empty()) || (reachB.Opaque && !reachA.Files.empty())) return true;
    for (const std::string& fileA : reachA.Files)
        for (const std::string& fileB : reachB.Files)
            if (SameFile(fileA, fileB)) return true;
    return false;
}

std::string SelfNamingListOf(const std::string& name) {
    return ReachOf(name, TLook::Names).LoopingList;
}

namespace {

// One token of a filter graph as the libraries read it (quotes and
// backslashes undone), up to one of the delimiters.
std::string GraphToken(const char*& text, const char* delimiters) {
    char* token = av_get_token(&text, delimiters);
    const std::string value = token ? token : "";
    av_free(token);
    return value;
}

// Blanks and link labels ("[in]") before or after a filter.
void SkipLinkLabels(const char*& text) {
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(*text)))
            ++text;
        if (*text != '[') return;
        ++text;
        GraphToken(text, "]");
        if (*text == ']') ++text;
    }
}

// The file a movie source's arguments name: the first value when it has no
// key, else the value of "filename" ("f=mp4:filename=a.mp4").
std::optional<std::string> MovieFileOf(const std::string& arguments) {
    std::optional<std::string> file;
    const char* text = arguments.c_str();
    for (bool first = true; *text; first = false) {
        const char* key = text;
        // A key's characters, as the options parser takes them (strchr would find the end's 0).
        while (std::isalnum(static_cast<unsigned char>(*text)) || (*text && std::strchr("-_/.", *text)))
            ++text;
        const bool keyed = text != key && *text == '=';
        const std::string name = keyed ? std::string(key, text) : "";
        if (keyed)
            ++text;
        else
            text = key;
        const std::string value = GraphToken(text, ":");
        if ((first && !keyed) || name == "filename") file = value;
        if (*text == ':') ++text;
    }
    return file;
}

} // namespace

std::vector<std::string> SourceFilterFilesOf(const std::string& graph) {
    std::vector<std::string> files;
    for (const TGraphFilter& filter : FiltersOfGraph(graph))
        if (filter.name == "movie" || filter.name == "amovie")
            if (std::optional<std::string> file = MovieFileOf(filter.arguments)) files.push_back(*file);
    return files;
}

std::vector<TGraphFilter> FiltersOfGraph(const std::string& graph) {
    std::vector<TGraphFilter> filters;
    const char* text = graph.c_str();
    // Scaling flags come first, up to their ";".
    if (std::strncmp(text, "sws_flags=", 10) == 0) {
        const char* end = std::strchr(text, ';');
        text = end ? end + 1 : text + std::strlen(text);
    }
    while (*text) {
        SkipLinkLabels(text);
        const std::string name = GraphToken(text, "=,;[");
        std::string arguments;
        if (*text == '=') {
            ++text;
            arguments = GraphToken(text, "[],;");
        }
        if (!name.empty()) filters.push_back({name.substr(0, name.find('@')), std::move(arguments)});
        SkipLinkLabels(text);
        if (*text) ++text; // the "," or ";" after the filter
    }
    return filters;
}

void AddLocalInputs(const std::string& name) {
    for (const std::string& file : LocalFilesOf(name))
        ReadFileGuard::AddInput(file);
}

std::string SpecialFileOf(const std::string& name) {
    for (const std::string& file : LocalFilesOf(name))
        if (const std::optional<struct stat> info = StatOf(file); info && !S_ISREG(info->st_mode))
            return file;
    return {};
}

std::unique_ptr<TLocalFileIO> TLocalFileIO::OpenSpecial(const std::string& name,
                                                        const AVIOInterruptCB& interrupt) {
    // The libraries would open such a list again and again, until no file can be opened.
    if (const std::string list = SelfNamingListOf(name); !list.empty())
        RaiseFmt("%s: the list %s names itself", name.c_str(), list.c_str());
    if (HasOtherProtocol(name)) {
        // The protocols would reach it through FFmpeg's file protocol, which may block for good.
        for (const std::string& file : LocalFilesOf(name))
            if (const std::optional<struct stat> info = StatOf(file); info && IsStreamFile(*info))
                RaiseFmt("%s: %s is a pipe, device or socket, which can only be read by its own name",
                         name.c_str(), file.c_str());
        return nullptr;
    }
    const std::string path = DirectPathOf(name);
    const std::optional<struct stat> info = StatOf(path);
    if (!info || !IsStreamFile(*info)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) RaiseFmt("%s: %s", name.c_str(), SysErrorMessage(errno).c_str());
    std::unique_ptr<TLocalFileIO> io(new TLocalFileIO(fd, S_ISFIFO(info->st_mode), interrupt));
    if (!io->context_) RaiseFmt("%s: %s", name.c_str(), SysErrorMessage(ENOMEM).c_str());
    return io;
}

TLocalFileIO::TLocalFileIO(int fd, bool fifo, const AVIOInterruptCB& interrupt)
    : fd_(fd), fifo_(fifo), interrupt_(interrupt) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    if (!buffer) return;
    context_ = avio_alloc_context(buffer, BufferSize, 0, this, ReadPacket, nullptr, nullptr);
    if (!context_) av_free(buffer);
}

TLocalFileIO::~TLocalFileIO() {
    if (context_) {
        av_freep(&context_->buffer);
        avio_context_free(&context_);
    }
    ::close(fd_);
}

int TLocalFileIO::ReadPacket(void* opaque, uint8_t* buffer, int size) {
    return static_cast<TLocalFileIO*>(opaque)->Read(buffer, size);
}

bool TLocalFileIO::Interrupted() const {
    return interrupt_.callback && interrupt_.callback(interrupt_.opaque);
}

int TLocalFileIO::Read(uint8_t* buffer, int size) {
    for (;;) {
        const ssize_t count = ::read(fd_, buffer, static_cast<size_t>(size));
        if (count > 0) return static_cast<int>(count);
        // A FIFO reads nothing both before its writer comes and after it has gone.
        if (count == 0 && !fifo_) return AVERROR_EOF;
        if (count < 0 && errno != EAGAIN && errno != EINTR) return AVERROR(errno);
        pollfd wait{fd_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, PollSliceMs);
        if (Interrupted()) return AVERROR_EXIT;
        // The writer has gone and left nothing more.
        if (ready > 0 && (wait.revents & POLLHUP) && !(wait.revents & POLLIN)) return AVERROR_EOF;
    }
}

namespace {

// The FIFOs that opening the name opens: the name itself, or what the
// protocols that wrap it open ("tee:" parts, what "crypto:" wraps).
std::vector<std::string> FifosOpenedBy(const std::string& name) {
    std::vector<std::string> fifos;
    for (std::string& path : ReachOf(name, TLook::Opens).Files) {
        const std::optional<struct stat> info = StatOf(path);
        if (info && S_ISFIFO(info->st_mode)) fifos.push_back(std::move(path));
    }
    return fifos;
}

} // namespace

TFifoReaderWait::~TFifoReaderWait() {
    for (const int fd : fds_)
        ::close(fd);
}

bool TFifoReaderWait::IsFifo(const std::string& name) {
    return !FifosOpenedBy(name).empty();
}

int TFifoReaderWait::Wait(const std::string& name, const AVIOInterruptCB& interrupt) {
    for (const std::string& path : FifosOpenedBy(name))
        if (const int ret = WaitForReader(path, interrupt); ret < 0) return ret;
    return 0;
}

int TFifoReaderWait::WaitForReader(const std::string& path, const AVIOInterruptCB& interrupt) {
    for (;;) {
        // Without a reader a FIFO refuses a writer that does not wait (ENXIO).
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fds_.push_back(fd);
            return 0;
        }
        if (errno != ENXIO && errno != EINTR) return AVERROR(errno);
        if (interrupt.callback && interrupt.callback(interrupt.opaque)) return AVERROR_EXIT;
        ::poll(nullptr, 0, PollSliceMs);
    }
}

} // namespace rvn
