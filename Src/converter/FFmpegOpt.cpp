/*
 * Parses the option text of an input or output into settings and supplies cleanup, timestamp and
 * interrupt helpers for FFmpeg contexts. init_options ties a record to the parser's current group,
 * ParseOptions then applies global options, presets and the file's own options in that order, and
 * uninit_options drops the tie. InitOptionDefs builds the table that binds option names to
 * handlers, members and record fields. Errors leave in two ways, an exception from RaiseError or a
 * code from Fail, and both keep their text in LastError. The interrupt callbacks are polled from
 * FFmpeg's blocking calls and judge start times, timeouts and a break flag held by the object.
 */
#include "converter/FFmpegOpt.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "media/FFLog.h"
#include "media/MyUtils.h"

namespace rvn {

// Releases an output context together with the file it writes to. The context must not be null,
// since oformat is read before anything else.
void AVFormatOutputDeleter::operator()(AVFormatContext* context) const {
    // A muxer flagged AVFMT_NOFILE does its own I/O, so pb is closed just for the others. This has
    // to come before the context is freed, because pb is a field of the context and
    // avformat_free_context does not close it.
    if (context->oformat && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
}
// Frees an encoder context and, ahead of it, the chroma matrix attached to it.
void AVEncoderContextDeleter::operator()(AVCodecContext* context) const {
    // Done while the context still exists, as the pointer lives inside it. av_freep also nulls the
    // field, so a context free that releases this matrix as well finds nothing left to free twice.
    av_freep(&context->chroma_intra_matrix);
    // The function wants the address of the pointer so that it can null it. What it nulls here is
    // the local parameter, not a pointer held by the owner.
    avcodec_free_context(&context);
}
void AVBSFContextDeleter::operator()(AVBSFContext* context) const {
    av_bsf_free(&context);
}
void AVExprDeleter::operator()(AVExpr* expr) const {
    av_expr_free(expr);
}
// fclose flushes what is still buffered before it releases the stream. It needs an open, non-null
// stream, and the pointer is unusable afterwards.
void StdioFileDeleter::operator()(std::FILE* file) const {
    std::fclose(file);
}
void AVCodecParametersDeleter::operator()(AVCodecParameters* par) const {
    avcodec_parameters_free(&par);
}

// Makes a deep copy: the base starts out empty instead of taking over the other's pointer, and
// av_dict_copy then duplicates the keys and values. Both objects thus own separate entries, and
// freeing or changing one does not touch the other.
TCopiedDict::TCopiedDict(const TCopiedDict& other) : TAVDict() {
    av_dict_copy(Ref(), other.get(), 0);
}

// Brings the object back to its empty state so that it can take the next decoded subtitle.
// Anything the old subtitle had allocated is released first; overwriting the struct before that
// would lose the pointers to the rectangles.
void TAVSubtitle::reset() {
    // With no rectangles and no array there is nothing allocated to release, so an object that is
    // still empty goes straight to the clearing below.
    if (subtitle.num_rects || subtitle.rects) avsubtitle_free(&subtitle);
    subtitle = AVSubtitle{};
    got_output = ret = 0;
}

// Exchanges the structs member by member, pointers included. The rectangles change owner without
// being copied or freed, so each of them still has exactly one owner afterwards.
void TAVSubtitle::swap(TAVSubtitle& other) noexcept {
    std::swap(subtitle, other.subtitle);
    std::swap(got_output, other.got_output);
    std::swap(ret, other.ret);
}

// Keeps written dts strictly rising by moving the packet and those after it by a lasting offset,
// so the distances between packets survive. Example: with last 100 and shift 0, a packet with dts
// 90 and pts 95 sets shift to 101 - 90 = 11 and leaves as 101 and 106. The next one, dts 95,
// becomes 106, still 5 later.
void TWrittenDts::Shift(AVPacket& pkt) {
    // Equality counts as a clash too, because two packets must not share a dts. When the test
    // holds, the new shift is larger than the old one, so this method never moves later packets
    // back towards earlier times.
    if (pkt.dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE && pkt.dts + shift <= last)
        shift = last + 1 - pkt.dts;
    // last holds the value after shifting, which is what the next packet is compared with. A
    // packet without dts leaves last as it was.
    if (pkt.dts != AV_NOPTS_VALUE) last = pkt.dts += shift;
    // The pts gets the same offset as the dts, which keeps their distance. A packet that has just
    // a pts is moved as well, by the offset found so far.
    if (pkt.pts != AV_NOPTS_VALUE) pkt.pts += shift;
}

// Repairs one packet without a lasting offset, in contrast to Shift. Example: with last 100, a
// packet with dts 90 and pts 95 leaves with both at 101, and a following dts of 95 becomes 102.
// Original spacing is lost while the input lags behind, but once its dts passes last the packets
// go through unmoved.
void TWrittenDts::Bump(AVPacket& pkt) {
    // Without a dts there is nothing to order by, so the packet, its pts and last all stay
    // untouched.
    if (pkt.dts == AV_NOPTS_VALUE) return;
    if (last != AV_NOPTS_VALUE && pkt.dts <= last) pkt.dts = last + 1;
    // A frame cannot be shown before it is decoded, so the pts is raised to the dts. This catches
    // a dts that was just bumped past the pts as well as a packet that arrived that way.
    if (pkt.pts != AV_NOPTS_VALUE && pkt.pts < pkt.dts) pkt.pts = pkt.dts;
    last = pkt.dts;
}

// Converts the stored state when the packets change to another time base. last and shift must be
// converted together, since Shift adds and compares them with packet times in one unit. Example:
// going from 1/1000 to 1/90000, a last of 40 becomes 3600.
void TWrittenDts::Rescale(AVRational from, AVRational to) {
    // AV_NOPTS_VALUE is a marker and not a time. Scaling it could turn it into an ordinary number,
    // and the first packet would then be compared with a dts that was never written. shift is a
    // plain difference with no such marker.
    if (last != AV_NOPTS_VALUE) last = av_rescale_q(last, from, to);
    shift = av_rescale_q(shift, from, to);
}

// The three interrupt records carry this as their opaque pointer, and the callbacks cast it back.
// The object therefore has to stay at the same address, and alive, for as long as an FFmpeg
// context may still poll one of them. The default clock counts microseconds, the unit TimedOut
// expects.
TCustomFFmpegOpt::TCustomFFmpegOpt()
    : FFOptions(std::make_unique<TFFOptions>()), ReadInterrupt{ReadInterruptCallback, this},
      WriteInterrupt{WriteInterruptCallback, this}, ConnectInterrupt{ConnectInterruptCallback, this},
      Clock([] { return av_gettime_relative(); }) {}

TCustomFFmpegOpt::~TCustomFFmpegOpt() = default;

// Does not return: the text is stored, logged as fatal and then thrown. It is stored first so that
// LastError still tells the reason after a caller has caught the exception.
void TCustomFFmpegOpt::RaiseError(const std::string& message) {
    LastError = message;
    FFLogger().LogText(this, TLogLevel::llFatal, LastError);
    throw FFmpegException(LastError);
}

// Formats the message and hands it to RaiseError, so it does not return either. The arguments must
// match the format as with printf.
void TCustomFFmpegOpt::RaiseErrorFmt(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = StrFmtV(fmt, args);
    // The argument list is closed before RaiseError, because that call leaves by an exception and
    // nothing after it would run.
    va_end(args);
    RaiseError(message);
}

// The counterpart of RaiseError for callers that report by return value: it stores and logs the
// text and gives the code back unchanged, so a caller can end with a single return statement.
// CheckUnusedCodecOptions uses it that way.
int TCustomFFmpegOpt::Fail(const std::string& text, int code, TLogLevel level) {
    LastError = text;
    FFLogger().LogText(this, level, text);
    return code;
}

// Applies the option words and presets to o and sorts out how a failure is reported. Without
// option words the presets are applied alone; otherwise ParseOptionWords does both. A negative
// result becomes a stored error or, when ErrorsFatal is off, a log line and 0. Exceptions get
// through regardless of ErrorsFatal.
int TCustomFFmpegOpt::ParseOptions(OptionsContext& o, const std::string& options, int flags,
                                   const std::string& fileName, const std::string& kind,
                                   const std::string& presets) {
    int ret = 0;
    try {
        // The short path skips splitting, so the parser's groups stay as init_options left them
        // and just the preset lines act on o.
        ret = options.empty() ? ParsePresets(o, presets, kind)
                              : ParseOptionWords(o, options, flags, fileName, kind, presets);
    } catch (const FFmpegException&) {
        // Passed on untouched: RaiseError has already stored and logged its text before throwing,
        // and going through the handler below would report it a second time.
        throw;
    } catch (const Exception& e) {
        // A value that does not convert ("-ar abc") ends the open like a handler's error.
        RaiseError(e.what());
    }
    // Zero and positive results reach the caller as they are; the code below deals with negative
    // ones.
    if (ret >= 0) return ret;
    std::string text = print_error("", ret);
    FFLogger().LogText(this, TLogLevel::llFatal, text);
    // With ErrorsFatal off the failure has been logged and the caller is told to carry on. What
    // was applied before the failing option stays in o, as nothing is rolled back here.
    if (!ErrorsFatal) return 0;
    LastError = text;
    // The detail noted for the failing option goes on a second line after the general error text,
    // for display; the code returned is not affected by it.
    if (!LastOptionError().empty()) LastError += "\r\n" + LastOptionError();
    return ret;
}

// Runs the parse in steps, each of which is skipped once ret is negative. Global options come
// first, with no record to fill; then the presets, then the words given for this file. That order
// lets a file's own word act after a preset that names the same option.
int TCustomFFmpegOpt::ParseOptionWords(OptionsContext& o, const std::string& options, int flags,
                                       const std::string& fileName, const std::string& kind,
                                       const std::string& presets) {
    FFLogger().LogFmt(this, TLogLevel::llInfo, "ParseOptions for %s: %s", kind.c_str(), options.c_str());
    const std::vector<std::string> words = SplitArgs(options);
    // Reads the raw words ahead of the split, so a log level among them can already apply to
    // messages from the steps below.
    parse_loglevel(words, Options());
    // ParseOptions appends this text to LastError, so a detail left by an earlier parse has to go
    // before a new one starts.
    LastOptionError().clear();
    // Sorts the words into the two groups used below, global_opts and cur_group. It does not yet
    // carry them out; that is left to parse_optgroup.
    int ret = FFOptions->split_commandline(words, Options(), ErrorsFatal);
    OptionParseContext& octx = FFOptions->GetParseContext();
    if (ret >= 0 && !octx.global_opts.opts.empty()) ret = parse_optgroup(nullptr, octx.global_opts, "global");
    if (ret >= 0) ret = ParsePresets(o, presets, kind);
    // cur_group is the group that init_options made o.g point to, so handlers that add to the
    // group and code that reads o.g see the same sets.
    if (ret >= 0 && !octx.cur_group.opts.empty())
        ret = parse_optgroup(&o, octx.cur_group, kind.c_str(), flags, fileName.c_str());
    return ret;
}

namespace {

// Replaces each occurrence from left to right and resumes behind the inserted text. This matters
// when the new text contains the old: for "\n" to "\r\n", "a\nb" becomes "a\r\nb" and the search
// goes on at index 3. Resuming at index 1 would find the same "\n" again and never end. from must
// not be empty, as an empty text matches everywhere.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// Brings the preset text to one line per "\n" and applies the lines to o. Empty text is a success
// with nothing done, which lets ParseOptions and ParseOptionWords call this without checking.
int TCustomFFmpegOpt::ParsePresets(OptionsContext& o, const std::string& presets, const std::string& kind) {
    if (presets.empty()) return 0;
    // Pairs are replaced before lone carriage returns. The other way round, "\r\n" would first
    // turn into "\n\n" and each line break would yield an additional empty line.
    std::string text = ReplaceAll(ReplaceAll(presets, "\r\n", "\n"), "\r", "\n");
    // The log gets CRLF line ends, made from the already unified text so that none is doubled. The
    // "<CRLF>" marker is replaced after this, so the log shows it as it was given.
    FFLogger().LogFmt(this, TLogLevel::llInfo, "ParsePresets for %s:\r\n%s", kind.c_str(),
                      ReplaceAll(text, "\n", "\r\n").c_str());
    // "<CRLF>" lets a one-line text carry several presets.
    return ApplyPresetLines(&o, ReplaceAll(text, "<CRLF>", "\n"), "");
}

// Accepts a codec tag as a number or as characters. "0x31637661" is read as a number, and "avc1"
// gives the same value, since MKTAG puts the first character in the lowest byte. Text made wholly
// of digits counts as a number, so "1234" is the value 1234 and not four characters.
uint32_t TCustomFFmpegOpt::ParseCodecTag(const std::string& text) {
    char* end = nullptr;
    // Base 0 lets the prefix decide: "0x" means hexadecimal, a leading 0 octal, anything else
    // decimal. end stops at the first character that does not fit.
    const uint32_t tag = static_cast<uint32_t>(std::strtoul(text.c_str(), &end, 0));
    // The number counts if it used up the whole text. A partial match such as "3iv2", where the 3
    // alone converts, falls through to the character form.
    if (*end == '\0' && !text.empty()) return tag;
    unsigned char chars[4] = {};
    // The zeroed array pads short text, so "mp3" becomes 0x0033706D, and characters after the
    // fourth are dropped. Empty text copies nothing and gives 0.
    std::memcpy(chars, text.data(), std::min<size_t>(text.size(), 4));
    return MKTAG(chars[0], chars[1], chars[2], chars[3]);
}

namespace {

// Looks an option up by class, with no codec or format context at hand. AV_OPT_SEARCH_FAKE_OBJ
// makes av_opt_find treat the address of cls as an object whose first member is its class, and the
// children flag includes private options of the individual codecs and formats. The result is null
// when nothing matches.
const AVOption* FindOptionOfClass(const AVClass* cls, const char* name) {
    return av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

} // namespace

// Codec options of a file that no stream took: an option of the other
// direction fails the open, any other is only reported.
int TCustomFFmpegOpt::CheckUnusedCodecOptions(OptionsContext& o, int firstStream, int endStream, bool input) {
    // Works on a copy without specifiers, so "b:v" is looked for as "b". Keys that differ in the
    // specifier alone fall together, and one stream using the option is enough to count it as
    // used. The record must still be tied to the group, so this has to run before uninit_options.
    TAVDict unused = strip_specifiers(o.g->codec_opts.get());
    // The range is half open: firstStream belongs to the file and endStream is one past its last
    // stream.
    for (int i = firstStream; i < endStream; i++) {
        const TAVDict& used = input ? input_streams[i]->decoder_opts : output_streams[i]->encoder_opts;
        const AVDictionaryEntry* e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX steps through the entries. The loop walks used
        // and deletes from unused, so the cursor e stays valid. Setting a null value is how
        // av_dict_set removes a key, and a key that is absent does no harm.
        while ((e = av_dict_get(used.get(), "", e, AV_DICT_IGNORE_SUFFIX)))
            av_dict_set(unused.Ref(), e->key, nullptr, 0);
    }
    const char* side = input ? "input" : "output";
    // The file has to be in the list already: its number is the last index, and the name below
    // comes from back(), which needs a non-empty list.
    const int fileNumber = static_cast<int>(input ? input_files.size() : output_files.size()) - 1;
    const std::string name = input ? input_files.back()->filename : output_files.back()->ctx->url;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(unused.get(), "", e, AV_DICT_IGNORE_SUFFIX))) {
        const AVOption* option = FindOptionOfClass(avcodec_get_class(), e->key);
        // A key unknown to the codec classes is none of this check's business. One that the format
        // classes know too is passed over, since it may have been meant for the muxer or demuxer
        // and its absence from the streams proves nothing.
        if (!option || FindOptionOfClass(avformat_get_class(), e->key)) continue;
        const char* help = option->help ? option->help : "";
        // An option that works in both directions has both flags and passes on to the warning. One
        // that lacks the flag for this side ends the check at once with a negative code: EINVAL
        // for an input, -1 for an output. Later entries are then not looked at.
        if (!(option->flags & (input ? AV_OPT_FLAG_DECODING_PARAM : AV_OPT_FLAG_ENCODING_PARAM)))
            return Fail(StrFmt("Codec AVOption %s (%s) specified for %s file #%d (%s) is not %s option.",
                               e->key, help, side, fileNumber, name.c_str(),
                               input ? "a decoding" : "an encoding"),
                        input ? AVERROR(EINVAL) : -1);
        // For an output this key is left without a warning. It stands after the direction test,
        // which therefore still applies to it.
        if (!input && std::strcmp(e->key, "gop_timecode") == 0) continue;
        FFLogger().LogFmt(
            this, TLogLevel::llWarning,
            "Codec AVOption %s (%s) specified for %s file #%d (%s) has not been used for any "
            "stream. The most likely reason is either wrong type (e.g. a video option with no video "
            "streams) or that it is a private option of some %s which was not actually used "
            "for any stream.",
            e->key, help, side, fileNumber, name.c_str(), input ? "decoder" : "encoder");
    }
    return 0;
}

// Prepares o and the parser for a new file. Call it before ParseOptions, and uninit_options when
// the file is done.
void TCustomFFmpegOpt::init_options(OptionsContext& o) {
    // Resetting the record also clears g, so the pointer can be set no earlier than after this
    // line.
    o = OptionsContext{};
    FFOptions->init_parse_context();
    // g is borrowed, not owned: it points into the parser context inside FFOptions. There is one
    // such context, so two records prepared one after the other would share a group, and files
    // have to be handled one at a time.
    o.g = &FFOptions->GetParseContext().cur_group;
}

// The lists own their elements, so "c" and "codec", which share codec_names,
// release it once, with the record.
void TCustomFFmpegOpt::uninit_options(OptionsContext& o) {
    // The record goes first, and g with it, so no pointer into the group is left in o when the
    // parser context is torn down.
    o = OptionsContext{};
    FFOptions->uninit_parse_context();
}

namespace {

// 1 when the operation started at startTime has run longer than timeoutMs.
bool TimedOut(int64_t now, int64_t startTime, int timeoutMs) {
    // INT64_MAX as start time marks that no operation is running, and a timeout of zero or less
    // switches the limit off. Testing the marker first also keeps it out of the subtraction below.
    if (startTime == INT64_MAX || timeoutMs <= 0) return false;
    // Times are in microseconds, the limit in milliseconds. With a limit of 5000 and a start at
    // 1000000, 6000000 is still in time and 6000001 is not. The product is formed in 64 bits, as a
    // plain int would overflow for limits above 2147483 ms, about 36 minutes.
    return now - startTime > int64_t{timeoutMs} * 1000;
}

} // namespace

bool TCustomFFmpegOpt::ReadTimedOut() const {
    return TimedOut(Now(), ReadStartTime, ReadTimeout);
}

// Runs inside FFmpeg's blocking calls: nothing may be thrown from here.
int TCustomFFmpegOpt::ReadInterruptCallback(void* opaque) {
    // opaque is the this pointer that the constructor put in the interrupt record. FFmpeg polls
    // this function while it waits; 1 makes it abandon the blocking call, 0 lets it go on.
    auto* self = static_cast<TCustomFFmpegOpt*>(opaque);
    try {
        // A requested break is looked at before the time limit, so it takes effect even when no
        // read timeout is set.
        if (self->IOBroken) {
            // One line per break, not one per poll.
            if (!self->brokenReported_.exchange(true))
                FFLogger().LogText(self, TLogLevel::llInfo, "reading/writing broken");
            return 1;
        }
        // Re-arms the message once the break flag is down again, so that the next break gets its
        // own log line.
        self->brokenReported_ = false;
        if (!self->ReadTimedOut()) return 0;
        FFLogger().LogText(self, TLogLevel::llInfo, "connecting/reading timeout");
        return 1;
    } catch (...) {
        // The logger or the clock may throw, and an exception must not travel through FFmpeg's C
        // code. Reporting an interruption ends the wait instead of letting it go on without a
        // working time check.
        return 1;
    }
}

// A break does not interrupt writing: the trailer of a stopped conversion must
// still reach the file.
int TCustomFFmpegOpt::WriteInterruptCallback(void* opaque) {
    auto* self = static_cast<TCustomFFmpegOpt*>(opaque);
    try {
        // Write operations have their own start time and limit, so a slow read does not count
        // against them. Without a running operation or with the limit off, the answer is 0.
        if (!TimedOut(self->Now(), self->WriteStartTime, self->WriteTimeout)) return 0;
        FFLogger().LogText(self, TLogLevel::llInfo, "connecting/writing timeout");
        return 1;
    } catch (...) {
        return 1;
    }
}

// Combines both rules for connecting: a break ends the wait at once, unlike during writing, and
// otherwise the write start time and write timeout decide. The break is neither logged here nor
// noted in brokenReported_, so the read callback can still report it.
int TCustomFFmpegOpt::ConnectInterruptCallback(void* opaque) {
    auto* self = static_cast<TCustomFFmpegOpt*>(opaque);
    if (self->IOBroken) return 1;
    return WriteInterruptCallback(opaque);
}

// Takes a dictionary from which the used options have been removed, as FFmpeg's open functions do,
// so an entry that remains is one nobody recognised. The first entry alone is reported. With
// ErrorsFatal on this throws; otherwise the text is kept in LastError and the caller goes on.
void TCustomFFmpegOpt::assert_avoptions(AVDictionary* dict) {
    const AVDictionaryEntry* t = av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (!t) return;
    if (ErrorsFatal) RaiseErrorFmt("Option %s not found.", t->key);
    LastError = StrFmt("Option %s not found.", t->key);
}

// Deletes from a the keys that occur in b, whatever their values. The two must be different
// dictionaries, as the loop steps through b while a changes. Keys have to match in case, and one
// that a lacks is simply passed over.
void TCustomFFmpegOpt::remove_avoptions(AVDictionary** a, AVDictionary* b) {
    const AVDictionaryEntry* t = nullptr;
    while ((t = av_dict_get(b, "", t, AV_DICT_IGNORE_SUFFIX)))
        av_dict_set(a, t->key, nullptr, AV_DICT_MATCH_CASE);
}

// Does not return, because RaiseError throws.
void TCustomFFmpegOpt::abort_codec_experimental() {
    RaiseError("abort codec experimental");
}

// Builds a new dictionary whose keys end before the first colon; the source is not changed. When
// two keys become equal the later value wins: "b:v" = 2M followed by "b:a" = 128k leaves the
// single entry "b" = 128k.
TAVDict TCustomFFmpegOpt::strip_specifiers(const AVDictionary* dict) {
    TAVDict ret;
    const AVDictionaryEntry* t = nullptr;
    while ((t = av_dict_get(dict, "", t, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = t->key;
        // Without a colon find gives npos, and substr then returns the whole key.
        key = key.substr(0, key.find(':'));
        av_dict_set(ret.Ref(), key.c_str(), t->value, 0);
    }
    return ret;
}

// Goes through the whole list without stopping, so the last matching entry wins, as with repeated
// options. If none matches, value keeps what the caller put in, which can serve as a default. The
// specifier must be equal to the letter: "v:0" is no match for "v". Entries of codec_names come
// from "c" and "codec", both declared as strings, which std::get relies on.
void TCustomFFmpegOpt::FindOptionValue(const OptionsContext& o, const char* typeLetter, std::string& value) {
    for (const SpecifierOpt& element : o.codec_names)
        if (element.specifier == typeLetter) value = std::get<std::string>(element.u);
}

namespace {

// Adds routed options to a file's set. Yielding, the routed ones go first, so
// that the file's own (later in the set) win, also over a routed option that
// names the same setting with another stream specifier.
void MergeRouted(TAVDict& target, TAVDict routed, TOptionPrecedence precedence) {
    // Replacing overwrites the value of an equal key in the target and leaves the target's other
    // entries alone.
    if (precedence == TOptionPrecedence::Replace) {
        av_dict_copy(target.Ref(), routed.get(), 0);
        return;
    }
    // For an equal key the file's value overwrites the routed one, and the remaining entries of
    // the file are added. Example: routed "b" = 1M and a file's "b" = 2M end as "b" = 2M, whereas
    // Replace would end with 1M.
    av_dict_copy(routed.Ref(), target.get(), 0);
    target = std::move(routed);
}

} // namespace

// Lets opt_default decide which set an option belongs to, then moves the result into the current
// file's group. precedence says which side wins when the group already has the option. The
// parser's own sets are the same after the call as before it.
int TCustomFFmpegOpt::opt_default_to_group(const char* opt, const char* arg, TOptionPrecedence precedence) {
    OptionGroup& group = FFOptions->GetParseContext().cur_group;
    // opt_default fills the parser's own sets, which the group took over when the
    // words were split; collect what it routes and hand that to the group.
    TAVDict savedCodec = std::move(FFOptions->codec_opts);
    TAVDict savedFormat = std::move(FFOptions->format_opts);
    TAVDict savedSwr = std::move(FFOptions->swr_opts);
    // The result is kept and returned at the end, so the merging and restoring below also take
    // place when the option was refused.
    int ret = FFOptions->opt_default(opt, arg);
    MergeRouted(group.codec_opts, std::move(FFOptions->codec_opts), precedence);
    MergeRouted(group.format_opts, std::move(FFOptions->format_opts), precedence);
    MergeRouted(group.swr_opts, std::move(FFOptions->swr_opts), precedence);
    // Puts the parser's sets back in place of those just emptied, so the routed option exists in
    // the group alone and does not leak into later parsing.
    FFOptions->codec_opts = std::move(savedCodec);
    FFOptions->format_opts = std::move(savedFormat);
    FFOptions->swr_opts = std::move(savedSwr);
    return ret;
}

// Fills the table that ties each option name to its flags, its target, a help text and the name of
// its argument. It has to run before words are parsed against the table.
void TCustomFFmpegOpt::InitOptionDefs() {
    // The table is built once per object; further calls return here and leave the entries where
    // they are.
    if (!optionDefs_.empty()) return;
    using T = TCustomFFmpegOpt;
    using C = OptionsContext;
    // Wraps a member function as a handler bound to this object. The table thus refers to its
    // owner, through these handlers and through the members given to Var, and cannot be used for
    // another object.
    auto H = [this](auto method) { return Handler(this, method); };
    // Flags and target have to agree. Field names a single value in the file's record and goes
    // with OPT_OFFSET; SpecField names a list with an entry per stream specifier and goes with
    // OPT_SPEC; Var names a member of this object, shared by all files. The type flag must fit the
    // target as well. Some options share a target, such as "t" and "t_microsecond" for
    // recording_time, where one takes a time text and the other a 64-bit count.
    optionDefs_ = {
        {"L", OPT_EXIT, H(&T::opt_not_supported_ignore), "show license", nullptr},
        {"h", OPT_EXIT, H(&T::opt_not_supported_ignore), "show help", "topic"},
        {"?", OPT_EXIT, H(&T::opt_not_supported_ignore), "show help", "topic"},
        {"help", OPT_EXIT, H(&T::opt_not_supported_ignore), "show help", "topic"},
        {"-help", OPT_EXIT, H(&T::opt_not_supported_ignore), "show help", "topic"},
        {"version", OPT_EXIT, H(&T::opt_not_supported_ignore), "show version", nullptr},
        {"buildconf", OPT_EXIT, H(&T::opt_not_supported_ignore), "show build configuration", nullptr},
        {"formats", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available formats", nullptr},
        {"devices", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available devices", nullptr},
        {"codecs", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available codecs", nullptr},
        {"decoders", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available decoders", nullptr},
        {"encoders", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available encoders", nullptr},
        {"bsfs", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available bit stream filters", nullptr},
        {"protocols", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available protocols", nullptr},
        {"filters", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available filters", nullptr},
        {"pix_fmts", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available pixel formats", nullptr},
        {"layouts", OPT_EXIT, H(&T::opt_not_supported_ignore), "show standard channel layouts", nullptr},
        {"sample_fmts", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available audio sample formats",
         nullptr},
        {"colors", OPT_EXIT, H(&T::opt_not_supported_ignore), "show available color names", nullptr},
        {"loglevel", HAS_ARG, Handler(opt_loglevel), "set logging level", "loglevel"},
        {"v", HAS_ARG, Handler(opt_loglevel), "set logging level", "loglevel"},
        {"report", 0, H(&T::opt_not_supported), "generate a report", nullptr},
        {"max_alloc", HAS_ARG, H(&T::opt_max_alloc), "set maximum size of a single allocated block", "bytes"},
        {"cpuflags", HAS_ARG, H(&T::opt_cpuflags), "force specific cpu flags", "flags"},
        {"hide_banner", OPT_BOOL | OPT_EXPERT, H(&T::opt_not_supported_ignore), "do not show program banner",
         "hide_banner"},
        {"f", HAS_ARG | OPT_STRING | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, Field(&C::format), "force format",
         "fmt"},
        {"y", OPT_BOOL, Var(file_overwrite), "overwrite output files", nullptr},
        {"n", OPT_BOOL, Var(no_file_overwrite), "never overwrite output files", nullptr},
        {"c", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, SpecField(&C::codec_names),
         "codec name", "codec"},
        {"codec", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, SpecField(&C::codec_names),
         "codec name", "codec"},
        {"pre", OPT_EXIT, H(&T::opt_not_supported), "preset name", "preset"},
        {"map", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_map), "set input stream mapping",
         "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
        {"map_channel", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_map_channel),
         "map an audio channel from one stream to another", "file.stream.channel[:syncfile.syncstream]"},
        {"map_metadata", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, SpecField(&C::metadata_map),
         "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]"},
        {"map_chapters", HAS_ARG | OPT_EXPERT | OPT_INT | OPT_OFFSET | OPT_OUTPUT,
         Field(&C::chapters_input_file), "set chapters mapping", "input_file_index"},
        {"t", HAS_ARG | OPT_OFFSET | OPT_TIME | OPT_INPUT | OPT_OUTPUT, Field(&C::recording_time),
         "record or transcode \"duration\" seconds of audio/video", "duration"},
        {"t_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT,
         Field(&C::recording_time), "record or transcode this many microseconds of audio/video",
         "microseconds"},
        {"to", HAS_ARG | OPT_OFFSET | OPT_TIME | OPT_OUTPUT, Field(&C::stop_time),
         "record or transcode stop time", "time_stop"},
        {"to_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_OUTPUT, Field(&C::stop_time),
         "record or transcode stop time in microseconds", "microseconds"},
        {"fs", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_OUTPUT, Field(&C::limit_filesize),
         "set the limit file size in bytes", "limit_size"},
        {"ss", HAS_ARG | OPT_OFFSET | OPT_TIME | OPT_INPUT | OPT_OUTPUT, Field(&C::start_time),
         "set the start time offset", "time_off"},
        {"ss_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, Field(&C::start_time),
         "set the start time offset in microseconds", "microseconds"},
        {"accurate_seek", OPT_BOOL | OPT_EXPERT | OPT_OFFSET | OPT_INPUT, Field(&C::accurate_seek),
         "enable/disable accurate seeking with -ss", nullptr},
        {"itsoffset", HAS_ARG | OPT_EXPERT | OPT_OFFSET | OPT_TIME | OPT_INPUT, Field(&C::input_ts_offset),
         "set the input ts offset", "time_off"},
        {"itsoffset_microsecond", HAS_ARG | OPT_EXPERT | OPT_INT64 | OPT_OFFSET | OPT_INPUT,
         Field(&C::input_ts_offset), "set the input ts offset in microseconds", "microseconds"},
        {"itsscale", HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_DOUBLE | OPT_INPUT, SpecField(&C::ts_scale),
         "set the input ts scale", "scale"},
        {"timestamp", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_recording_timestamp),
         "set the recording timestamp ('now' to set the current time)", "time"},
        {"metadata", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, SpecField(&C::metadata), "add metadata",
         "string=string"},
        {"dframes", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_data_frames),
         "set the number of data frames to output", "number"},
        {"benchmark", OPT_EXIT, H(&T::opt_not_supported), "add timings for benchmarking", nullptr},
        {"benchmark_all", OPT_EXIT, H(&T::opt_not_supported), "add timings for each task", nullptr},
        {"progress", HAS_ARG | OPT_EXPERT, H(&T::opt_progress), "write program-readable progress information",
         "url"},
        {"stdin", OPT_EXIT, H(&T::opt_not_supported), "enable or disable interaction on standard input",
         nullptr},
        {"timelimit", OPT_EXIT, H(&T::opt_not_supported), "set max runtime in seconds", "limit"},
        {"dump", OPT_BOOL | OPT_EXPERT, Var(do_pkt_dump), "dump each input packet", nullptr},
        {"hex", OPT_BOOL | OPT_EXPERT, Var(do_hex_dump), "when dumping packets, also dump the payload",
         nullptr},
        {"re", OPT_BOOL | OPT_EXPERT | OPT_OFFSET | OPT_INPUT, Field(&C::rate_emu),
         "read input at native frame rate", nullptr},
        {"target", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_target),
         "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or \"dv50\" with optional prefixes "
         "\"pal-\", \"ntsc-\" or \"film-\")",
         "type"},
        {"vsync", HAS_ARG | OPT_EXPERT, H(&T::opt_vsync), "set video sync method", "method"},
        {"frame_drop_threshold", HAS_ARG | OPT_EXPERT | OPT_FLOAT, Var(drop_threshold),
         "frame drop threshold", "threshold"},
        {"async", HAS_ARG | OPT_EXPERT | OPT_INT, Var(audio_sync_method), "audio sync method", "method"},
        {"adrift_threshold", HAS_ARG | OPT_EXPERT | OPT_FLOAT, Var(audio_drift_threshold),
         "audio drift threshold", "threshold"},
        {"copyts", OPT_BOOL | OPT_EXPERT, Var(copy_ts), "copy timestamps", nullptr},
        {"start_at_zero", OPT_BOOL | OPT_EXPERT, Var(start_at_zero),
         "shift input timestamps to start at 0 when using copyts", nullptr},
        {"copytb", HAS_ARG | OPT_EXPERT | OPT_INT, Var(copy_tb),
         "copy input stream time base when stream copying", "mode"},
        {"shortest", OPT_BOOL | OPT_EXPERT | OPT_OFFSET | OPT_OUTPUT, Field(&C::shortest),
         "finish encoding within shortest input", nullptr},
        {"apad", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, SpecField(&C::apad), "audio pad", "options"},
        {"dts_delta_threshold", HAS_ARG | OPT_EXPERT | OPT_FLOAT, Var(dts_delta_threshold),
         "timestamp discontinuity delta threshold", "threshold"},
        {"dts_error_threshold", HAS_ARG | OPT_EXPERT | OPT_FLOAT, Var(dts_error_threshold),
         "timestamp error delta threshold", "threshold"},
        {"xerror", OPT_BOOL | OPT_EXPERT, Var(exit_on_error), "exit on error", "error"},
        {"copyinkf", OPT_BOOL | OPT_EXPERT | OPT_SPEC | OPT_OUTPUT, SpecField(&C::copy_initial_nonkeyframes),
         "copy initial non-keyframes", nullptr},
        {"copypriorss", HAS_ARG | OPT_EXPERT | OPT_INT | OPT_SPEC | OPT_OUTPUT,
         SpecField(&C::copy_prior_start), "copy or discard frames before start time", nullptr},
        {"frames", HAS_ARG | OPT_INT64 | OPT_SPEC | OPT_OUTPUT, SpecField(&C::max_frames),
         "set the number of frames to output", "number"},
        {"tag", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
         SpecField(&C::codec_tags), "force codec tag/fourcc", "fourcc/tag"},
        {"q", HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_DOUBLE | OPT_OUTPUT, SpecField(&C::qscale),
         "use fixed quality scale (VBR)", "q"},
        {"qscale", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_qscale),
         "use fixed quality scale (VBR)", "q"},
        {"profile", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_profile), "set profile",
         "profile"},
        {"filter", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, SpecField(&C::filters),
         "set stream filtergraph", "filter_graph"},
        {"filter_script", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, SpecField(&C::filter_scripts),
         "read stream filtergraph description from a file", "filename"},
        {"reinit_filter", HAS_ARG | OPT_INT | OPT_SPEC | OPT_INPUT, SpecField(&C::reinit_filters),
         "reinit filtergraph on input parameter changes", "flag"},
        {"filter_complex", HAS_ARG | OPT_EXPERT, H(&T::opt_filter_complex), "create a complex filtergraph",
         "graph_description"},
        {"lavfi", HAS_ARG | OPT_EXPERT, H(&T::opt_filter_complex), "create a complex filtergraph",
         "graph_description"},
        {"filter_complex_script", HAS_ARG | OPT_EXPERT, H(&T::opt_filter_complex_script),
         "read complex filtergraph description from a file", "filename"},
        {"stats", OPT_BOOL, Var(print_stats), "print progress report during encoding", nullptr},
        {"attach", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_attach),
         "add an attachment to the output file", "filename"},
        {"dump_attachment", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_INPUT,
         SpecField(&C::dump_attachment), "extract an attachment into a file", "filename"},
        {"debug_ts", OPT_BOOL | OPT_EXPERT, Var(debug_ts), "print timestamp debugging info", nullptr},
        {"max_error_rate", HAS_ARG | OPT_FLOAT, Var(max_error_rate),
         "ratio of errors (0.0: no errors, 1.0: 100% errors) above which the conversion fails",
         "maximum error rate"},
        {"discard", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT, SpecField(&C::discard), "discard", "mode"},
        {"disposition", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_OUTPUT, SpecField(&C::disposition),
         "disposition", "flags"},
        {"thread_queue_size", HAS_ARG | OPT_EXPERT | OPT_INT | OPT_OFFSET | OPT_INPUT,
         Field(&C::thread_queue_size), "set the maximum number of queued packets from the demuxer", nullptr},
        {"vframes", HAS_ARG | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_video_frames),
         "set the number of video frames to output", "number"},
        {"r", HAS_ARG | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
         SpecField(&C::video_frame_rates), "set frame rate (Hz value, fraction or abbreviation)", "rate"},
        {"s", HAS_ARG | OPT_STRING | OPT_VIDEO | OPT_SUBTITLE | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
         SpecField(&C::video_frame_sizes), "set frame size (WxH or abbreviation)", "size"},
        {"aspect", HAS_ARG | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_OUTPUT,
         SpecField(&C::video_aspect_ratios), "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
        {"pix_fmt", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
         SpecField(&C::video_pix_fmts), "set pixel format", "format"},
        {"bits_per_raw_sample", HAS_ARG | OPT_VIDEO | OPT_INT, Var(bits_per_raw_sample),
         "set the number of bits per raw sample", "number"},
        {"intra", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, Var(intra_only), "use only intra frames", nullptr},
        {"vn", OPT_BOOL | OPT_VIDEO | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, Field(&C::video_disable),
         "disable video", nullptr},
        {"rc_override", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_OUTPUT,
         SpecField(&C::rc_overrides), "rate control override for specific intervals", "override"},
        {"vcodec", HAS_ARG | OPT_VIDEO | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, H(&T::opt_video_codec),
         "force video codec ('copy' to copy stream)", "codec"},
        {"sameq", OPT_EXPERT | OPT_VIDEO, H(&T::opt_sameq), "Removed", nullptr},
        {"same_quant", OPT_EXPERT | OPT_VIDEO, H(&T::opt_sameq), "Removed", nullptr},
        {"timecode", HAS_ARG | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_timecode),
         "set initial TimeCode value.", "hh:mm:ss[:;.]ff"},
        {"pass", HAS_ARG | OPT_VIDEO | OPT_INT | OPT_SPEC | OPT_OUTPUT, SpecField(&C::passes),
         "select the pass number (1 to 3)", "n"},
        {"passlogfile", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_OUTPUT,
         SpecField(&C::passlogfiles), "select two pass log file name prefix", "prefix"},
        {"deinterlace", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, Var(do_deinterlace), "deinterlace pictures",
         nullptr},
        {"psnr", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, Var(do_psnr), "calculate PSNR of compressed frames",
         nullptr},
        {"vstats", OPT_EXPERT | OPT_VIDEO, H(&T::opt_vstats), "dump video coding statistics to file",
         nullptr},
        {"vstats_file", HAS_ARG | OPT_EXPERT | OPT_VIDEO, H(&T::opt_vstats_file),
         "dump video coding statistics to file", "file"},
        {"vf", HAS_ARG | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_video_filters), "set video filters",
         "filter_graph"},
        {"intra_matrix", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_OUTPUT,
         SpecField(&C::intra_matrices), "specify intra matrix coeffs", "matrix"},
        {"inter_matrix", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_OUTPUT,
         SpecField(&C::inter_matrices), "specify inter matrix coeffs", "matrix"},
        {"chroma_intra_matrix", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_OUTPUT,
         SpecField(&C::chroma_intra_matrices), "specify intra matrix coeffs", "matrix"},
        {"top", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_INT | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
         SpecField(&C::top_field_first), "top=1/bottom=0/auto=-1 field first", "flag"},
        {"vtag", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_old2new),
         "force video tag/fourcc", "fourcc/tag"},
        {"qphist", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, Var(qp_hist), "show QP histogram", nullptr},
        {"force_fps", OPT_BOOL | OPT_EXPERT | OPT_VIDEO | OPT_SPEC | OPT_OUTPUT, SpecField(&C::force_fps),
         "force the selected framerate, disable the best supported framerate selection", nullptr},
        {"streamid", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_streamid),
         "set the value of an outfile streamid", "streamIndex:value"},
        {"force_key_frames", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_OUTPUT,
         SpecField(&C::forced_key_frames), "force key frames at specified timestamps", "timestamps"},
        {"ab", HAS_ARG | OPT_AUDIO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_bitrate),
         "audio bitrate (please use -b:a)", "bitrate"},
        {"b", HAS_ARG | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_bitrate),
         "video bitrate (please use -b:v)", "bitrate"},
        {"hwaccel", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_INPUT,
         SpecField(&C::hwaccels), "use HW accelerated decoding", "hwaccel name"},
        {"hwaccel_device", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_VIDEO | OPT_SPEC | OPT_INPUT,
         SpecField(&C::hwaccel_devices), "select a device for HW acceleration", "devicename"},
        {"aframes", HAS_ARG | OPT_AUDIO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_audio_frames),
         "set the number of audio frames to output", "number"},
        {"aq", HAS_ARG | OPT_AUDIO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_audio_qscale),
         "set audio quality (codec-specific)", "quality"},
        {"ar", HAS_ARG | OPT_AUDIO | OPT_INT | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
         SpecField(&C::audio_sample_rate), "set audio sampling rate (in Hz)", "rate"},
        {"ac", HAS_ARG | OPT_AUDIO | OPT_INT | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
         SpecField(&C::audio_channels), "set number of audio channels", "channels"},
        {"an", OPT_BOOL | OPT_AUDIO | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, Field(&C::audio_disable),
         "disable audio", nullptr},
        {"acodec", HAS_ARG | OPT_AUDIO | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, H(&T::opt_audio_codec),
         "force audio codec ('copy' to copy stream)", "codec"},
        {"atag", HAS_ARG | OPT_EXPERT | OPT_AUDIO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_old2new),
         "force audio tag/fourcc", "fourcc/tag"},
        {"vol", HAS_ARG | OPT_AUDIO | OPT_INT, Var(audio_volume), "change audio volume (256=normal)",
         "volume"},
        {"sample_fmt", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_AUDIO | OPT_SPEC | OPT_INPUT | OPT_OUTPUT,
         SpecField(&C::sample_fmts), "set sample format", "format"},
        {"channel_layout", HAS_ARG | OPT_EXPERT | OPT_AUDIO | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT,
         H(&T::opt_channel_layout), "set channel layout", "layout"},
        {"af", HAS_ARG | OPT_AUDIO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_audio_filters), "set audio filters",
         "filter_graph"},
        {"guess_layout_max", HAS_ARG | OPT_EXPERT | OPT_AUDIO | OPT_INT | OPT_SPEC | OPT_INPUT,
         SpecField(&C::guess_layout_max),
         "set the maximum number of channels to try to guess the channel layout", nullptr},
        {"sn", OPT_BOOL | OPT_SUBTITLE | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, Field(&C::subtitle_disable),
         "disable subtitle", nullptr},
        {"scodec", HAS_ARG | OPT_SUBTITLE | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, H(&T::opt_subtitle_codec),
         "force subtitle codec ('copy' to copy stream)", "codec"},
        {"stag", HAS_ARG | OPT_EXPERT | OPT_SUBTITLE | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_old2new),
         "force subtitle tag/fourcc", "fourcc/tag"},
        {"fix_sub_duration", OPT_BOOL | OPT_EXPERT | OPT_SUBTITLE | OPT_SPEC | OPT_INPUT,
         SpecField(&C::fix_sub_duration), "fix subtitles duration", nullptr},
        {"canvas_size", HAS_ARG | OPT_STRING | OPT_SUBTITLE | OPT_SPEC | OPT_INPUT,
         SpecField(&C::canvas_sizes), "set canvas size (WxH or abbreviation)", "size"},
        {"vc", HAS_ARG | OPT_EXPERT | OPT_VIDEO, H(&T::opt_video_channel), "deprecated, use -channel",
         "channel"},
        {"tvstd", HAS_ARG | OPT_EXPERT | OPT_VIDEO, H(&T::opt_video_standard), "deprecated, use -standard",
         "standard"},
        {"isync", OPT_BOOL | OPT_EXPERT, Var(input_sync), "this option is deprecated and does nothing",
         nullptr},
        {"muxdelay", HAS_ARG | OPT_EXPERT | OPT_FLOAT | OPT_OFFSET | OPT_OUTPUT, Field(&C::mux_max_delay),
         "set the maximum demux-decode delay", "seconds"},
        {"muxpreload", HAS_ARG | OPT_EXPERT | OPT_FLOAT | OPT_OFFSET | OPT_OUTPUT, Field(&C::mux_preload),
         "set the initial demux-decode delay", "seconds"},
        {"override_ffserver", OPT_BOOL | OPT_EXPERT | OPT_OUTPUT, H(&T::opt_not_supported_ignore),
         "override the options from the server", nullptr},
        {"sdp_file", HAS_ARG | OPT_EXPERT | OPT_OUTPUT, H(&T::opt_sdp_file),
         "specify a file in which to print sdp information", "file"},
        {"bsf", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_OUTPUT, SpecField(&C::bitstream_filters),
         "A comma-separated list of bitstream filters", "bitstream_filters"},
        {"absf", HAS_ARG | OPT_EXPERT | OPT_AUDIO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_old2new),
         "deprecated", "audio bitstream_filters"},
        {"vbsf", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_old2new),
         "deprecated", "video bitstream_filters"},
        {"apre", HAS_ARG | OPT_EXPERT | OPT_AUDIO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_preset),
         "set the audio options to the indicated preset", "preset"},
        {"vpre", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_preset),
         "set the video options to the indicated preset", "preset"},
        {"spre", HAS_ARG | OPT_EXPERT | OPT_SUBTITLE | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_preset),
         "set the subtitle options to the indicated preset", "preset"},
        {"fpre", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_OUTPUT, H(&T::opt_preset),
         "set options from indicated preset file", "filename"},
        {"dcodec", HAS_ARG | OPT_EXPERT | OPT_DATA | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT,
         H(&T::opt_data_codec), "force data codec ('copy' to copy stream)", "codec"},
        {"dn", OPT_BOOL | OPT_VIDEO | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, Field(&C::data_disable),
         "disable data", nullptr},
        {"vhook", HAS_ARG | OPT_EXPERT | OPT_VIDEO, H(&T::opt_vhook), "insert frame hook module", "module"},
        {"VideoHookBitsPixel", HAS_ARG | OPT_EXPERT | OPT_VIDEO, H(&T::opt_video_hook_bits_pixel),
         "bits per pixel of the video hook bitmap", "bits"},
        {"TimeStart", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, H(&T::opt_time_start),
         "set the start time offset in seconds", "seconds"},
        {"timestart", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, H(&T::opt_time_start),
         "set the start time offset in seconds", "seconds"},
        {"TimeLength", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, H(&T::opt_time_length),
         "record or transcode this many seconds", "seconds"},
        {"timelength", HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT, H(&T::opt_time_length),
         "record or transcode this many seconds", "seconds"},
        {"AudioInputHook", OPT_EXIT, H(&T::opt_ignore), "audio input hook", nullptr},
        {"AudioOutputHook", OPT_EXIT, H(&T::opt_ignore), "audio output hook", nullptr},
        {"VideoInputHook", OPT_EXIT, H(&T::opt_ignore), "video input hook", nullptr},
        {"VideoOutputHook", OPT_EXIT, H(&T::opt_ignore), "video output hook", nullptr},
        {"FrameInputHook", OPT_EXIT, H(&T::opt_ignore), "frame input hook", nullptr},
        {"FrameOutputHook", OPT_EXIT, H(&T::opt_ignore), "frame output hook", nullptr},
        {"Join", OPT_EXIT, H(&T::opt_ignore), "join the inputs into one output", nullptr},
    };
}

} // namespace rvn
