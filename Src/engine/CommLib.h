#pragma once
// Routines that the engine and the windows share: time and size texts, paths and
// temporary files, result-file naming, the target frame size, settings, the
// single-instance hand-off, power actions and bitmap effects. The routines that
// need windows are in app/CommLibUI.h.

#include "platform/Bitmap.h"
#include "platform/Power.h"
#include "platform/SettingsStore.h"
#include "platform/SingleInstance.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rvn {

// ---- Text and numbers

// "hh:mm:ss" ("-" in front of a negative time).
std::string FormatSecondsHMS(int64_t seconds);
// "hh:mm:ss.zzz".
std::string FormatMsecHMSZ(int64_t milliseconds);
// "1.5 Kb", " 2 Kb", "3.00 Mb", "5.00 Gb": the unit and the number of digits
// follow the size; a negative size is shown in Kb.
std::string FormatByteSize(int64_t size);
// The integer value of the text, or 0 when it is not an integer.
int StrToIntSafe(const std::string& text);
// The trimmed text with every blank removed.
std::string RemoveSpaces(const std::string& text);
// The trimmed text with every c removed.
std::string RemoveChar(const std::string& text, char c);
// "+" -> blank, "%%" -> "%", "%XY" -> the byte 0xXY; anything else, including a
// "%" without two hexadecimal digits after it, is copied as it is.
std::string UrlDecode(const std::string& text);

// ---- Paths and files (the names are the program's own; they use "/")

// The path with "/" appended unless it is empty or ends in "/".
std::string AddTrailingSlash(const std::string& path);
// The old name of AddTrailingSlash.
inline std::string AddTrailingBackslash(const std::string& path) {
    return AddTrailingSlash(path);
}
// What AddTrailingSlash does: a root folder already ends in "/", and there are no drive roots.
std::string IncludeDirBackslash(const std::string& path);
// The absolute name of a file named relative to base (the current folder when
// base is empty; an absolute name stays as it is). Its folder is resolved by the
// file system, as ".." after a symbolic link leads to the link target's parent,
// not back to where the link lies.
std::string AbsoluteFileName(const std::string& name, const std::string& base = {});
// The path when such a file or folder exists, else empty.
std::string GetTrueFileName(const std::string& path);
// The file name without folder and extension.
std::string ExtractFileBaseName(const std::string& path);
// The path without the extension of its file name.
std::string StripFileExt(const std::string& path);
// The folder for temporary files, with a trailing "/".
std::string GetTempDir();
// Creates a new empty file "TLN??????" + ext in the temporary folder and returns
// its path. Each call gets a file of its own, also when calls come at once.
// Throws Exception when no file can be created there.
std::string MakeTempFileName(const std::string& ext);
// MakeTempFileName(".tmp").
std::string GetOsTempFileName();
// The size of the file in bytes; 0 when it cannot be read.
int64_t GetFileSizeSafe(const std::string& path);
// A file by its device and inode, which stay with it under any name.
struct TFileIdentity {
    uint64_t Device = 0, Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};
// The identity of the file at path; none when there is no such file.
std::optional<TFileIdentity> FileIdentityOf(const std::string& path);
// Gives the file at from the name to, or when another file has that name, the
// first free one of "to (2).ext", "to (3).ext", ...: only the file replaces
// (when given, and still at to) is replaced. The name taken; throws Exception
// with the system's reason when the file cannot be renamed.
std::string RenameToFreeName(const std::string& from, const std::string& to,
                             const std::optional<TFileIdentity>& replaces);
// The name to hand to the converter for a source: the path itself, as Linux file
// names need neither short forms nor the removal of blanks.
std::string GetShortPathNoSpaces(const std::string& path);
// The local copy a browser cache holds for an "http:" address. No browser cache
// is reachable here, so it is always empty and callers show their "not cached" text.
std::string GetUrlCacheFileName(const std::string& url);
// Text in the given code page (an iconv name such as "CP1250") as UTF-8, the
// program's own form of text. "UTF-8" gives the bytes back unchanged, so that a
// file name that is not valid UTF-8 still names its file; a byte that the page
// cannot map becomes U+FFFD. Throws Exception for an unknown code page.
std::string AnsiToWide(const std::string& text, const std::string& codePage);

// ---- Result-file naming

enum class TAffixKind : uint8_t { None = 0, Text = 1, Number = 2 };

// The result-file naming options; the field names are the names of their stored
// values, the initial values are the defaults of a missing value.
struct TBatchProcOptions {
    std::string BatchDefFolder;       // where the window's folder browser starts; not stored
    std::string BatchDestFolder;      // empty: beside the source
    std::string BatchDestFoldersList; // recent destination folders, one per line
    std::string BatchProfile;
    bool BatchFNContOrig = true; // keep the source's base name
    TAffixKind BatchFNPrefType = TAffixKind::Text;
    TAffixKind BatchFNSufType = TAffixKind::None;
    std::string BatchFNPrefix = "rvn_";
    std::string BatchFNSuffix;
    int BatchFNPrefInitN = 1;
    int BatchFNSufInitN = 1;
    bool BatchFNLeadZeroes = false;
    int BatchFNLeadZeroesN = 4;
    int BatchUIMode = -1;

    bool operator==(const TBatchProcOptions&) const = default;
};

// The result path for source: folder (the destination folder, or the source's),
// prefix, base name, suffix and ext. A number prefix or suffix is the first
// number + fileIndex (the source's place in the list), so that every result of
// a list gets its own name and keeps it between runs.
std::string MakeBatchFileName(const std::string& source, const std::string& ext,
                              const TBatchProcOptions& naming, int fileIndex = 0);

// ---- Target frame size

enum class TSizeUnit : int { Pixels = 0, Percent = 1, Scale = 2 };

struct TResizeParams {
    bool KeepAspect = false; // fit into Width x Height keeping the source's aspect
    int Width = 0;
    int Height = 0;
    TSizeUnit WidthUnit = TSizeUnit::Pixels;
    TSizeUnit HeightUnit = TSizeUnit::Pixels;
    int ScaleX = 1000; // thousandths of the source side, for TSizeUnit::Scale
    int ScaleY = 1000;
};

// The frame size for a source of srcWidth x srcHeight. A source without a
// width or height gives the source size back.
void ComputeTargetSize(int& width, int& height, const TResizeParams& resize, int srcWidth, int srcHeight);

// ---- Settings: a value in a Name=Value list when one is given, else directly in
// the store's key; a missing (or, in a list, empty) value reads as the default.

using TStringList = std::vector<std::string>;

// The value of the first "Name=Value" line whose name matches without regard to case.
std::string ListValue(const TStringList& list, const std::string& name);
// Sets the value of name's line, adding one; an empty value removes the line.
void SetListValue(TStringList& list, const std::string& name, const std::string& value);

void WriteBoolSetting(TSettingsStore* store, TStringList* list, const std::string& name, bool value);
void WriteIntSetting(TSettingsStore* store, TStringList* list, const std::string& name, int value);
void WriteStrSetting(TSettingsStore* store, TStringList* list, const std::string& name,
                     const std::string& value);
bool ReadBoolSetting(const TSettingsStore* store, const TStringList* list, const std::string& name, bool def);
int ReadIntSetting(const TSettingsStore* store, const TStringList* list, const std::string& name, int def);
std::string ReadStrSetting(const TSettingsStore* store, const TStringList* list, const std::string& name,
                           const std::string& def);

// ---- Single instance, power

// Hands the command-line arguments to a running instance: file names as
// absolute paths resolved here (".." through the real folders), "http:", "https:" and
// "file:" addresses as they are.
// False without arguments, without a running instance or without its answer.
bool SendCmdLineToRunningInstance(const std::vector<std::string>& args,
                                  const std::string& socketPath = InstanceSocketPath(),
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

// Switches the machine off (or sends it to sleep) through the power backend.
bool ExitWindowsPriv(TPowerAction action);
// The after-compression action: 0 shut down; 1 hibernate, or suspend when
// hibernation is not allowed; 2 suspend. False when nothing was done.
bool DoPowerAction(int action);

// ---- Bitmap effects, on the plain bitmap that the windows wrap in their pictures.
// Both first turn the bitmap into 24 bits per pixel; a bitmap of another depth
// than 8, 15, 16, 24 or 32 raises Exception.

// The disabled look of a picture: every pixel becomes the grey
// g = min(mean of its colours + grayLevel, 240), taken dimPercent of the way to white.
void MakeGrayedBitmap(TBitmap& bitmap, int grayLevel, int dimPercent);
// Lightens every colour of every pixel percent of the way to white (percent > 0)
// or darkens it by -percent (percent < 0); the percentage is limited to -100..100.
void BrightenBitmap(TBitmap& bitmap, int percent);

} // namespace rvn
