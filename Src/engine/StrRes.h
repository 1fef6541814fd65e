#pragma once
// The user messages: every text the program shows that may be translated, looked
// up by identifier each time it is shown. "\r\n" marks a line break.

#include <string>

namespace rvn {

// The product's name, as captions and messages show it.
inline constexpr char ProductName[] = "Ravelin";

enum class TMsg : int {
    PlayWarning = 65136,
    KbitPerSec = 65137,
    NoAudio = 65138,
    Mono = 65139,
    Stereo = 65140,
    NotSupported = 65141,
    RecommendedBitrate = 65142, // "%s": what the bitrate is recommended for
    BitrateRange = 65143,       // two "%d": lowest and highest
    FrameSize = 65144,
    File = 65145,
    InvalidCombination = 65165,
    LowQualityWarning = 65166,
    OrigOptWarning = 65167,
    AboutLine1 = 65209,
    AboutLine2 = 65210,
    AboutLine3 = 65211,
    AboutLine4 = 65212,
    AboutLine5 = 65213,
    AboutLine6 = 65214,
    SameNameWarningEnd = 65216, // follows SameNameWarning
    Kb = 65219,
    Mb = 65220,
    Gb = 65221,
    Yes = 65223,
    Cancel = 65225,
    OpensThisProfile = 65229,
    ColorDepthWarning = 65230,
    CannotLoadFile = 65241, // followed by the path
    TerminateCompressing = 65242,
    WebAddress = 65243,
    ProfileNotSelected = 65244,
    DestFolderNotSelected = 65245,
    NamesWillNotDiffer = 65246,
    SameNameWarning = 65247,
    NotRegularFile = 65248,     // followed by the path
    CannotCreateFolder = 65249, // two "%s": the folder and the system's reason
    CannotSaveResult = 65250,   // two "%s": the result file and the system's reason
    NotAProfile = 65251,
    TooFewColours = 65252,
    TrimStartPastEnd = 65270,     // two "%s": the trim start and the file's length
    TrimEndNotAfterStart = 65271, // two "%s": the trim end and the trim start
};

std::string LoadResString(TMsg id);

// The name of an audio channel count: "No audio", "Mono", "Stereo", "3 ch" ... "8 ch".
std::string ChannelName(int channels);

} // namespace rvn
