/*
 * Instantiates the C library's entry-point table with hooks that do nothing.
 */
#include "media/MyUtilStubs.h"

namespace rvn::crt {
namespace {
void PostBind() {}
void PreClear() {}
} // namespace

RVN_DEFINE_TYPED_TABLE(MyUtilStubs, RVN_MYUTIL_ENTRIES, PostBind, PreClear)
} // namespace rvn::crt
