#pragma once
// System helpers the media components share: pumping the main-thread queue while
// waiting, path and file helpers ("/" is the one path delimiter; appending it is
// IncludeTrailingPathDelimiter of platform/DynLib.h), file sizes and their text,
// tokens, and splitting an option string into arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rvn {

// Runs the calls queued for the main thread; true when any ran. On another
// thread it does nothing and returns false.
bool ProcessMessage();
// Runs queued calls until none is left. Main-thread code that waits for a worker
// which may hand it calls runs this in its wait loop.
void ProcessMessages();

// The text up to and including the last "/" (empty when there is none).
std::string ExtractFilePath(const std::string& fileName);
// The text after the last "/".
std::string ExtractFileName(const std::string& fileName);
// True when the path names something that exists and is not a folder.
bool FileExists(const std::string& fileName);
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& dir);
// The value of an environment variable; empty when it is not set.
std::string GetEnvironmentVariable(const std::string& name);
// The absolute, normalised form of a path, relative to the current folder.
std::string ExpandFileName(const std::string& fileName);

// The size of a file in bytes; -1 for a folder or a missing file.
int64_t FileSizeByName(const std::string& fileName);
// "%.2f GB", "%.2f MB", "%.2f KB" above each unit, else "%d Byte".
std::string FormatFileSizeText(int64_t size);

// The text of s before the first sep (all of s when sep does not occur). With
// remove, s loses that text and the separator (becomes empty without a sep).
std::string FetchToken(std::string& s, const std::string& sep, bool remove);
// The length of a NUL-terminated string; 0 for a null pointer.
size_t StrLen(const char* p);

// Splits a command-line text into arguments by the Windows quoting rules:
// spaces and tabs separate arguments outside quotes; 2n backslashes before a
// quote give n backslashes and the quote toggles quoting; 2n+1 give n and a
// literal quote; other backslashes are literal. Inside quotes, two quotes that
// end the text give a literal quote. A missing argument past the end is simply
// an index past the vector's end.
std::vector<std::string> SplitArgs(const std::string& cmdLine);

} // namespace rvn
