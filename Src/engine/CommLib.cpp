/*
 * Gathers the engine's small helpers: text and size formatting, file names and renaming, the
 * target frame size, settings access, the hand-over to a running instance, power actions and
 * bitmap effects. They are free functions that keep no state between calls and build on one
 * another. Result names come from MakeBatchFileName, and RenameToFreeName moves a file to a name
 * without replacing another one. Settings calls all end in either a "name=value" list or a
 * settings store, the list winning when both are given. The bitmap effects first bring their
 * picture to 24 bits and change it in place.
 */
#include "engine/CommLib.h"

#include "engine/StrRes.h"
#include "platform/Exception.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace rvn {

namespace fs = std::filesystem;

namespace {

// printf's "%W.Pf" without the C locale: always a "." and left-padded to width.
std::string FormatFixed(double value, int width, int precision) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // to_chars writes no terminating null, so the end of the text comes from result.ptr.
    std::string text(buffer, result.ptr);
    if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// printf's "%.Nd" for a non-negative number.
std::string ZeroPadded(int64_t value, size_t digits) {
    std::string text = std::to_string(value);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

// Hours are not wrapped into days and may take more than two digits: 3725 gives "01:02:05", 360000
// gives "100:00:00". The seconds must not be negative; callers put the sign in front themselves.
std::string FormatHMS(int64_t seconds) {
    return ZeroPadded(seconds / 3600, 2) + ":" + ZeroPadded(seconds / 60 % 60, 2) + ":" +
           ZeroPadded(seconds % 60, 2);
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which UrlDecode uses as its
// validity test.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The folder part of path, with its trailing "/"; empty for a bare name.
std::string ExtractFileDir(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string AffixNumber(int firstNumber, int fileIndex, const TBatchProcOptions& naming) {
    // Added in 64 bits, since the sum of two ints may not fit an int. A first number of 5 and file
    // index 2 give 7, written "007" with three digits asked for. A negative number skips the
    // padding, which would put zeroes before its minus sign.
    const int64_t number = int64_t{firstNumber} + fileIndex;
    if (!naming.BatchFNLeadZeroes || number < 0) return std::to_string(number);
    return ZeroPadded(number, static_cast<size_t>(std::max(naming.BatchFNLeadZeroesN, 0)));
}

std::string Affix(TAffixKind kind, const std::string& text, int firstNumber, int fileIndex,
                  const TBatchProcOptions& naming) {
    switch (kind) {
    case TAffixKind::Text:
        return text;
    case TAffixKind::Number:
        return AffixNumber(firstNumber, fileIndex, naming);
    case TAffixKind::None:
        break;
    }
    return {};
}

// A side given in its unit, as pixels of a source side.
int SideInPixels(int value, TSizeUnit unit, int scale, int sourceSide) {
    // Percent takes the value itself: 50 of a 1280 side gives 640. Scale ignores the value and
    // reads its own number in thousandths: 500 also gives 640. Pixels passes the value through
    // without looking at the source.
    switch (unit) {
    case TSizeUnit::Percent:
        return static_cast<int>(std::nearbyint(value * sourceSide * 0.01));
    case TSizeUnit::Scale:
        return static_cast<int>(std::nearbyint(sourceSide * (scale * 0.001)));
    case TSizeUnit::Pixels:
        break;
    }
    return value;
}

int Rounded(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// Arguments with these prefixes must not be turned into absolute file names by
// SendCmdLineToRunningInstance. The comparison is case-sensitive.
bool IsAddress(const std::string& arg) {
    return arg.starts_with("http:") || arg.starts_with("https:") || arg.starts_with("file:");
}

// Owns one iconv descriptor. Copying is forbidden because two owners would close it twice. When
// the constructor throws, the destructor does not run, so the invalid handle is never closed.
class TIconv {
  public:
    TIconv(const std::string& to, const std::string& from) : handle_(::iconv_open(to.c_str(), from.c_str())) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) RaiseFmt("Unknown code page \"%s\"", from.c_str());
    }
    ~TIconv() { ::iconv_close(handle_); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    iconv_t Get() const { return handle_; }

  private:
    iconv_t handle_;
};

bool IsUtf8Name(const std::string& codePage) {
    return SameText(codePage, "UTF-8") || SameText(codePage, "UTF8");
}

// ---- Bitmaps

struct TColour {
    uint8_t B, G, R;
};

uint8_t Expand5Bits(unsigned value) {
    // The top bits are repeated in the freed low bits so that the full range is reached: 31 gives
    // 248 | 7 = 255, where a plain shift would stop at 248.
    return static_cast<uint8_t>((value << 3) | (value >> 2));
}
uint8_t Expand6Bits(unsigned value) {
    // Same idea with six bits: 63 gives 252 | 3 = 255.
    return static_cast<uint8_t>((value << 2) | (value >> 4));
}

TColour PixelColour(const TBitmap& bitmap, const uint8_t* row, int x) {
    switch (bitmap.BitsPerPixel) {
    case 8: {
        // An index past the end of the palette reads as black instead of reading outside it.
        // Palette entries hold blue in the lowest byte.
        const uint32_t rgb = row[x] < bitmap.Palette.size() ? bitmap.Palette[row[x]] : 0;
        return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
    }
    case 15: {
        // The two bytes are joined low byte first, then split five bits each from blue upwards;
        // the top bit is ignored.
        const unsigned word = row[2 * x] | (row[2 * x + 1] << 8);
        return {Expand5Bits(word & 31), Expand5Bits((word >> 5) & 31), Expand5Bits((word >> 10) & 31)};
    }
    case 16: {
        // Green has six bits here, so red starts at bit 11: the word 0xF800 is pure red and gives
        // 255 for it.
        const unsigned word = row[2 * x] | (row[2 * x + 1] << 8);
        return {Expand5Bits(word & 31), Expand6Bits((word >> 5) & 63), Expand5Bits(word >> 11)};
    }
    case 24:
        return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    default:
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2]}; // 32
    }
}

void ConvertTo24Bits(TBitmap& bitmap) {
    // The depth is checked before any pixel is read, because PixelColour treats every depth it
    // does not list as 32 bits.
    switch (bitmap.BitsPerPixel) {
    case 24:
        return;
    case 8:
    case 15:
    case 16:
    case 32:
        break;
    default:
        RaiseFmt("Invalid BitsPixel %d", bitmap.BitsPerPixel);
    }
    // Built separately and moved in at the end: source and target rows differ in length, so the
    // pixels cannot be rewritten in place.
    TBitmap converted;
    converted.SetSize(bitmap.Width, bitmap.Height, 24);
    for (int y = 0; y < bitmap.Height; ++y) {
        const uint8_t* source = bitmap.Row(y);
        uint8_t* target = converted.Row(y);
        for (int x = 0; x < bitmap.Width; ++x) {
            const TColour colour = PixelColour(bitmap, source, x);
            target[3 * x] = colour.B;
            target[3 * x + 1] = colour.G;
            target[3 * x + 2] = colour.R;
        }
    }
    bitmap = std::move(converted);
}

// Calls change(pixel) for the three colour bytes of every pixel of a 24-bit
// bitmap; the padding at the end of each row stays as it is.
template <class TChange> void ForEachPixel24(TBitmap& bitmap, TChange change) {
    for (int y = 0; y < bitmap.Height; ++y) {
        uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width; ++x)
            change(row + 3 * x);
    }
}

uint8_t ClampToByte(int value) {
    // Clamped before narrowing; a bare cast would wrap 256 round to 0.
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

} // namespace

// ---- Text and numbers

std::string FormatSecondsHMS(int64_t seconds) {
    return seconds < 0 ? "-" + FormatHMS(-seconds) : FormatHMS(seconds);
}

std::string FormatMsecHMSZ(int64_t milliseconds) {
    // The sign is taken from the whole value because the seconds alone can lose it: -500 ms has
    // zero full seconds and still has to give "-00:00:00.500".
    const std::string sign = milliseconds < 0 ? "-" : "";
    const int64_t ms = std::abs(milliseconds);
    return sign + FormatHMS(ms / 1000) + "." + ZeroPadded(ms % 1000, 3);
}

std::string FormatByteSize(int64_t size) {
    constexpr double KiB = 1024.0, MiB = 1048576.0, GiB = 1073741824.0;
    const double bytes = static_cast<double>(size);
    const std::string kb = " " + LoadResString(TMsg::Kb), mb = " " + LoadResString(TMsg::Mb);
    // The limits are tested in rising order, each branch relying on the ones before it. Decimals
    // go away as the number grows: 1536 bytes show as "1.5" and 51200 as "50" in the KB unit,
    // 5242880 as "5.00" in the MB unit. Exactly 2048 gives " 2", padded to two places.
    if (size < 2048) return FormatFixed(bytes / KiB, 2, 1) + kb;
    if (size < 102400) return FormatFixed(bytes / KiB, 2, 0) + kb;
    if (size < 1048576) return FormatFixed(bytes / KiB, 3, 0) + kb;
    if (size < 10485760) return FormatFixed(bytes / MiB, 2, 2) + mb;
    if (size < 104857600) return FormatFixed(bytes / MiB, 2, 1) + mb;
    if (size < 1073741824) return FormatFixed(bytes / MiB, 3, 0) + mb;
    return FormatFixed(bytes / GiB, 2, 2) + " " + LoadResString(TMsg::Gb);
}

int StrToIntSafe(const std::string& text) {
    return ParseInt(text).value_or(0);
}

std::string RemoveSpaces(const std::string& text) {
    return RemoveChar(text, ' ');
}

std::string RemoveChar(const std::string& text, char c) {
    // Trimming comes first and happens whatever c is, so the ends are trimmed even when another
    // character is being removed.
    std::string result = Trim(text);
    std::erase(result, c);
    return result;
}

// Decodes "+" to a blank, "%%" to one percent sign and "%20" to the byte 0x20. An incomplete or
// malformed escape is copied unchanged, so "100%" and "%zz" survive. Decoded bytes are appended as
// they are, without a check that they form valid UTF-8.
std::string UrlDecode(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            decoded += '%';
            ++i;
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            // Steps over the two digits; the loop's own increment steps over the percent sign.
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

// ---- Paths and files

std::string AddTrailingSlash(const std::string& path) {
    // An empty path stays empty, because a lone "/" would turn "no folder" into the root.
    return path.empty() || path.ends_with('/') ? path : path + "/";
}

std::string IncludeDirBackslash(const std::string& path) {
    return AddTrailingSlash(path);
}

std::string GetTrueFileName(const std::string& path) {
    std::error_code error;
    // With the error code given, exists reports a failed lookup as false instead of throwing, so
    // such a path gives an empty result too.
    return !path.empty() && fs::exists(path, error) ? path : std::string();
}

std::string ExtractFileBaseName(const std::string& path) {
    // The length of the folder part, slash included, is where the name starts: "/v/film.tar.gz"
    // gives "film.tar", losing only the last extension.
    return StripFileExt(path.substr(ExtractFileDir(path).size()));
}

std::string StripFileExt(const std::string& path) {
    // Searching for either character tells a file's extension from a dot in a folder name: in
    // "/a.b/film" the slash is found last and the path is returned whole.
    const size_t dot = path.find_last_of("./");
    return dot != std::string::npos && path[dot] == '.' ? path.substr(0, dot) : path;
}

std::string GetTempDir() {
    std::error_code error;
    const fs::path dir = fs::temp_directory_path(error);
    return AddTrailingSlash(error ? "/tmp" : dir.string());
}

std::string MakeTempFileName(const std::string& ext) {
    // mkostemps needs the six X's right before the suffix and overwrites them in path with the
    // characters it chose, so path holds the real name afterwards.
    std::string path = GetTempDir() + "TLNXXXXXX" + ext;
    const int fd = ::mkostemps(path.data(), static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd < 0)
        RaiseFmt("Cannot create a temporary file in %s: %s", GetTempDir().c_str(),
                 SysErrorMessage(errno).c_str());
    ::close(fd);
    // The empty file is left on disk on purpose: its existence reserves the name. Removing it is
    // up to the caller.
    return path;
}

std::string GetOsTempFileName() {
    return MakeTempFileName(".tmp");
}

int64_t GetFileSizeSafe(const std::string& path) {
    struct stat info {};
    // Gives 0 for a missing file and for anything but a regular file, so a size of 0 does not
    // prove that the file exists. Unlike FileIdentityOf, stat follows symbolic links.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
}

std::optional<TFileIdentity> FileIdentityOf(const std::string& path) {
    struct stat info {};
    // lstat describes a symbolic link itself, not its target. That matches rename, which replaces
    // the link and leaves the target alone.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return TFileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

namespace {

// Renames without replacing a file of the name to: 0, or the system's error
// (EEXIST when the name is taken).
int RenameNoReplace(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so no other process can take the name in between.
    // Only EINVAL and ENOSYS, meaning that the flag or the call is not supported, lead on to the
    // fallbacks; every other error is final.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot rename so: a link is refused on a taken name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    // EPERM and EOPNOTSUPP are taken to mean that the file system has no hard links; EEXIST, the
    // taken name, is returned here.
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Nor links: only a look just before the rename is left.
    if (::access(to.c_str(), F_OK) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

// Renames from to the wanted name or, when that is taken, to the first free numbered one:
// "film.mp4", then "film (2).mp4", "film (3).mp4". Returns the name really used, which callers
// must go on with, and throws on any other error.
std::string RenameToFreeName(const std::string& from, const std::string& to,
                             const std::optional<TFileIdentity>& replaces) {
    // Overwriting is allowed only while the name still belongs to the very file the caller meant
    // to replace. If that file is gone or another one has taken its place, the identities differ
    // and the numbered search below protects the newcomer.
    if (replaces && FileIdentityOf(to) == replaces) {
        if (::rename(from.c_str(), to.c_str()) != 0) throw Exception(SysErrorMessage(errno));
        return to;
    }
    const std::string ext = fs::path(to).extension().string();
    const std::string stem = to.substr(0, to.size() - ext.size());
    std::string name = to;
    for (int number = 2;; ++number) {
        // Trying the rename itself, rather than looking for a free name first, leaves the decision
        // to RenameNoReplace. The loop ends on success or on an error other than EEXIST.
        const int error = RenameNoReplace(from, name);
        if (error == 0) return name;
        if (error != EEXIST) throw Exception(SysErrorMessage(error));
        name = stem + " (" + std::to_string(number) + ")" + ext;
    }
}

std::string GetShortPathNoSpaces(const std::string& path) {
    return path;
}

std::string GetUrlCacheFileName(const std::string&) {
    return {};
}

// Despite its name the result is UTF-8 in a plain string. Text already in UTF-8 is returned
// unchanged and unchecked; an unknown code page throws from TIconv.
std::string AnsiToWide(const std::string& text, const std::string& codePage) {
    if (IsUtf8Name(codePage)) return text;
    TIconv converter("UTF-8", codePage);
    std::string wide;
    // iconv takes a non-const pointer for its input but only advances it; the text itself is not
    // written to.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = ::iconv(converter.Get(), &in, &inLeft, &out, &outLeft);
        // Appended before the result is examined, because iconv also delivers what it converted
        // ahead of an error.
        wide.append(buffer, out);
        // E2BIG only means that the buffer is full. The input pointer and count have already moved
        // on, so the next round continues with an empty buffer.
        if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
        wide += "\xEF\xBF\xBD"; // U+FFFD for a byte the page does not map (EILSEQ, or EINVAL at the end)
        // Skipping one byte guarantees progress; without it the same bad byte would fail forever.
        ++in;
        --inLeft;
    }
    return wide;
}

// ---- Result-file naming

std::string MakeBatchFileName(const std::string& source, const std::string& ext,
                              const TBatchProcOptions& naming, int fileIndex) {
    // Joins prefix, optional original name and suffix. For "/v/film.avi" with a number prefix
    // starting at 1, file index 0, two digits, no suffix and ext ".mp4", the result is
    // "/v/01film.mp4". The extension must bring its own dot, and without a destination folder the
    // result goes beside the source.
    std::string name = naming.BatchFNContOrig ? ExtractFileBaseName(source) : std::string();
    name = Affix(naming.BatchFNPrefType, naming.BatchFNPrefix, naming.BatchFNPrefInitN, fileIndex, naming) +
           name +
           Affix(naming.BatchFNSufType, naming.BatchFNSuffix, naming.BatchFNSufInitN, fileIndex, naming);
    const std::string folder =
        naming.BatchDestFolder.empty() ? ExtractFileDir(source) : AddTrailingSlash(naming.BatchDestFolder);
    return folder + name + ext;
}

// ---- Target frame size

void ComputeTargetSize(int& width, int& height, const TResizeParams& resize, int srcWidth, int srcHeight) {
    // The source size is the answer for every early return. The check below also keeps the aspect
    // and the later divisions away from zero sides.
    width = srcWidth;
    height = srcHeight;
    if (srcWidth <= 0 || srcHeight <= 0) return;
    const double aspect = static_cast<float>(srcWidth) / static_cast<float>(srcHeight);
    const int boxWidth = SideInPixels(resize.Width, resize.WidthUnit, resize.ScaleX, srcWidth);
    const int boxHeight = SideInPixels(resize.Height, resize.HeightUnit, resize.ScaleY, srcHeight);
    // Fits the picture into the box. A 1920x1080 source has an aspect of about 1.78: for a box of
    // 1000x500, 1000 exceeds 889, so the height limits and the result is 889x500. For 640x480, 640
    // is below 853, so the width limits and gives 640x360.
    if (resize.KeepAspect) {
        // The box's own numbers decide which side limits, whatever their unit.
        if (resize.Width >= aspect * resize.Height) {
            height = boxHeight;
            width = Rounded(height * aspect);
        } else {
            width = boxWidth;
            height = Rounded(width / aspect);
        }
        return;
    }
    if (boxWidth == 0 && boxHeight == 0) return; // nothing asked: keep the source size
    // A side of 0 means "not given" and follows from the other through the source's aspect: 0x540
    // for a 1920x1080 source gives 960x540. With both sides given the picture is stretched to
    // them.
    width = boxWidth != 0 ? boxWidth : Rounded(boxHeight * aspect);
    height = boxHeight != 0 ? boxHeight : Rounded(boxWidth / aspect);
}

// ---- Settings

std::string ListValue(const TStringList& list, const std::string& name) {
    // The first line whose name matches, ignoring case, wins. Only the first "=" separates, so a
    // value may contain more of them. A missing name and an empty value look the same to the
    // caller.
    for (const std::string& line : list) {
        const size_t separator = line.find('=');
        if (separator != std::string::npos && SameText(std::string_view(line).substr(0, separator), name))
            return line.substr(separator + 1);
    }
    return {};
}

void SetListValue(TStringList& list, const std::string& name, const std::string& value) {
    const auto line = std::find_if(list.begin(), list.end(), [&name](const std::string& entry) {
        const size_t separator = entry.find('=');
        return separator != std::string::npos && SameText(std::string_view(entry).substr(0, separator), name);
    });
    // An empty value removes the line instead of storing "name=", which the readers could not tell
    // from a missing one anyway.
    if (value.empty()) {
        if (line != list.end()) list.erase(line);
    } else if (line != list.end()) {
        *line = name + "=" + value;
    } else {
        list.push_back(name + "=" + value);
    }
}

void WriteStrSetting(TSettingsStore* store, TStringList* list, const std::string& name,
                     const std::string& value) {
    // With neither a list nor a store the value is silently dropped.
    if (list)
        SetListValue(*list, name, value);
    else if (store)
        store->WriteString("", name, value);
}

void WriteBoolSetting(TSettingsStore* store, TStringList* list, const std::string& name, bool value) {
    // Written as a number because ReadBoolSetting reads through ReadIntSetting; words such as
    // "true" would not parse there.
    WriteStrSetting(store, list, name, value ? "1" : "0");
}

void WriteIntSetting(TSettingsStore* store, TStringList* list, const std::string& name, int value) {
    WriteStrSetting(store, list, name, std::to_string(value));
}

std::string ReadStrSetting(const TSettingsStore* store, const TStringList* list, const std::string& name,
                           const std::string& def) {
    if (list) {
        const std::string value = ListValue(*list, name);
        // An empty value in the list yields the default, so a setting whose default is not empty
        // cannot be stored there as empty.
        return value.empty() ? def : value;
    }
    return store ? store->ReadString("", name, def) : def;
}

int ReadIntSetting(const TSettingsStore* store, const TStringList* list, const std::string& name, int def) {
    // Text that is not a number falls back to the default, just like a missing entry.
    if (list) return ParseInt(ListValue(*list, name)).value_or(def);
    return store ? store->ReadInteger("", name, def) : def;
}

bool ReadBoolSetting(const TSettingsStore* store, const TStringList* list, const std::string& name,
                     bool def) {
    return ReadIntSetting(store, list, name, def ? 1 : 0) != 0;
}

// ---- Single instance, power

std::string AbsoluteFileName(const std::string& name, const std::string& base) {
    std::error_code error;
    // An absolute name replaces the base when joined with "/", so the base matters for relative
    // names only.
    const fs::path path = base.empty() ? fs::absolute(name, error) : fs::path(base) / name;
    if (error) return name;
    // Only the folder is resolved: a file that is itself a symbolic link keeps its own name. The
    // weak form also accepts folders that do not exist yet.
    const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
    return error ? path.string() : (folder / path.filename()).string();
}

bool SendCmdLineToRunningInstance(const std::vector<std::string>& args, const std::string& socketPath,
                                  std::chrono::milliseconds timeout) {
    if (args.empty()) return false;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        // Relative names are resolved here, in this process, because the running instance may have
        // another working directory.
        words.push_back(IsAddress(arg) ? arg : AbsoluteFileName(arg));
    }
    return SendToRunningInstance(words, socketPath, timeout);
}

bool ExitWindowsPriv(TPowerAction action) {
    return PowerBackend().Do(action);
}

bool DoPowerAction(int action) {
    TPowerBackend& power = PowerBackend();
    switch (action) {
    case 0:
        return ExitWindowsPriv(TPowerAction::PowerOff);
    case 1:
        // Suspend stands in only when hibernation is unavailable. If it is available but fails,
        // that failure is returned and no suspend is tried.
        if (power.CanDo(TPowerAction::Hibernate)) return power.Do(TPowerAction::Hibernate);
        [[fallthrough]];
    case 2:
        return power.CanDo(TPowerAction::Suspend) && power.Do(TPowerAction::Suspend);
    default:
        return false;
    }
}

// ---- Bitmap effects

void MakeGrayedBitmap(TBitmap& bitmap, int grayLevel, int dimPercent) {
    ConvertTo24Bits(bitmap);
    ForEachPixel24(bitmap, [grayLevel, dimPercent](uint8_t* pixel) {
        // The average of the three colours plus grayLevel is capped at 240, so white areas stay
        // slightly grey before dimming.
        const int grey = std::min((pixel[0] + pixel[1] + pixel[2]) / 3 + grayLevel, 240);
        // Mixes the grey with white by dimPercent: bytes 100, 150, 200 with level 20 give 170, and
        // 50 percent makes that (8500 + 12750) / 100 = 212. The clamp catches a strongly negative
        // level.
        std::fill_n(pixel, 3, ClampToByte(((100 - dimPercent) * grey + dimPercent * 255) / 100));
    });
}

void BrightenBitmap(TBitmap& bitmap, int percent) {
    ConvertTo24Bits(bitmap);
    // This range keeps each table entry within a byte: 100 turns every value into 255, -100 into
    // 0.
    percent = std::clamp(percent, -100, 100);
    // Each possible byte is worked out once, then pixels only look it up. Brightening moves a
    // value towards 255 by its share of the distance: 100 at 20 percent gives 100 + 155 * 20 / 100
    // = 131. Darkening scales it: 100 at -20 gives 80.
    std::array<uint8_t, 256> table;
    for (int value = 0; value < 256; ++value)
        table[value] = static_cast<uint8_t>(percent >= 0 ? value + (255 - value) * percent / 100
                                                         : value * (100 + percent) / 100);
    ForEachPixel24(bitmap, [&table](uint8_t* pixel) {
        for (int i = 0; i < 3; ++i)
            pixel[i] = table[pixel[i]];
    });
}

} // namespace rvn
