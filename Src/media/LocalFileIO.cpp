#include "media/LocalFileIO.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "platform/Exception.h"

namespace rvn {

namespace {

constexpr std::string_view FilePrefix = "file:";
constexpr std::string_view ConcatPrefix = "concat:";
constexpr std::string_view NestedCryptoPrefix = "crypto+";
// Protocols that read the resource named after their first ":" (options of
// the form "subfile,,start,0,end,9,,:" come before it).
constexpr std::string_view WrappingProtocols[] = {"async", "cache", "crypto", "subfile"};
constexpr int BufferSize = 32768;
// How long one poll waits before the interrupt callback is asked again.
constexpr int PollSliceMs = 50;

bool IsWrapped(std::string_view name, std::string_view protocol) {
    return name.starts_with(protocol) && name.size() > protocol.size() &&
           (name[protocol.size()] == ':' || name[protocol.size()] == ',');
}

// Whether the libraries read the name through a protocol other than "file".
bool HasOtherProtocol(const std::string& name) {
    if (!avio_find_protocol_name) return false;
    const char* protocol = avio_find_protocol_name(name.c_str());
    return protocol && std::string_view(protocol) != "file";
}

void AddLocalFiles(std::string_view name, std::vector<std::string>& files) {
    for (;;) {
        if (name.starts_with(FilePrefix)) {
            files.emplace_back(name.substr(FilePrefix.size()));
            return;
        }
        if (name.starts_with(ConcatPrefix)) {
            std::string_view parts = name.substr(ConcatPrefix.size());
            for (size_t bar; (bar = parts.find('|')) != std::string_view::npos; parts.remove_prefix(bar + 1))
                AddLocalFiles(parts.substr(0, bar), files);
            return AddLocalFiles(parts, files);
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
        if (!HasOtherProtocol(std::string(name))) files.emplace_back(name);
        return;
    }
}

std::optional<struct stat> StatOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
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

std::vector<std::string> LocalFilesOf(const std::string& name) {
    std::vector<std::string> files;
    AddLocalFiles(name, files);
    return files;
}

bool SameLocalFile(const std::string& a, const std::string& b) {
    for (const std::string& fileA : LocalFilesOf(a))
        for (const std::string& fileB : LocalFilesOf(b))
            if (SameFile(fileA, fileB)) return true;
    return false;
}

std::string SpecialFileOf(const std::string& name) {
    for (const std::string& file : LocalFilesOf(name))
        if (const std::optional<struct stat> info = StatOf(file); info && !S_ISREG(info->st_mode))
            return file;
    return {};
}

std::unique_ptr<TLocalFileIO> TLocalFileIO::OpenSpecial(const std::string& name,
                                                        const AVIOInterruptCB& interrupt) {
    if (HasOtherProtocol(name)) {
        // The protocols would reach it through FFmpeg's file protocol, which may block for good.
        for (const std::string& file : LocalFilesOf(name))
            if (const std::optional<struct stat> info = StatOf(file); info && IsStreamFile(*info))
                RaiseFmt("%s: %s is a pipe, device or socket, which can only be read by its own name",
                         name.c_str(), file.c_str());
        return nullptr;
    }
    const std::string path = name.starts_with(FilePrefix) ? name.substr(FilePrefix.size()) : name;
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

} // namespace rvn
