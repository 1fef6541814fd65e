/*
 * Lists the SoundTouch functions the program calls and declares the table of pointers made from
 * that list. The library's own header supplies the prototypes, and the matching source file hands
 * the same list to RVN_DEFINE_TABLE, so declaration and definition work from the same names. The
 * deprecation warning is off from after the push until the pop, which covers both the library's
 * header and the table.
 */
#pragma once
// Entry points of SoundTouch: one pointer per function we call, named as the export.

#include "media/EntryPoints.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <SoundTouchDLL.h>

// X is a macro of one argument, applied once to each name, so the one list can produce different
// code per entry. Another function needs its own X line here, spelled exactly as the export, with
// a backslash on every line but the last. The _i16 entries work on 16-bit integer samples where
// their namesakes work on float ones, so a buffer must go to the form that fits it.
#define RVN_SOUNDTOUCH_ENTRIES(X)                                                                            \
    X(soundtouch_createInstance)                                                                             \
    X(soundtouch_destroyInstance)                                                                            \
    X(soundtouch_getVersionString)                                                                           \
    X(soundtouch_getVersionString2)                                                                          \
    X(soundtouch_getVersionId)                                                                               \
    X(soundtouch_setRate)                                                                                    \
    X(soundtouch_setTempo)                                                                                   \
    X(soundtouch_setRateChange)                                                                              \
    X(soundtouch_setTempoChange)                                                                             \
    X(soundtouch_setPitch)                                                                                   \
    X(soundtouch_setPitchOctaves)                                                                            \
    X(soundtouch_setPitchSemiTones)                                                                          \
    X(soundtouch_setChannels)                                                                                \
    X(soundtouch_setSampleRate)                                                                              \
    X(soundtouch_flush)                                                                                      \
    X(soundtouch_putSamples)                                                                                 \
    X(soundtouch_putSamples_i16)                                                                             \
    X(soundtouch_clear)                                                                                      \
    X(soundtouch_setSetting)                                                                                 \
    X(soundtouch_getSetting)                                                                                 \
    X(soundtouch_numUnprocessedSamples)                                                                      \
    X(soundtouch_receiveSamples)                                                                             \
    X(soundtouch_receiveSamples_i16)                                                                         \
    X(soundtouch_numSamples)                                                                                 \
    X(soundtouch_isEmpty)

namespace rvn {
// Stays before the pop so that naming a deprecated function here gives no warning. The pop
// restores the including file's setting, so a source file that expands the list again has to turn
// the warning off itself.
RVN_DECLARE_TABLE(SoundTouchStubs, RVN_SOUNDTOUCH_ENTRIES)
} // namespace rvn
#pragma GCC diagnostic pop
