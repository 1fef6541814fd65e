#pragma once
// The one exception type of Ravelin, and printf-style formatting into std::string.

#include <cstdarg>
#include <exception>
#include <stdexcept>
#include <string>

namespace rvn {

// printf-style formatting that never truncates. The argument list is copied for
// each attempt, so a retry after an overflow never reads a used va_list.
std::string StrFmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string StrFmtV(const char* fmt, va_list args);

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    const std::string Message() const { return what(); }
};

// Raises an Exception whose message is formatted from fmt and its arguments.
[[noreturn]] void RaiseFmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes "<what failed>: <message>" to the standard error stream: for failures
// that no caller can take (callbacks, calls nobody waits for).
void ReportException(const char* whatFailed, const std::exception_ptr& error);

// The text of a system error code (errno), as strerror gives it.
std::string SysErrorMessage(int code);

} // namespace rvn
