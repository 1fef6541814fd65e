/*
 * Turns a message identifier into the text the program shows. All texts sit in one constant table,
 * and LoadResString searches it afresh on each call and hands back a copy. Placeholders such as
 * "%s" come back untouched, so filling them in is left to the caller. ChannelName builds on the
 * same lookup for no audio, mono and stereo, and makes up the name itself for other counts.
 * Nothing here changes after the program is built, so the functions share no mutable state.
 */
#include "engine/StrRes.h"

#include <algorithm>
#include <iterator>

namespace rvn {

namespace {

// One row of the table. Text points to a string literal, which lives as long as the program, so a
// row owns nothing and needs no freeing.
struct TMessage {
    TMsg Id;
    const char* Text;
};

// The lookup compares identifiers, so rows may stand in any order; of two rows with the same Id
// only the first would ever be found. Neighbouring literals are joined with nothing between them,
// so the space at the end of a piece is part of the sentence. The space that ends CannotLoadFile
// and NotRegularFile separates the text from the path put after it. SameNameWarning ends without a
// line break because SameNameWarningEnd begins with one, which puts points 1 and 2 on separate
// lines. A changed text must keep its "%s" and "%d" in number, kind and order.
constexpr TMessage Messages[] = {
    {TMsg::PlayWarning,
     "Please note: some combinations of file format, video and audio codecs can be unplayable on your PC / "
     "portable device. In this case, please use one of the following solutions:\r\n\r\n- if you are making "
     "files "
     "for playing on your PC, update your video/audio codecs (through your system's package "
     "manager);\r\n\r\n- if "
     "you are making files for playing on a portable device: read specs of this device to learn about "
     "supported "
     "formats, codecs, maximum bitrates and frame size. Use supported options and test resulting files on "
     "that "
     "device;\r\n\r\n- try various defined codecs / file formats;\r\n\r\n- contact our technical support "
     "(for "
     "registered users);\r\n"},
    {TMsg::KbitPerSec, "kbit/s"},
    {TMsg::NoAudio, "No audio"},
    {TMsg::Mono, "Mono"},
    {TMsg::Stereo, "Stereo"},
    {TMsg::NotSupported, "Not supported"},
    {TMsg::RecommendedBitrate, "Recommended Bitrate for this %s: "},
    {TMsg::BitrateRange, "%d ... %d kbit/s"},
    {TMsg::FrameSize, "Frame Size"},
    {TMsg::File, "file"},
    {TMsg::InvalidCombination, "Invalid combination of video format, codecs, and/or video editing options"},
    {TMsg::LowQualityWarning,
     "You have set the Video Bitrate lower than the Recommended bitrate. This will result to low video "
     "quality of "
     "the compressed file.  To get better video quality, please use one of the following solutions:\r\n\r\n- "
     "reduce the Video Frame Size;\r\n- set a higher Video Bitrate;\r\n- select one of the best Video Codecs "
     "(MPEG-4 h.264 or 265) instead of \"Original\";\r\n- read the help file (Help menu) for more "
     "information;\r\n\r\nWould you like to correct your settings?\r\nClick \"Yes\" to do not start "
     "compressing "
     "right now, or \"No\" to continue anyway."},
    {TMsg::OrigOptWarning,
     "You have set some options to \"Original\". However, RVN does not support all of the existing formats "
     "and "
     "codecs. For unsupported formats/codecs RVN tries to use close or default ones. If RVN fails to "
     "process, or "
     "the resulting file is unplayable in your media player/device, please use one of the following "
     "solutions:\r\n\r\n- change options from \"Original\" to defined;\r\n- change audio bitrate (for audio "
     "codec);\r\n- try various defined codecs / file formats;\r\n- contact our technical support (for "
     "registered "
     "users);"},
    {TMsg::AboutLine1, "Ravelin 2019"},
    {TMsg::AboutLine2, "Ravelin is a trademark of Tolvane."},
    {TMsg::AboutLine3, "Copyright (c) 2019 Tolvane. All rights reserved."},
    {TMsg::AboutLine4, "\r\nThis program is protected by copyright law. Unauthorised copying or distribution "
                       "of this program, or of "
                       "any part of it, is prohibited."},
    {TMsg::AboutLine5, "Thank you for using Ravelin!"},
    {TMsg::AboutLine6, "Please send us your comments and suggestions."},
    {TMsg::SameNameWarningEnd,
     "\r\n2     The destination folder will contain processed files mixed amid source files\r\n\r\nWould you "
     "like to proceed?"},
    {TMsg::Kb, "Kb"},
    {TMsg::Mb, "Mb"},
    {TMsg::Gb, "Gb"},
    {TMsg::Yes, "Yes"},
    {TMsg::Cancel, "Cancel"},
    {TMsg::OpensThisProfile, "Opens this profile"},
    {TMsg::ColorDepthWarning, "Current graphics mode cannot display a great number of colors to view images "
                              "properly.   We recommend you "
                              "to change the 16 bit (Hi-Color) or 24(32) bit (True Color) graphics mode."},
    {TMsg::CannotLoadFile, "Cannot load file "},
    {TMsg::TerminateCompressing, "Terminate video compressing ?"},
    {TMsg::WebAddress, "Web addresses cannot be compressed. Please give a local video file."},
    {TMsg::ProfileNotSelected, "Compresssion profile is not selected"},
    {TMsg::DestFolderNotSelected, "Destination folder is not selected"},
    {TMsg::NamesWillNotDiffer, "Resulting file names will not differ"},
    {TMsg::SameNameWarning,
     "Source and resulting file names are identical. This may cause: \r\n\r\n1     Source files will be "
     "replaced by processed files. The size, quality, or other values of original files may be lost"},
    {TMsg::NotRegularFile, "This is not a video file but a folder, device, pipe or socket, so it cannot be "
                           "compressed: "},
    {TMsg::CannotCreateFolder, "Cannot create the destination folder %s: %s"},
    {TMsg::CannotSaveResult, "Cannot save the resulting file %s: %s"},
    {TMsg::NotAProfile, "This is not a compression profile"},
    {TMsg::TooFewColours, "The screen shows too few colours for Ravelin to draw its windows. Please change "
                          "to the 16 bit (Hi-Color) or 24(32) bit (True Color) graphics mode."},
    {TMsg::TrimStartPastEnd, "The part to keep starts at %s, after the end of the video (%s)."},
    {TMsg::TrimEndNotAfterStart, "The part to keep ends at %s, which is not after its start (%s)."},
};

} // namespace

// Returns a new string that the caller may alter or append to without touching the table.
std::string LoadResString(TMsg id) {
    // A linear scan that stops at the first row whose Id equals id.
    const auto found = std::find_if(std::begin(Messages), std::end(Messages),
                                    [id](const TMessage& m) { return m.Id == id; });
    // The end check has to come before the dereference, since std::end points past the last row.
    // An identifier without a row gets the fallback text and raises no error.
    return found != std::end(Messages) ? found->Text : "";
}

// Takes any int: counts other than 0, 1 and 2, negative ones included, fall to the default branch,
// so 6 gives "6 ch".
std::string ChannelName(int channels) {
    switch (channels) {
    case 0:
        return LoadResString(TMsg::NoAudio);
    case 1:
        return LoadResString(TMsg::Mono);
    case 2:
        return LoadResString(TMsg::Stereo);
    default:
        // This suffix is written here and not in the table, so a change to the messages does not
        // reach it.
        return std::to_string(channels) + " ch";
    }
}

} // namespace rvn
