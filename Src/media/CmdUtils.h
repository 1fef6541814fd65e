#pragma once
// The option parser beneath the converter and the decoder: option tables in the
// converter's command-line syntax, the split of an argument list into a global
// and a per-file group, storing typed values, routing library options to the
// codec, format, scaler and resampler option sets, per-stream codec options,
// and the text of library error codes.

#include <climits>
#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/FFUtils.h"
#include "media/LibAVUtils.h"
#include "media/SwResampleStubs.h"
#include "media/SwScaleStubs.h"
#include "platform/Exception.h"

namespace rvn {

// Flag bits of an option definition.
inline constexpr int HAS_ARG = 0x1;        // takes the next word as its argument
inline constexpr int OPT_BOOL = 0x2;       // int 1, or 0 with the prefix "no"; no argument
inline constexpr int OPT_EXPERT = 0x4;     // informational
inline constexpr int OPT_STRING = 0x8;     // text
inline constexpr int OPT_VIDEO = 0x10;     // informational
inline constexpr int OPT_AUDIO = 0x20;     // informational
inline constexpr int OPT_INT = 0x80;       // int
inline constexpr int OPT_FLOAT = 0x100;    // float
inline constexpr int OPT_SUBTITLE = 0x200; // informational
inline constexpr int OPT_INT64 = 0x400;    // int64_t
inline constexpr int OPT_EXIT = 0x800;     // accepted and not acted on
inline constexpr int OPT_DATA = 0x1000;    // informational
inline constexpr int OPT_PERFILE = 0x2000; // belongs to the per-file group
inline constexpr int OPT_OFFSET = 0x4000;  // target is a field of the per-file record
inline constexpr int OPT_SPEC = 0x8000;    // target is a SpecifierOptList of the per-file record
inline constexpr int OPT_TIME = 0x10000;   // time or duration text, stored as int64_t microseconds
inline constexpr int OPT_DOUBLE = 0x20000; // double
inline constexpr int OPT_INPUT = 0x40000;  // allowed for an input file
inline constexpr int OPT_OUTPUT = 0x80000; // allowed for an output file

// The per-file record that option tables address. A user of the parser derives
// its record from this; the parser hands it back to the table's fields and
// handlers, which see the derived type.
struct OptionsContextBase {};

// One use of an OPT_SPEC option: the stream specifier after the ":" of the
// option name ("" without one) and the value, typed by the option's flags:
// std::string (OPT_STRING), int (OPT_BOOL, OPT_INT), int64_t (OPT_INT64,
// OPT_TIME), float (OPT_FLOAT), double (OPT_DOUBLE).
using SpecifierOptValue = std::variant<std::string, int, int64_t, float, double>;
struct SpecifierOpt {
    std::string specifier;
    SpecifierOptValue u;
};
using SpecifierOptList = std::vector<SpecifierOpt>;

// A place one option value is stored in.
using OptionValueRef = std::variant<int*, int64_t*, float*, double*, std::string*>;

// The four kinds of option target. Build them with Var, Field, SpecField and
// Handler below.
struct OptionVar { // a variable of the owning object (global options)
    OptionValueRef ref;
};
struct OptionField { // OPT_OFFSET: a field of the per-file record
    std::function<OptionValueRef(OptionsContextBase&)> get;
};
struct OptionSpecField { // OPT_SPEC: a list of the per-file record
    std::function<SpecifierOptList&(OptionsContextBase&)> get;
};
// A handler gets the per-file record (nullptr for a global option), the option
// name as written and the argument ("1", or "0" after "no", for an OPT_BOOL
// row); negative results are error codes.
struct OptionHandler {
    std::function<int(OptionsContextBase* optctx, const char* opt, const char* arg)> call;
};
using OptionTarget = std::variant<std::monostate, OptionVar, OptionField, OptionSpecField, OptionHandler>;

template <class T>
concept OptionStorable = std::same_as<T, int> || std::same_as<T, int64_t> || std::same_as<T, float> ||
    std::same_as<T, double> || std::same_as<T, std::string>;

template <OptionStorable T> OptionVar Var(T& variable) {
    return {OptionValueRef(&variable)};
}

template <class Ctx, OptionStorable T>
requires std::derived_from<Ctx, OptionsContextBase> OptionField Field(T Ctx::*member) {
    return {[member](OptionsContextBase& o) { return OptionValueRef(&(static_cast<Ctx&>(o).*member)); }};
}

template <class Ctx>
requires std::derived_from<Ctx, OptionsContextBase> OptionSpecField SpecField(SpecifierOptList Ctx::*member) {
    return {[member](OptionsContextBase& o) -> SpecifierOptList& { return static_cast<Ctx&>(o).*member; }};
}

template <class Obj, class Ctx>
requires std::derived_from<Ctx, OptionsContextBase>
    OptionHandler Handler(Obj* self, int (Obj::*method)(Ctx*, const char*, const char*)) {
    return {[self, method](OptionsContextBase* o, const char* opt, const char* arg) {
        return (self->*method)(static_cast<Ctx*>(o), opt, arg);
    }};
}

inline OptionHandler Handler(std::function<int(OptionsContextBase*, const char*, const char*)> fn) {
    return {std::move(fn)};
}

// One row of an option table.
struct OptionDef {
    const char* name;
    int flags;
    OptionTarget u;
    const char* help;
    const char* argname;
};
using OptionDefs = std::span<const OptionDef>;

// An option found on the command line: its definition, the name as written
// (without "-") and the argument text.
struct Option {
    const OptionDef* opt;
    std::string key;
    std::string val;
};

// The options of one group with the library options routed to it.
struct OptionGroup {
    std::vector<Option> opts;
    TAVDict codec_opts;
    TAVDict format_opts;
    TAVDict resample_opts;
    SwsContextPtr sws_opts;
    TAVDict swr_opts;
};

struct OptionParseContext {
    OptionGroup global_opts;
    OptionGroup cur_group;
};

// The option parser's state of one component: scaler flags, the library option
// sets that opt_default fills, and the parse context.
class TFFOptions {
  public:
    TFFOptions() = default;
    ~TFFOptions() = default;
    TFFOptions(const TFFOptions&) = delete;
    TFFOptions& operator=(const TFFOptions&) = delete;

    int sws_flags = SWS_BICUBIC;
    SwsContextPtr sws_opts;
    TAVDict swr_opts;
    TAVDict format_opts;
    TAVDict codec_opts;
    TAVDict resample_opts;

    // Empties the option sets and makes a fresh scaler context for scaler options.
    void init_opts();
    void uninit_opts();
    OptionParseContext& GetParseContext() { return octx_; }
    void init_parse_context();
    void uninit_parse_context();
    // Routes one library option ("b:v", "preset", "fflags"...) to the option
    // sets; 0, AVERROR_OPTION_NOT_FOUND, or the error of setting it.
    int opt_default(const char* opt, const char* arg);
    // Moves the option sets into the current group.
    void finish_group();
    void add_opt(const OptionDef& po, const std::string& val, const std::string& key);
    // Splits the words of a command line into the global group and the current
    // per-file group. With strict, an unknown option or a bare word fails it.
    int split_commandline(const std::vector<std::string>& argv, OptionDefs options, bool strict);

  private:
    OptionParseContext octx_;
};

// The calling thread's text of its last option-parsing failure.
std::string& LastOptionError();

// The first row whose name equals name up to its first ":"; nullptr when none.
const OptionDef* find_option(OptionDefs options, std::string_view name);
int write_option(OptionsContextBase* optctx, const OptionDef& po, const char* opt, const char* arg);
// Applies one option; 1 when it used its argument, 0 when not, negative on failure.
int parse_option(OptionsContextBase* optctx, const char* opt, const char* arg, OptionDefs options);
// Applies the options of a group. With flags, every option must have one of them
// (OPT_INPUT, OPT_OUTPUT); name and kind name the file in the message.
int parse_optgroup(OptionsContextBase* optctx, const OptionGroup& g, const char* name, int flags = 0,
                   const char* kind = "");
// The index of optname in argv; -1 when it is not there.
int locate_option(const std::vector<std::string>& argv, OptionDefs options, const char* optname);
// Applies "loglevel" or "v" ahead of everything else.
void parse_loglevel(const std::vector<std::string>& argv, OptionDefs options);
int opt_loglevel(OptionsContextBase* optctx, const char* opt, const char* arg);

// Number conversions of option values; "." is the decimal point in every locale.
// A text that does not convert as a whole raises Exception.
int parse_int_or_die(const char* opt, const char* arg);
int64_t parse_int64_or_die(const char* opt, const char* arg);
float parse_float_or_die(const char* opt, const char* arg);
double parse_double_or_die(const char* opt, const char* arg);
// A time or duration text in microseconds; raises Exception when invalid.
int64_t parse_time_or_die(const char* context, const char* timestr, bool is_duration);

// The text of a library error code, after "prefix: " when prefix is not empty.
std::string print_error(const std::string& prefix, int errnum);

// Reads a whole file; 0, or a negative error code with the reason logged.
int cmdutils_read_file(const char* filename, std::string& buf);

int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec);
// The codec options of opts that apply to stream st of s.
TAVDict filter_codec_opts(const AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                          const AVCodec* codec);
// One dictionary of codec options per stream of s; empty when s has no streams.
TAVDictArray setup_find_stream_info_opts(AVFormatContext* s, const AVDictionary* codec_opts);

// Grows array to new_size elements (value-initialised); a smaller new_size
// leaves it alone.
template <class T> void grow_array(std::vector<T>& array, int new_size) {
    if (new_size < 0 || static_cast<size_t>(new_size) >= INT_MAX / sizeof(T))
        throw Exception("Array too big.");
    if (static_cast<size_t>(new_size) > array.size()) array.resize(static_cast<size_t>(new_size));
}

std::string GetMetaValue(const AVDictionary* dict, const char* key, const std::string& defaultValue);
// The name of a context's codec, with its long name when there is one.
std::string GetCodecName(const AVCodecContext* ctx, bool encoder);
std::string GetMediaTypeName(AVMediaType type);

} // namespace rvn
