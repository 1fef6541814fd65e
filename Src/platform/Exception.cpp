/*
 * Turns printf-style text into strings, exceptions and lines on the standard error stream. StrFmt
 * and RaiseFmt only unpack their arguments; the sizing is done in StrFmtV.
 */
#include "platform/Exception.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace rvn {

std::string StrFmtV(const char* fmt, va_list args) {
    char small[512];
    va_list attempt;
    va_copy(attempt, args);
    // The result is the full length without the terminator, even when the text was cut: 511 fits
    // in small, 512 takes a second pass into 513 bytes.
    int needed = std::vsnprintf(small, sizeof small, fmt, attempt);
    va_end(attempt);
    if (needed < 0) return {};
    if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
    std::vector<char> big(static_cast<size_t>(needed) + 1);
    va_copy(attempt, args);
    std::vsnprintf(big.data(), big.size(), fmt, attempt);
    va_end(attempt);
    return std::string(big.data(), needed);
}

std::string StrFmt(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = StrFmtV(fmt, args);
    va_end(args);
    return text;
}

void RaiseFmt(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = StrFmtV(fmt, args);
    va_end(args);
    throw Exception(text);
}

void ReportException(const char* whatFailed, const std::exception_ptr& error) {
    try {
        // Rethrowing is how the stored exception's type is found again; error must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", whatFailed, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", whatFailed);
    }
}

std::string SysErrorMessage(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // The pointer, not buffer, holds the answer.
    return text ? text : StrFmt("System error %d", code);
}

} // namespace rvn
