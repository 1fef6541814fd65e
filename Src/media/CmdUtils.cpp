/*
 * Turns command-line text into typed option values and library option sets, in two stages.
 * split_commandline queues options from the caller's table in octx_ and sends the others through
 * opt_default into the codec, format, scaler or resampler set; finish_group then moves these sets
 * into the current group. parse_optgroup replays a queued group through write_option, which
 * converts the text and stores it or calls a handler. Bad input is raised through RaiseFmt or
 * returned as a negative code, with LastOptionError keeping a failure text per thread. Call
 * init_parse_context before each split, since finish_group refuses a group that still holds
 * library options.
 */
#include "media/CmdUtils.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "media/FFLog.h"

namespace rvn {
namespace {

// Stands in for a null text, which must not be passed to a "%s" format or to a std::string.
const char* Str(const char* text) {
    return text ? text : "";
}

// The text without leading and trailing blanks and control characters.
std::string Trim(std::string_view text) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there
    // and count as blanks.
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // Copies the remaining view, so the result does not depend on the caller's buffer. A text of
    // blanks alone gives an empty string.
    return std::string(text);
}

// One row of the error table. Codes are stored negative, as the libraries return them, and
// messages are literals that live as long as the program.
struct TErrorItem {
    int code;
    const char* message;
};

// The texts of library error codes; a look-up takes the first row with the code.
// The library's own tagged codes come first, then the negated C-library and
// socket error numbers.
constexpr TErrorItem ErrorTexts[] = {
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL,
     "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
    {AVERROR_INPUT_CHANGED,
     "Input changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_OUTPUT_CHANGED)"},
    {AVERROR_OUTPUT_CHANGED,
     "Output changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_INPUT_CHANGED)"},
    {AVERROR_HTTP_BAD_REQUEST, "HTTP or RTSP error: bad request(400)"},
    {AVERROR_HTTP_UNAUTHORIZED, "HTTP or RTSP error: unauthorized(401)"},
    {AVERROR_HTTP_FORBIDDEN, "HTTP or RTSP error: forbidden(403)"},
    {AVERROR_HTTP_NOT_FOUND, "HTTP or RTSP error: not found(404)"},
    {AVERROR_HTTP_OTHER_4XX, "HTTP or RTSP error: other error(4xx)"},
    {AVERROR_HTTP_SERVER_ERROR, "HTTP or RTSP error: server error(5xx)"},
    {-2, "No such file or directory"},
    {-3, "No such process"},
    {-4, "Interrupted function call"},
    {-10004, "Interrupted function call"},
    {-4, "Interrupted function call"},
    {-10004, "Interrupted function call"},
    {-5, "I/O error"},
    {-6, "No such device or address"},
    {-7, "Argument list too long"},
    {-8, "Exec format error"},
    {-9, "Bad file number"},
    {-10009, "Bad file number"},
    {-10, "No child processes"},
    {-11, "Resource temporarily unavailable / Try again"},
    {-12, "Not enough space / Out of memory"},
    {-13, "Permission denied"},
    {-10013, "Permission denied"},
    {-14, "Bad address"},
    {-10014, "Bad address"},
    {-15, "Block device required"},
    {-16, "Device or resource busy"},
    {-17, "File exists"},
    {-18, "Cross-device link"},
    {-19, "No such device"},
    {-20, "Not a directory"},
    {-21, "Is a directory"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {-10022, "Invalid argument / Invalid data found when processing input"},
    {-23, "Too many open files in system / File table overflow"},
    {-24, "Too many open files"},
    {-10024, "Too many open files"},
    {-25, "Inappropriate I/O control operation / Not a typewriter"},
    {-26, "Text file busy"},
    {-27, "File too large"},
    {-28, "No space left on device"},
    {-29, "Illegal seek"},
    {-30, "Read-only file system"},
    {-31, "Too many links"},
    {-32, "Broken pipe"},
    {-33, "Math argument out of domain of func"},
    {-34, "Math result not representable"},
    {-35, "Resource deadlock would occur"},
    {-36, "File name too long"},
    {-10063, "File name too long"},
    {-37, "No record locks available"},
    {-38, "Function not implemented"},
    {-39, "Directory not empty"},
    {-10066, "Directory not empty"},
    {-40, "Too many symbolic links encountered"},
    {-10062, "Too many symbolic links encountered"},
    {-43, "Identifier removed"},
    {-44, "Channel number out of range"},
    {-45, "Level 2 not synchronized"},
    {-46, "Level 3 halted"},
    {-47, "Level 3 reset"},
    {-48, "Link number out of range"},
    {-49, "Protocol driver not attached"},
    {-50, "No CSI structure available"},
    {-51, "Level 2 halted"},
    {-52, "Invalid exchange"},
    {-53, "Invalid request descriptor"},
    {-54, "Exchange full"},
    {-55, "No anode"},
    {-56, "Invalid request code"},
    {-57, "Invalid slot"},
    {-59, "Bad font file format"},
    {-60, "Device not a stream"},
    {-61, "No data available"},
    {-62, "Timer expired"},
    {-63, "Out of streams resources"},
    {-64, "Machine is not on the network"},
    {-65, "Package not installed"},
    {-66, "Object is remote"},
    {-10071, "Object is remote"},
    {-67, "Link has been severed"},
    {-68, "Advertise error"},
    {-69, "Srmount error"},
    {-70, "Communication error on send"},
    {-71, "Protocol error"},
    {-72, "Multihop attempted"},
    {-73, "RFS specific error"},
    {-74, "Not a data message"},
    {-75, "Value too large for defined data type"},
    {-76, "Name not unique on network"},
    {-77, "File descriptor in bad state"},
    {-78, "Remote address changed"},
    {-79, "Can not access a needed shared library"},
    {-80, "Accessing a corrupted shared library"},
    {-81, ".lib section in a.out corrupted"},
    {-82, "Attempting to link in too many shared libraries"},
    {-83, "Cannot exec a shared library directly"},
    {-84, "Illegal byte sequence"},
    {-85, "Interrupted system call should be restarted"},
    {-86, "Streams pipe error"},
    {-87, "Too many users"},
    {-10068, "Too many users"},
    {-88, "Socket operation on non-socket"},
    {-10038, "Socket operation on non-socket"},
    {-89, "Destination address required"},
    {-10039, "Destination address required"},
    {-90, "Message too long"},
    {-10040, "Message too long"},
    {-91, "Protocol wrong type for socket"},
    {-10041, "Protocol wrong type for socket"},
    {-92, "Protocol not available"},
    {-10042, "Protocol not available"},
    {-93, "Protocol not supported"},
    {-10043, "Protocol not supported"},
    {-94, "Socket type not supported"},
    {-10044, "Socket type not supported"},
    {-95, "Operation not supported on transport endpoint"},
    {-10045, "Operation not supported on transport endpoint"},
    {-96, "Protocol family not supported"},
    {-10046, "Protocol family not supported"},
    {-97, "Address family not supported by protocol"},
    {-10047, "Address family not supported by protocol"},
    {-98, "Address already in use"},
    {-10048, "Address already in use"},
    {-99, "Cannot assign requested address"},
    {-10049, "Cannot assign requested address"},
    {-100, "Network is down"},
    {-10050, "Network is down"},
    {-101, "Network is unreachable"},
    {-10051, "Network is unreachable"},
    {-102, "Network dropped connection because of reset"},
    {-10052, "Network dropped connection because of reset"},
    {-103, "Software caused connection abort"},
    {-10053, "Software caused connection abort"},
    {-104, "Connection reset by peer"},
    {-10054, "Connection reset by peer"},
    {-105, "No buffer space available"},
    {-10055, "No buffer space available"},
    {-106, "Transport endpoint is already connected"},
    {-10056, "Transport endpoint is already connected"},
    {-107, "Transport endpoint is not connected"},
    {-10057, "Transport endpoint is not connected"},
    {-108, "Cannot send after transport endpoint shutdown"},
    {-10058, "Cannot send after transport endpoint shutdown"},
    {-109, "Too many references: cannot splice"},
    {-10059, "Too many references: cannot splice"},
    {-110, "Connection timed out"},
    {-10060, "Connection timed out"},
    {-111, "Connection refused"},
    {-10061, "Connection refused"},
    {-112, "Host is down"},
    {-10064, "Host is down"},
    {-113, "No route to host"},
    {-10065, "No route to host"},
    {-114, "Operation already in progress"},
    {-10037, "Operation already in progress"},
    {-115, "Operation now in progress"},
    {-10036, "Operation now in progress"},
    {-116, "Stale NFS file handle"},
    {-10070, "Stale NFS file handle"},
    {-117, "Structure needs cleaning"},
    {-118, "Not a XENIX named type file"},
    {-119, "No XENIX semaphores available"},
    {-120, "Is a named type file"},
    {-121, "Remote I/O error"},
    {-122, "Quota exceeded"},
    {-10069, "Quota exceeded"},
    {-123, "No medium found"},
    {-124, "Wrong medium type"},
    {-125, "Operation Canceled"},
    {-126, "Required key not available"},
    {-127, "Key has expired"},
    {-128, "Key has been revoked"},
    {-129, "Key was rejected by service"},
    {-130, "Owner died"},
    {-131, "State not recoverable"},
    {-10035, "WSAEWOULDBLOCK"},
    {-10067, "WSAEPROCLIM"},
    {-10101, "WSAEDISCON"},
    {-10091, "WSASYSNOTREADY"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},
    {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
    {-10102, "WSAENOMORE"},
    {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},
    {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},
};

void LogError(const std::string& text) {
    FFLogger().LogText(nullptr, TLogLevel::llError, text);
}

// Stores text as the thread's last option error and logs it.
int FailWith(const std::string& text, int code = AVERROR(EINVAL)) {
    // The text is stored before it is logged, and the code is handed back so that callers can
    // write "return FailWith(...)". Without a code argument the result is AVERROR(EINVAL).
    LastOptionError() = text;
    LogError(text);
    return code;
}

// The length test leaves at least one character after the prefix, so "no" alone is not a negation.
// A true result is only a hint: "noise" passes too, and the callers still have to find "ise" in
// the option table.
bool StartsWithNo(std::string_view name) {
    return name.size() > 2 && name.starts_with("no");
}

// Reads a whole decimal, or with allowHex a hexadecimal after "0x", "0X" or "$", and gives nothing
// unless the full text is used. The sign is taken off first and the digits are read unsigned, so
// "-0x10" becomes magnitude 16 and then -16.
std::optional<int64_t> TextToInt64(std::string_view text, bool allowHex) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (allowHex && (text.starts_with("0x") || text.starts_with("0X"))) {
        base = 16;
        text.remove_prefix(2);
    } else if (allowHex && text.starts_with("$")) {
        base = 16;
        text.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // from_chars stops quietly at the first character that is not a digit, so "12k" is caught only
    // by comparing end with the end of the text. A bare sign, a second sign and a value past 64
    // bits are reported through ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // after a minus and refused without one.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (magnitude > limit) return std::nullopt;
    // The subtraction is done unsigned, where it wraps: a magnitude of 2^63 stays 2^63 and
    // converts to INT64_MIN. Negating it as a signed number would overflow.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

// A number as the libraries' number routine (av_strtod) reads it: a decimal
// with an exponent, then an SI or binary prefix and a byte "B" ("100k", "1M",
// "44.1k", "1e1", "2Ki", "1MB"). The decimal point is always ".": av_strtod
// is given only "1" and the suffix, for the suffix's factor.
template <class T> std::optional<T> TextToFloat(std::string_view text) {
    // from_chars takes no "+"; a sign after it would be a second sign.
    if (text.starts_with('+')) {
        // "+5" goes on as "5", while "+-5" is refused here, because from_chars would accept the
        // minus that is left.
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    double value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches an empty text, one that does not start with a number, and one out of range for a
    // double, such as "1e400".
    if (text.empty() || ec != std::errc()) return std::nullopt;
    if (end != text.data() + text.size()) {
        // from_chars leaves end at the suffix. "100k" gives 100 and the unit text "1k", whose
        // factor 1000 makes 100000; "2Ki" gives 2 times 1024, which is 2048. A byte "B" counts as
        // eight bits, so "1MB" becomes 8000000.
        const std::string unit = "1" + std::string(end, text.data() + text.size());
        char* tail = nullptr;
        const double factor = av_strtod(unit.c_str(), &tail);
        // Whatever av_strtod could not use is an unknown suffix, so "5x" fails here rather than
        // being read as 5.
        if (*tail) return std::nullopt;
        value *= factor;
    }
    return static_cast<T>(value);
}

// A whole number: exact digits (hexadecimal too), or a number with a suffix or
// an exponent whose value is whole.
std::optional<int64_t> TextToWhole(std::string_view text) {
    // Exact digits are tried first because a double holds only 53 bits: 9007199254740993 would
    // come back as 9007199254740992. "1e1" and "2k" are not plain digits and take the path below.
    if (const std::optional<int64_t> exact = TextToInt64(text, true)) return exact;
    const std::optional<double> number = TextToFloat<double>(text);
    // 2^63 is the first double past INT64_MAX.
    if (!number || *number != std::trunc(*number) || *number < -0x1p63 || *number >= 0x1p63)
        return std::nullopt;
    // The checks above make this conversion exact. They also turn away infinities by range and NaN
    // because it is unequal to itself; "1.5k" passes as 1500, while "1.5" does not.
    return static_cast<int64_t>(*number);
}

// The value of a storing option, converted by the first type in its flags.
std::optional<SpecifierOptValue> ParseValue(const OptionDef& po, const char* opt, const char* arg) {
    // The order of these tests decides when a row has more than one type flag. The type returned
    // matters as well, because Assign later demands the very type of the target.
    if (po.flags & OPT_STRING) return std::string(arg);
    // A Boolean is an int here; its callers supply the text "1" or "0".
    if (po.flags & (OPT_BOOL | OPT_INT)) return parse_int_or_die(opt, arg);
    if (po.flags & OPT_INT64) return parse_int64_or_die(opt, arg);
    // A time is read as a duration and kept in microseconds as an int64_t, so its target must be
    // an int64_t as well.
    if (po.flags & OPT_TIME) return parse_time_or_die(opt, arg, true);
    if (po.flags & OPT_FLOAT) return parse_float_or_die(opt, arg);
    if (po.flags & OPT_DOUBLE) return parse_double_or_die(opt, arg);
    // No type flag means there is nothing to convert, which is normal for a row that has only a
    // handler.
    return std::nullopt;
}

// Visits target and value together, so each pairing of pointer type and value type is compiled,
// but only an exact match writes. An int value for an int64_t target is not widened; it raises,
// which exposes a table row whose flags and target disagree.
void Assign(const OptionDef& po, const OptionValueRef& target, SpecifierOptValue&& value) {
    std::visit(
        [&po](auto* place, auto&& v) {
            if constexpr (std::is_same_v<std::remove_pointer_t<decltype(place)>, std::decay_t<decltype(v)>>)
                *place = std::move(v);
            else
                RaiseFmt("The target of option \"%s\" does not match its type", po.name);
        },
        target, std::move(value));
}

// The flags of a row say which kind of target it has, and the variant says which one is stored;
// this is where the two are compared. The function has no return after the raise, so RaiseFmt must
// not come back.
template <class Kind> const Kind& TargetOf(const OptionDef& po) {
    if (const Kind* target = std::get_if<Kind>(&po.u)) return *target;
    RaiseFmt("Option \"%s\" has no target of the kind its flags name", po.name);
}

// Per-file options live in a record that the caller passes in. A null record is fine for global
// options and handlers, and is refused only when a row really needs it.
OptionsContextBase& RecordOf(const OptionDef& po, OptionsContextBase* optctx) {
    if (!optctx) RaiseFmt("Option \"%s\" needs a per-file record", po.name);
    return *optctx;
}

int CallHandler(const OptionDef& po, OptionsContextBase* optctx, const char* opt, const char* arg) {
    const OptionHandler& handler = TargetOf<OptionHandler>(po);
    // A text left from an earlier option would otherwise be joined to this one's failure below.
    LastOptionError().clear();
    const int ret = handler.call(optctx, opt, arg);
    // Only negative results are failures; zero and positive ones go back to the caller as they
    // are.
    if (ret < 0) {
        const std::string text = StrFmt("Failed to set value \"%s\" for option \"%s\": %s", arg, opt,
                                        print_error("", ret).c_str());
        // The handler's own text, if it stored one, stays in front and the general one follows
        // after a line break. A bad log level thus gives "Invalid loglevel ..." first and "Failed
        // to set value ..." after it. Only the general text is logged here, as FailWith has
        // already logged the other.
        std::string& last = LastOptionError();
        last = last.empty() ? text : last + "\r\n" + text;
        LogError(text);
    }
    return ret;
}

// Looks an option up in a class without an object of it: av_opt_find gets the address of the class
// pointer, which is valid only with AV_OPT_SEARCH_FAKE_OBJ in searchFlags. An option must carry
// all bits of optFlags to be found, and 0 accepts any. A null class finds nothing.
const AVOption* FindClassOption(const AVClass* cls, const std::string& name, int optFlags, int searchFlags) {
    if (!cls) return nullptr;
    const AVOption* o = av_opt_find(&cls, name.c_str(), nullptr, optFlags, searchFlags);
    // Options without flags are internal to the class and never set by users.
    return o && o->flags ? o : nullptr;
}

// The getter is itself an entry that may be null; the null class then makes FindClassOption miss,
// and that library is skipped.
const AVClass* ClassOf(const AVClass* (*getClass)()) {
    return getClass ? getClass() : nullptr;
}

// Appends to an existing entry only for flag changes ("+a", "-b"); a plain value
// replaces, since flag texts joined without a sign would not parse.
int DictFlags(const AVOption* o, const char* arg) {
    // With "+a" stored and "-b" coming in, appending yields "+a-b", which applies both changes.
    // The first character of arg is read, so arg must not be null for a flags option.
    return o->type == AV_OPT_TYPE_FLAGS && (arg[0] == '-' || arg[0] == '+') ? AV_DICT_APPEND : 0;
}

// Builds the list of names by counting from 0 up to llDebug, so it depends on the levels being
// consecutive and on llDebug being the last one to offer.
int InvalidLogLevel(const char* arg) {
    std::string text = StrFmt("Invalid loglevel \"%s\". Possible levels are numbers or:\r\n", arg);
    for (int level = 0; level <= static_cast<int>(TLogLevel::llDebug); ++level)
        text += StrFmt("\"%s\"\r\n", LogLevelOptionName(static_cast<TLogLevel>(level)).c_str());
    return FailWith(text);
}

// Lets a unique_ptr close the file on every return path. The pointer does not call it when it is
// null, so a failed fopen leads to no fclose.
struct TFileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Logs and passes the code through. The file name is logged only for AVERROR(EIO); a short read
// that comes in as AVERROR_EOF gets the general line alone.
int ReadFailure(const char* filename, int code) {
    if (code == AVERROR(EIO)) LogError(StrFmt("Error while reading file \"%s\"", filename));
    LogError("IO error");
    return code;
}

} // namespace

// Gives each thread its own text, so a failure has to be read on the thread that did the parsing.
// The reference is writable: CallHandler clears the text through it, FailWith overwrites it, and
// otherwise it stays after a later success.
std::string& LastOptionError() {
    thread_local std::string text;
    return text;
}

// ---- TFFOptions ----

void TFFOptions::init_opts() {
    // The old sets are dropped first, so a repeated call starts afresh and discards whatever was
    // collected but not yet moved into a group.
    uninit_opts();
    // Scaler options are kept in a live context rather than in a dictionary, because av_opt_set
    // needs an object to write to. The 16 by 16 picture only makes the context valid. If the entry
    // is null, sws_opts stays empty.
    if (sws_getContext)
        sws_opts.reset(sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, sws_flags,
                                      nullptr, nullptr, nullptr));
}

void TFFOptions::uninit_opts() {
    sws_opts.reset();
    swr_opts.reset();
    format_opts.reset();
    codec_opts.reset();
    resample_opts.reset();
}

// Starts a parse with no queued options and fresh library sets; whatever an earlier split left in
// octx_ is lost.
void TFFOptions::init_parse_context() {
    uninit_parse_context();
    init_opts();
}

void TFFOptions::uninit_parse_context() {
    // Assigning a new context drops the global and the per-file options together, along with the
    // library sets that finish_group moved into the group.
    octx_ = OptionParseContext();
    uninit_opts();
}

// Offers one option to the libraries. Codec and format are both asked and may both take it; the
// scaler is tried only if neither did, and the resampler only if the scaler did not either. The
// result is 0 when some library took it, AVERROR_OPTION_NOT_FOUND when none knows it, and another
// negative code when the value was refused. Neither argument may be null.
int TFFOptions::opt_default(const char* opt, const char* arg) {
    const std::string_view name(opt);
    // This happens on top of the normal routing, so the option still goes on to the libraries
    // below.
    if (name == "debug" || name == "fdebug") FFLogger().SetLogLevel(TLogLevel::llDebug);
    // The stream specifier is cut off for the codec look-up, so "b:v" is sought as "b". Without a
    // colon find gives npos, and the minimum caps the name at 127 characters.
    const std::string stripped(name.substr(0, std::min<size_t>(name.find(':'), 127)));
    constexpr int searchAll = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
    bool consumed = false;

    const AVClass* cc = ClassOf(avcodec_get_class);
    const AVOption* o = FindClassOption(cc, stripped, 0, searchAll);
    // The older spelling puts the stream type in front: "abufsize" is sought as "bufsize". An
    // empty name has a terminating zero as opt[0], so the substr below is not reached for it.
    if (!o && (opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's'))
        o = FindClassOption(cc, std::string(name.substr(1)), 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (o) {
        // The key is stored as it was typed, with prefix and specifier, because filter_codec_opts
        // needs them later to pick the streams it applies to.
        const int ret = av_dict_set(codec_opts.Ref(), opt, arg, DictFlags(o, arg));
        if (ret < 0) return ret;
        consumed = true;
    }
    // Here the full name is used, colon included, so an option with a stream specifier does not
    // match a plain format option.
    if ((o = FindClassOption(ClassOf(avformat_get_class), std::string(name), 0, searchAll))) {
        const int ret = av_dict_set(format_opts.Ref(), opt, arg, DictFlags(o, arg));
        if (ret < 0) return ret;
        if (consumed)
            FFLogger().LogFmt(nullptr, TLogLevel::llVerbose,
                              "Routing option %s to both codec and muxer layer", opt);
        consumed = true;
    }
    if (!consumed && (o = FindClassOption(ClassOf(sws_get_class), std::string(name), 0, searchAll))) {
        if (!sws_opts) init_opts();
        // The value is parsed by the scaler at once, so a bad one is reported here with the
        // option's name.
        const int ret = av_opt_set(sws_opts.get(), opt, arg, 0);
        if (ret < 0) return FailWith(StrFmt("Error setting option \"%s\"", opt), ret);
        consumed = true;
    }
    if (!consumed && (o = FindClassOption(ClassOf(swr_get_class), std::string(name), 0, searchAll))) {
        // The value is tried on a scratch context, so that a bad one fails here and
        // not when the resampler is built.
        SwrContext* swr = swr_alloc();
        // A failed allocation is reported as an error of the option. swr_free accepts the null
        // context that is left in that case.
        const int ret = swr ? av_opt_set(swr, opt, arg, 0) : AVERROR(ENOMEM);
        swr_free(&swr);
        if (ret < 0) return FailWith(StrFmt("Error setting option \"%s\"", opt), ret);
        // The context just tried is gone; the text is kept for the resampler that is built later.
        const int set = av_dict_set(swr_opts.Ref(), opt, arg, DictFlags(o, arg));
        if (set < 0) return set;
        consumed = true;
    }
    // split_commandline tells this code apart from the others: it goes on to try the "no" form,
    // while any other failure ends the split.
    return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

void TFFOptions::finish_group() {
    OptionGroup& g = octx_.cur_group;
    // The test stands before the first move, so a refusal leaves both the group and the collected
    // sets untouched. It would fire on a second split that follows a successful one without
    // init_parse_context in between.
    if (g.codec_opts || g.format_opts || g.resample_opts || g.sws_opts || g.swr_opts)
        throw Exception("finish_group: the current option group already holds library options");
    g.codec_opts = std::move(codec_opts);
    g.format_opts = std::move(format_opts);
    g.resample_opts = std::move(resample_opts);
    g.sws_opts = std::move(sws_opts);
    g.swr_opts = std::move(swr_opts);
    // The sets were moved from, so new ones are needed before opt_default can collect for the next
    // group.
    init_opts();
}

void TFFOptions::add_opt(const OptionDef& po, const std::string& val, const std::string& key) {
    // One of these three flags is enough to make the option belong to a file; the others go to the
    // global list.
    const bool perFile = po.flags & (OPT_PERFILE | OPT_SPEC | OPT_OFFSET);
    OptionGroup& g = perFile ? octx_.cur_group : octx_.global_opts;
    // The queue keeps a pointer to the table row, not a copy, so the option table must outlive the
    // parse context.
    g.opts.push_back({&po, key, val});
}

// Splits arguments without applying them; values from the table are not converted until
// parse_optgroup. With strict set, a stray word or an unknown option ends the split; otherwise it
// is logged and skipped. A missing argument or a value that a library refuses ends it in both
// modes. After a failure finish_group has not run, and the options read so far stay where they
// are.
int TFFOptions::split_commandline(const std::vector<std::string>& argv, OptionDefs options, bool strict) {
    FFLogger().LogText(nullptr, TLogLevel::llDebug, "Parsing the options.");
    size_t i = 0;
    while (i < argv.size()) {
        const std::string& a = argv[i++];
        // Plain words, the empty text and a lone "-" are not options, so file names cannot be
        // given in this list.
        if (a.size() < 2 || a[0] != '-') {
            if (strict)
                return FailWith(a.empty() ? "Failed to parse options" : "Failed to parse options on " + a);
            LogError(a.empty() ? "Invalid option found while parsing options, ignore"
                               : StrFmt("Invalid option %s found while parsing options, ignore", a.c_str()));
            continue;
        }
        const std::string name = a.substr(1);
        // The caller's table is asked before the libraries, so a row hides a library option of the
        // same name.
        if (const OptionDef* po = find_option(options, name)) {
            // i already points past the option, so reaching the end here means that no value
            // follows.
            if ((po->flags & HAS_ARG) && i >= argv.size())
                return FailWith(StrFmt("Missing argument for option \"%s\".", name.c_str()));
            // The next argument is taken as it stands, even with a leading dash, which lets
            // negative numbers through. Options without an argument are queued with "1".
            const std::string value = (po->flags & HAS_ARG) ? argv[i++] : "1";
            add_opt(*po, value, name);
            FFLogger().LogFmt(nullptr, TLogLevel::llDebug,
                              "Reading option \"%s\" ... matched as option \"%s\" (%s) with argument \"%s\".",
                              a.c_str(), po->name, Str(po->help), value.c_str());
            continue;
        }
        // A library option needs a value, so the last argument of the list is never offered to the
        // libraries.
        if (i < argv.size()) {
            const int ret = opt_default(name.c_str(), argv[i].c_str());
            if (ret >= 0) {
                FFLogger().LogFmt(
                    nullptr, TLogLevel::llDebug,
                    "Reading option \"%s\" ... matched as AVOption \"%s\" with argument \"%s\".", a.c_str(),
                    name.c_str(), argv[i].c_str());
                // The value is stepped over only now, after a library took the option. If none
                // did, it is still unread, and the loop looks at it as an argument of its own.
                ++i;
                continue;
            }
            if (ret != AVERROR_OPTION_NOT_FOUND) {
                const std::string text = StrFmt("Error parsing option \"%s\" with argument \"%s\".",
                                                name.c_str(), argv[i].c_str());
                // A more exact text from opt_default is kept, such as the one for a refused scaler
                // value. The codec and format paths return without storing one.
                if (LastOptionError().empty()) LastOptionError() = text;
                LogError(text);
                return ret;
            }
        }
        if (StartsWithNo(name)) {
            // Reached only if neither the table nor the libraries know the full name, so a real
            // option that begins with "no" wins. "-nostats" finds "stats" and queues "0" if that
            // row is Boolean; the key keeps the "no" form.
            const OptionDef* po = find_option(options, std::string_view(name).substr(2));
            if (po && (po->flags & OPT_BOOL)) {
                add_opt(*po, "0", name);
                FFLogger().LogFmt(nullptr, TLogLevel::llDebug,
                                  "Reading option \"%s\" ... matched as option \"%s\" (%s) with argument 0.",
                                  a.c_str(), po->name, Str(po->help));
                continue;
            }
        }
        const std::string text = StrFmt("Unrecognized option \"%s\".", name.c_str());
        // Returns AVERROR_OPTION_NOT_FOUND and not the usual EINVAL, so a caller can tell an
        // unknown option from a bad value.
        if (strict) return FailWith(text, AVERROR_OPTION_NOT_FOUND);
        LogError(text);
    }
    // All arguments have been read, so the library options collected on the way are moved to the
    // group that holds the per-file options.
    finish_group();
    FFLogger().LogText(nullptr, TLogLevel::llDebug, "Finished parsing the options.");
    return 0;
}

// ---- option routines ----

const OptionDef* find_option(OptionDefs options, std::string_view name) {
    // "c:v:0" is looked up as "c"; a name without a colon is kept whole. A table row whose own
    // name has a colon can therefore never match.
    name = name.substr(0, name.find(':'));
    for (const OptionDef& po : options) {
        // A row with a null name ends the table early, and rows after it are not seen. Of two rows
        // with the same name the first is used.
        if (!po.name) break;
        if (name == po.name) return &po;
    }
    return nullptr;
}

// Applies one option to its target. The row's variant decides first: a handler gets the text, and
// the other kinds store the converted value by flag, with OPT_SPEC before OPT_OFFSET and a plain
// variable last. A text that does not convert raises rather than returning a code.
int write_option(OptionsContextBase* optctx, const OptionDef& po, const char* opt, const char* arg) {
    // The conversion comes before the handler test, so a row with both a type flag and a handler
    // has its text checked before the handler runs.
    std::optional<SpecifierOptValue> value = ParseValue(po, opt, arg);
    // A handler acts on the text itself; a Boolean row with a handler gets "1", or "0" after "no".
    if (std::holds_alternative<OptionHandler>(po.u)) return CallHandler(po, optctx, opt, arg);
    // Neither a handler nor a type flag: there is nothing to store, and that counts as success.
    if (!value) return 0;
    if (po.flags & OPT_SPEC) {
        SpecifierOptList& list = TargetOf<OptionSpecField>(po).get(RecordOf(po, optctx));
        // Only the first colon splits the name: "c:v:0" is stored with the specifier "v:0", and
        // "c" with an empty one.
        const char* colon = std::strchr(opt, ':');
        // The list grows by one and the new last entry is filled, so repeated options add up
        // instead of replacing each other. Readers of the list see them in command-line order.
        grow_array(list, static_cast<int>(list.size()) + 1);
        list.back() = {colon ? colon + 1 : "", std::move(*value)};
    } else if (po.flags & OPT_OFFSET) {
        // A repeated option of this kind overwrites the earlier value in the record.
        Assign(po, TargetOf<OptionField>(po).get(RecordOf(po, optctx)), std::move(*value));
    } else {
        Assign(po, TargetOf<OptionVar>(po).ref, std::move(*value));
    }
    return 0;
}

// Applies one option at once, without the queue. opt comes without its dash, and arg is the
// argument after it, or null if there is none. A success returns how many further arguments were
// used, 0 or 1, so that the caller knows how far to step.
int parse_option(OptionsContextBase* optctx, const char* opt, const char* arg, OptionDefs options) {
    const OptionDef* po = find_option(options, opt);
    if (!po && StartsWithNo(opt)) {
        // "nostats" is tried as "stats", and a Boolean row then gets "0". The original spelling is
        // still what a handler receives as opt.
        po = find_option(options, opt + 2);
        if (po && (po->flags & OPT_BOOL)) arg = "0";
    } else if (po && (po->flags & OPT_BOOL)) {
        // A Boolean row ignores the argument that follows; being named is enough to switch it on.
        arg = "1";
    }
    // A row called "default" catches names that the table does not know, and its handler sees the
    // name that was typed.
    if (!po) po = find_option(options, "default");
    if (!po) return FailWith(StrFmt("Unrecognized option \"%s\"", opt));
    if ((po->flags & HAS_ARG) && !arg) return FailWith(StrFmt("Missing argument for option \"%s\"", opt));
    // The null is replaced because the conversions and handlers take arg as a text.
    const int ret = write_option(optctx, *po, opt, arg ? arg : "");
    if (ret < 0) return ret;
    return (po->flags & HAS_ARG) ? 1 : 0;
}

int parse_optgroup(OptionsContextBase* optctx, const OptionGroup& g, const char* name, int flags,
                   const char* kind) {
    FFLogger().LogFmt(nullptr, TLogLevel::llDebug, "Parsing a group of options: %s.", name);
    for (const Option& o : g.opts) {
        // A zero in flags turns the check off. Otherwise the option must share at least one bit
        // with it, for example the bit for output files.
        if (flags && !(flags & o.opt->flags))
            return FailWith(
                StrFmt("Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input "
                       "option to an output file or vice versa. Move this option before the file it "
                       "belongs to.",
                       o.key.c_str(), Str(o.opt->help), name, kind));
        FFLogger().LogFmt(nullptr, TLogLevel::llDebug, "Applying option %s (%s) with argument %s.",
                          o.key.c_str(), Str(o.opt->help), o.val.c_str());
        // The options are applied in the order they were queued, and the first failure stops the
        // loop. Those before it stay applied.
        const int ret = write_option(optctx, *o.opt, o.key.c_str(), o.val.c_str());
        if (ret < 0) return ret;
    }
    FFLogger().LogText(nullptr, TLogLevel::llDebug, "Successfully parsed a group of options.");
    return 0;
}

// Finds the position of an option in the raw arguments without applying anything, or gives -1. The
// value, if there is one, stands at the next index.
int locate_option(const std::vector<std::string>& argv, OptionDefs options, const char* optname) {
    for (size_t i = 0; i < argv.size(); ++i) {
        if (!argv[i].starts_with('-')) continue;
        const std::string_view name = std::string_view(argv[i]).substr(1);
        const OptionDef* po = find_option(options, name);
        if (!po && StartsWithNo(name)) po = find_option(options, name.substr(2));
        // A known option is compared by its row name, so a "no" form or a specifier still matches.
        // An unknown one has to equal optname exactly.
        if ((!po && name == optname) || (po && std::string_view(optname) == po->name))
            return static_cast<int>(i);
        // Steps over the value, so that a value that looks like an option is not taken for one. An
        // unknown option is assumed to have a value, just as the library options do in
        // split_commandline.
        if (!po || (po->flags & HAS_ARG)) ++i;
    }
    return -1;
}

// Reads only argv, so it can run ahead of the split and set the level for the split's own
// messages. "loglevel" wins over "v" wherever they stand, and a missing value changes nothing. The
// result of opt_loglevel is not passed on.
void parse_loglevel(const std::vector<std::string>& argv, OptionDefs options) {
    int index = locate_option(argv, options, "loglevel");
    if (index < 0) index = locate_option(argv, options, "v");
    if (index >= 0 && static_cast<size_t>(index) + 1 < argv.size())
        opt_loglevel(nullptr, "loglevel", argv[static_cast<size_t>(index) + 1].c_str());
}

// Takes a level name or a decimal number, with "repeat" or "repeat+" in front if wanted.
// "repeat+verbose" first clears the skip flag, then loses "repeat" and "+", and "verbose" sets the
// level.
int opt_loglevel(OptionsContextBase*, const char*, const char* arg) {
    std::string_view level(arg);
    const bool repeat = level.find("repeat") != std::string_view::npos;
    int flags = FFLogger().LogFlags();
    // The flag is set again whenever "repeat" is absent, so a later call without it undoes an
    // earlier one. This is stored before the level is checked and stays even if the level is
    // refused.
    flags = repeat ? flags & ~AV_LOG_SKIP_REPEATED : flags | AV_LOG_SKIP_REPEATED;
    FFLogger().SetLogFlags(flags);
    if (level.starts_with("repeat")) {
        level.remove_prefix(6);
        if (level.starts_with('+')) level.remove_prefix(1);
    }
    // "repeat" alone changes only the flag and leaves the level as it was.
    if (repeat && level.empty()) return 0;
    if (const std::optional<TLogLevel> named = LogLevelOfOptionName(level)) {
        FFLogger().SetLogLevel(*named);
        return 0;
    }
    // Names are tried first, then decimal digits; hexadecimal is off here. A number is on the
    // library's scale, so AVToLogLevel has to translate it.
    const std::optional<int64_t> number = TextToInt64(level, false);
    if (!number || *number < INT_MIN || *number > INT_MAX) return InvalidLogLevel(arg);
    FFLogger().SetLogLevel(AVToLogLevel(static_cast<int>(*number)));
    return 0;
}

// ---- values ----

int parse_int_or_die(const char* opt, const char* arg) {
    // "0x1F" gives 31 and "2k" gives 2000; "1.5" has no whole value and raises.
    const std::optional<int64_t> value = TextToWhole(arg);
    // TextToWhole covers 64 bits, so the range of int is tested before the cast, which would
    // otherwise drop the upper bits.
    if (!value || *value < INT_MIN || *value > INT_MAX)
        RaiseFmt("Expected integer for \"%s\" but found \"%s\"", opt, arg);
    return static_cast<int>(*value);
}

int64_t parse_int64_or_die(const char* opt, const char* arg) {
    const std::optional<int64_t> value = TextToWhole(arg);
    // The dereference below is valid only because RaiseFmt does not return.
    if (!value) RaiseFmt("Expected int64 for \"%s\" but found \"%s\"", opt, arg);
    return *value;
}

float parse_float_or_die(const char* opt, const char* arg) {
    // The text is read and scaled as a double, and only the final result is narrowed to float.
    const std::optional<float> value = TextToFloat<float>(arg);
    if (!value) RaiseFmt("Expected float for \"%s\" but found \"%s\"", opt, arg);
    return *value;
}

double parse_double_or_die(const char* opt, const char* arg) {
    const std::optional<double> value = TextToFloat<double>(arg);
    if (!value) RaiseFmt("Expected double for \"%s\" but found \"%s\"", opt, arg);
    return *value;
}

int64_t parse_time_or_die(const char* context, const char* timestr, bool is_duration) {
    int64_t us = 0;
    // The result is in microseconds: the duration "1.5" gives 1500000 and "00:01:00" gives
    // 60000000. With is_duration false the text is read as a date instead.
    if (av_parse_time(&us, timestr, is_duration) < 0)
        RaiseFmt("Invalid %s value for \"%s\": \"%s\"", is_duration ? "duration" : "date", context, timestr);
    return us;
}

// Loads a whole file into buf and returns 0, or a negative value after logging. The file must be
// seekable, since its size is found by seeking to the end. An empty file is a success with an
// empty buf.
int cmdutils_read_file(const char* filename, std::string& buf) {
    // Binary mode keeps the byte count from ftell equal to what fread delivers; text mode may
    // translate line ends on some platforms.
    const std::unique_ptr<std::FILE, TFileClose> file(std::fopen(filename, "rb"));
    if (!file) {
        LogError(StrFmt("Cannot read file \"%s\"", filename));
        // A file that cannot be opened gives a plain -1, not one of the AVERROR codes used below,
        // and buf keeps its old content.
        return -1;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return ReadFailure(filename, AVERROR(EIO));
    const long size = std::ftell(file.get());
    // Both failures are caught before size is used; ftell reports its own as -1, which would
    // become a huge length in the assign.
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return ReadFailure(filename, AVERROR(EIO));
    buf.assign(static_cast<size_t>(size), '\0');
    if (std::fread(buf.data(), 1, buf.size(), file.get()) != buf.size()) {
        // A part of a file is never handed out. ferror then tells a real read error from a file
        // that ended sooner than its size said.
        buf.clear();
        return ReadFailure(filename, std::ferror(file.get()) ? AVERROR(EIO) : AVERROR_EOF);
    }
    return 0;
}

std::string print_error(const std::string& prefix, int errnum) {
    // A linear search over the table, ending at the first row with the code. An unlisted code
    // still gives a text, such as "Error number -9999 occurred", so the result is not empty.
    const auto row = std::find_if(std::begin(ErrorTexts), std::end(ErrorTexts),
                                  [errnum](const TErrorItem& item) { return item.code == errnum; });
    const std::string message =
        row != std::end(ErrorTexts) ? std::string(row->message) : StrFmt("Error number %d occurred", errnum);
    // With no prefix the message stands alone, which is the form CallHandler puts into its own
    // sentence.
    return prefix.empty() ? message : prefix + ": " + message;
}

// ---- per-stream codec options ----

int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec) {
    // The result is positive for a match, 0 for none and negative for a specifier that cannot be
    // parsed.
    return avformat_match_stream_specifier(s, st, spec);
}

// Picks from opts the entries that fit one stream and returns them in a new dictionary under their
// bare names. opts is left as it is. A context with an output format counts as encoding, any other
// as decoding, and codec may be null to have it looked up by codec_id.
TAVDict filter_codec_opts(const AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                          const AVCodec* codec) {
    TAVDict ret;
    int flags = s->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    // The look-up can fail too, so codec may still be null from here on.
    if (!codec) codec = s->oformat ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);
    // Stays 0 for data, attachment and other streams, which turns the prefix form off for them.
    char prefix = 0;
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        prefix = 'v';
        flags |= AV_OPT_FLAG_VIDEO_PARAM;
        break;
    case AVMEDIA_TYPE_AUDIO:
        prefix = 'a';
        flags |= AV_OPT_FLAG_AUDIO_PARAM;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        prefix = 's';
        flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
        break;
    default:
        break;
    }
    const AVClass* cc = avcodec_get_class();
    const auto isCodecOption = [&](const std::string& key) {
        return FindClassOption(cc, key, flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
    };
    // Dereferences codec, so it may be called only after the null test. A codec without private
    // options has a null priv_class and matches nothing.
    const auto isPrivateOption = [&](const std::string& key) {
        return FindClassOption(codec->priv_class, key, flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
    };
    const AVDictionaryEntry* t = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, and passing the previous one as t
    // moves on to the next, so this walks the whole dictionary.
    while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = t->key;
        if (const size_t colon = key.find(':'); colon != std::string::npos) {
            // For "b:v" the specifier is "v": a video stream matches and the key shrinks to "b",
            // while an audio stream gives 0 and the entry is skipped.
            const int match = check_stream_specifier(s, st, t->key + colon + 1);
            if (match < 0) throw Exception("invalid stream specifier");
            if (match == 0) continue;
            key.resize(colon);
        }
        // The null test has to come first, as it guards isPrivateOption; with no codec known,
        // everything that passed the specifier is kept. The other branch handles the prefix form:
        // "abufsize" on an audio stream is stored as "bufsize", and on a video stream it is
        // dropped.
        if (!codec || isCodecOption(key) || isPrivateOption(key))
            av_dict_set(ret.Ref(), key.c_str(), t->value, 0);
        else if (prefix && key[0] == prefix && isCodecOption(key.substr(1)))
            av_dict_set(ret.Ref(), key.c_str() + 1, t->value, 0);
    }
    return ret;
}

TAVDictArray setup_find_stream_info_opts(AVFormatContext* s, const AVDictionary* codec_opts) {
    // One dictionary per stream, at the stream's own index, as avformat_find_stream_info expects.
    // The size is that of the moment of the call, so streams that appear later have no entry here.
    TAVDictArray opts(s->nb_streams);
    for (unsigned i = 0; i < s->nb_streams; ++i)
        opts.Set(i,
                 filter_codec_opts(codec_opts, s->streams[i]->codecpar->codec_id, s, s->streams[i], nullptr));
    return opts;
}

// ---- texts ----

std::string GetMetaValue(const AVDictionary* dict, const char* key, const std::string& defaultValue) {
    // Flags of 0 ask for the full key without regard to case. A key that exists with an empty
    // value returns that empty value; the default is only for a missing key.
    const AVDictionaryEntry* entry = av_dict_get(dict, key, nullptr, 0);
    return entry ? entry->value : defaultValue;
}

// Describes a codec by the name of its encoder or decoder, with the long name in parentheses if
// there is one. When none is found, it falls back to the codec tag as text.
std::string GetCodecName(const AVCodecContext* ctx, bool encoder) {
    if (const AVCodec* codec =
            encoder ? avcodec_find_encoder(ctx->codec_id) : avcodec_find_decoder(ctx->codec_id)) {
        const std::string longName = Trim(Str(codec->long_name));
        return longName.empty() ? std::string(codec->name) : StrFmt("%s(%s)", codec->name, longName.c_str());
    }
    if (ctx->codec_id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
    const unsigned tag = ctx->codec_tag;
    // The tag holds its first character in the lowest byte. 0x31637661 splits into 61, 76, 63 and
    // 31 in hexadecimal and is shown as "avc1 / 0x31637661".
    const std::array<unsigned char, 4> bytes = {
        static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
        static_cast<unsigned char>(tag >> 16), static_cast<unsigned char>(tag >> 24)};
    // All four bytes must be printable ASCII, or the text could hold control characters or a zero.
    // A tag such as 0xFF is therefore shown as "0x00ff" only.
    const bool printable =
        std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b >= 32 && b <= 126; });
    if (printable) return StrFmt("%c%c%c%c / 0x%04X", bytes[0], bytes[1], bytes[2], bytes[3], tag);
    return StrFmt("0x%04x", tag);
}

// The names are fixed English texts. The default covers AVMEDIA_TYPE_UNKNOWN and any value without
// a case of its own.
std::string GetMediaTypeName(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "Video";
    case AVMEDIA_TYPE_AUDIO:
        return "Audio";
    case AVMEDIA_TYPE_DATA:
        return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
        return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "Attachment";
    default:
        return "Unknown";
    }
}

} // namespace rvn
