#pragma once
// Entry points of the C library, bound from libc.so.6 like the media libraries.
// The pointers live in rvn::crt, not rvn: an unqualified strcmp in our own code
// must stay the linked function, never a pointer that may be unbound.
// Windows spellings map to their C equivalents: _snprintf -> snprintf,
// _vsnprintf -> vsnprintf, strtok -> strtok_r.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/EntryPoints.h"

// X(name, type): the string functions have const and non-const C++ overloads, so
// every entry names its type.
#define RVN_MYUTIL_ENTRIES(X)                                                                                \
    X(atoi, decltype(&::atoi))                                                                               \
    X(fclose, decltype(&::fclose))                                                                           \
    X(ferror, decltype(&::ferror))                                                                           \
    X(fopen, decltype(&::fopen))                                                                             \
    X(fprintf, decltype(&::fprintf))                                                                         \
    X(fread, decltype(&::fread))                                                                             \
    X(fseek, decltype(&::fseek))                                                                             \
    X(ftell, decltype(&::ftell))                                                                             \
    X(fwrite, decltype(&::fwrite))                                                                           \
    X(snprintf, decltype(&::snprintf))                                                                       \
    X(sscanf, decltype(&::sscanf))                                                                           \
    X(strchr, const char* (*)(const char*, int))                                                             \
    X(strcmp, decltype(&::strcmp))                                                                           \
    X(strcspn, decltype(&::strcspn))                                                                         \
    X(strncmp, decltype(&::strncmp))                                                                         \
    X(strrchr, const char* (*)(const char*, int))                                                            \
    X(strstr, const char* (*)(const char*, const char*))                                                     \
    X(strtod, decltype(&::strtod))                                                                           \
    X(strtok_r, decltype(&::strtok_r))                                                                       \
    X(strtol, decltype(&::strtol))                                                                           \
    X(vsprintf, decltype(&::vsprintf))                                                                       \
    X(vsnprintf, decltype(&::vsnprintf))

namespace rvn::crt {
RVN_DECLARE_TYPED_TABLE(MyUtilStubs, RVN_MYUTIL_ENTRIES)
} // namespace rvn::crt
