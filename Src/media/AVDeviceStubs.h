#pragma once
// Entry points of AVDevice: one pointer per function we call, named as the export.

#include "media/EntryPoints.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" {
#include <libavdevice/avdevice.h>
}

#define RVN_AVDEVICE_ENTRIES(X)                                                                              \
    X(avdevice_register_all)                                                                                 \
    X(avdevice_version)

namespace rvn {
RVN_DECLARE_TABLE(AVDeviceStubs, RVN_AVDEVICE_ENTRIES)
} // namespace rvn
#pragma GCC diagnostic pop
