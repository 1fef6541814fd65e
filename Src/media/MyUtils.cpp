/*
 * Small helpers over the system and standard library for files, text and the main-thread queue.
 * Failed system lookups show only in the return value: an empty string, false, -1 or, for
 * ExpandFileName, the unchanged input. The helpers keep no state of their own, but SetCurrentDir
 * moves the whole process, and relative paths given to the others resolve against that folder.
 */
#include "media/MyUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/MainThread.h"

namespace rvn {

bool ProcessMessage() {
    return CheckSynchronize();
}

void ProcessMessages() {
    // Calls queued while one pass runs are picked up by the next pass.
    while (ProcessMessage()) {
    }
}

std::string ExtractFilePath(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool FileExists(const std::string& fileName) {
    struct stat info {};
    // stat follows symbolic links, so a dangling link counts as missing, while a FIFO or device
    // counts as existing.
    return ::stat(fileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string GetCurrentDir() {
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::current_path(error);
    return error ? std::string() : dir.string();
}

bool SetCurrentDir(const std::string& dir) {
    return ::chdir(dir.c_str()) == 0;
}

std::string GetEnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

std::string ExpandFileName(const std::string& fileName) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(fileName, error);
    // Normalising is purely textual: "/a/link/../b" becomes "/a/b" even when link points to
    // another folder.
    return error ? fileName : full.lexically_normal().string();
}

int64_t FileSizeByName(const std::string& fileName) {
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

namespace {

// "%.2f <unit>" of size / unit, independent of the locale.
std::string FormatInUnit(int64_t size, double unit, const char* unitName) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(size) / unit,
                                      std::chars_format::fixed, 2);
    // to_chars writes no terminating NUL, so the text's end comes from result.ptr.
    return std::string(text, result.ptr) + " " + unitName;
}

} // namespace

std::string FormatFileSizeText(int64_t size) {
    constexpr int64_t KB = 1024, MB = 1024 * KB, GB = 1024 * MB;
    // The comparisons are strict: 1024 gives "1024 Byte", 1536 gives "1.50 KB".
    if (size > GB) return FormatInUnit(size, GB, "GB");
    if (size > MB) return FormatInUnit(size, MB, "MB");
    if (size > KB) return FormatInUnit(size, KB, "KB");
    return std::to_string(size) + " Byte";
}

std::string FetchToken(std::string& s, const std::string& sep, bool remove) {
    const size_t at = sep.empty() ? std::string::npos : s.find(sep);
    std::string token = s.substr(0, at);
    // The token is already copied here. With "a,b" and ",", at is 1, so two characters go and "b"
    // remains.
    if (remove) s.erase(0, at == std::string::npos ? std::string::npos : at + sep.size());
    return token;
}

size_t StrLen(const char* p) {
    return p ? std::strlen(p) : 0;
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> SplitArgs(const std::string& cmdLine) {
    std::vector<std::string> args;
    const char* p = cmdLine.c_str();
    bool inQuotes = false;
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (*p == '\0') break;
        // Added before any character is read, so a quoted empty string still yields an empty
        // argument.
        std::string& arg = args.emplace_back();
        for (;;) {
            bool copy = true;
            size_t backslashes = 0;
            for (; *p == '\\'; ++p)
                ++backslashes;
            if (*p == '"') {
                if (backslashes % 2 == 0) {
                    // Two quotes inside quotes that end the text stand for one literal
                    // quote; elsewhere each quote just toggles quoting.
                    if (inQuotes && p[1] == '"' && p[2] == '\0')
                        ++p;
                    else
                        copy = false;
                    inQuotes = !inQuotes;
                }
                // Backslashes are halved only before a quote. Three of them give one backslash,
                // and the odd count leaves copy true, so the quote is literal.
                backslashes /= 2;
            }
            arg.append(backslashes, '\\');
            // Unclosed quotes end with the text, as the NUL is tested regardless of inQuotes.
            if (*p == '\0' || (!inQuotes && IsBlank(*p))) break;
            if (copy) arg += *p;
            ++p;
        }
    }
    return args;
}

} // namespace rvn
