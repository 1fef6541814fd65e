/*
 * Opens media files or adopts contexts opened elsewhere, reports what they contain and seeks in
 * them. LoadFile opens the input, probes its streams and test-opens audio that shows no channels;
 * a failed step ends in FailLoad, success in FinishLoad. formatContext_ is the working pointer for
 * both kinds of context, while ownedContext_ is set only for a file loaded here. RefreshInfo
 * recomputes the cached counts and first indexes when that pointer changes, and TFFDecoder ties
 * its choice of video stream to it. StartTimeout must precede a blocking library call, since the
 * interrupt callback measures from there.
 */
#include "media/FFDecode.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <set>

#include "media/AVCodecStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/LibAVUtils.h"
#include "media/LocalFileIO.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace rvn {

namespace {

// The unit of container-level times and of the fields ending in US.
constexpr AVRational MicrosecondBase{1, AV_TIME_BASE};
// Bound for both terms of a reduced aspect ratio; av_reduce approximates when the exact fraction
// would exceed it.
constexpr int AspectLimit = 1048576;

// The number of a metadata value; 0 when missing or not a number as a whole.
int MetaNumber(const AVDictionary* dict, const char* key) {
    const std::string text = GetMetaValue(dict, key, "");
    int value = 0;
    // from_chars stops at the first character that is no digit, so "2004" gives 2004 but
    // "2004-05-01" and "3/12" give 0, as does a number too large for int.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() ? value : 0;
}

// A time base that can divide: a zero denominator becomes the numerator, or 1.
AVRational UsableTimeBase(AVRational timeBase) {
    // 0/0 becomes 0/1 and 5/0 becomes 5/5. The argument is a copy, so the stream's own time base
    // is not touched.
    if (timeBase.den == 0) timeBase.den = timeBase.num != 0 ? timeBase.num : 1;
    return timeBase;
}

// The picture's shape once its pixels are stretched by the sample aspect: 720x576 with 16:15 gives
// 11520:8640, reduced to 4:3. The products are formed in 64 bits because they can overflow an int.
AVRational DisplayAspect(int width, int height, AVRational sar) {
    AVRational dar{0, 1};
    av_reduce(&dar.num, &dar.den, int64_t{width} * sar.num, int64_t{height} * sar.den, AspectLimit);
    return dar;
}

// A ratio with a zero denominator counts as unknown and gives 0 instead of a division by zero.
float AspectNumber(AVRational ratio) {
    return ratio.den != 0 ? static_cast<float>(av_q2d(ratio)) : 0.0f;
}

// The metadata lines of a dictionary, the key "language" left out.
void AppendMetadata(std::vector<std::string>& lines, const AVDictionary* dict, const std::string& indent) {
    if (!dict || av_dict_count(dict) == 0) return;
    // With "language" as the sole key the loop below would write nothing, so the heading is left
    // out too.
    if (av_dict_count(dict) == 1 && av_dict_get(dict, "language", nullptr, 0)) return;
    lines.push_back(indent + "Metadata:");
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back moves on to the next.
    while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (std::string_view(entry->key) == "language") continue;
        std::string line = StrFmt("%s  %-16s: ", indent.c_str(), entry->key);
        // Control characters must not break the column layout. A line feed starts a new line with
        // a blank key, so the text stays aligned under the value: "a\r\nb" gives "a " and, below
        // it, "b".
        for (const char* p = entry->value; *p; ++p) {
            switch (*p) {
            case '\r':
                line += ' ';
                break;
            case '\n':
                lines.push_back(line);
                line = StrFmt("%s  %-16s: ", indent.c_str(), "");
                break;
            case '\b':
            case '\v':
            case '\f':
                break;
            default:
                line += *p;
            }
        }
        lines.push_back(line);
    }
}

// ", 29.97 fps", ", 25 tbr", ", 90k tbn"; nothing when a term is 0.
std::string RateText(AVRational rate, const char* unit) {
    if (rate.num == 0 || rate.den == 0) return {};
    const double value = av_q2d(rate);
    // Rounding to hundredths first decides the form: 30000/1001 gives 2997 and prints as 29.97, 25
    // gives 2500 and prints without decimals, 90000 gives 9000000, a multiple of 100000, and
    // prints as 90k.
    const long long hundredths = std::llround(value * 100);
    if (hundredths % 100 != 0) return ", " + FixedText(value, 2) + " " + unit;
    if (hundredths % 100000 == 0) return ", " + FixedText(value / 1000, 0) + "k " + unit;
    return ", " + FixedText(value, 0) + " " + unit;
}

// Several flags may be set at once; their marks are appended in table order, so a default forced
// stream gives " (default) (forced)".
std::string DispositionText(int disposition) {
    static const struct {
        int flag;
        const char* text;
    } marks[] = {
        {AV_DISPOSITION_DEFAULT, " (default)"},
        {AV_DISPOSITION_DUB, " (dub)"},
        {AV_DISPOSITION_ORIGINAL, " (original)"},
        {AV_DISPOSITION_COMMENT, " (comment)"},
        {AV_DISPOSITION_LYRICS, " (lyrics)"},
        {AV_DISPOSITION_KARAOKE, " (karaoke)"},
        {AV_DISPOSITION_FORCED, " (forced)"},
        {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
        {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
        {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
    };
    std::string text;
    for (const auto& mark : marks)
        if (disposition & mark.flag) text += mark.text;
    return text;
}

// The separator goes between lines, so the text has no line break at its end.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

} // namespace

// ---- TCustomDecoder ----

TCustomDecoder::TCustomDecoder() = default;

// Virtual calls no longer reach a derived class here, so a derived class that overrides Close has
// to call it from its own destructor, as TFFDecoder does.
TCustomDecoder::~TCustomDecoder() {
    TCustomDecoder::Close();
}

// For failures that are both kept as the last error and logged. The open and probe steps set
// lastError_ directly and log nothing themselves.
void TCustomDecoder::Fail(TLogLevel level, const std::string& msg) {
    lastError_ = msg;
    FFLogger().LogText(this, level, msg);
}

// Restarts the clock and re-arms the log message. OpenInput also reads timeoutLogged_ after a
// failure to tell a time-out from other errors, so the flag must be cleared before each attempt.
void TCustomDecoder::StartTimeout() {
    timeoutLogged_ = false;
    timeoutStart_ = av_gettime_relative();
}

// The library polls this while it blocks, and a nonzero result makes it give up. OpenInput passes
// the decoder itself as opaque; an adopted context does not get this callback.
int TCustomDecoder::InterruptCallback(void* opaque) {
    return static_cast<TCustomDecoder*>(opaque)->TimedOut();
}

bool TCustomDecoder::TimedOut() {
    // A read timeout of 0 or less means no limit.
    if (ReadTimeout() < 1) return false;
    // The clock runs in microseconds and the setting is in milliseconds: 30000 becomes 30000000.
    // The product is formed in 64 bits, since an int would overflow beyond about 2147 seconds.
    if (av_gettime_relative() - timeoutStart_ <= int64_t{ReadTimeout()} * 1000) return false;
    // The libraries ask again and again while they unwind: say it once.
    if (!timeoutLogged_.exchange(true))
        FFLogger().LogText(this, TLogLevel::llInfo, "connecting/reading timeout");
    return true;
}

// The library check comes first because everything after it may call through the entry pointers.
// The previous file is closed before the new one is tried, so after a failed load nothing is
// loaded.
bool TCustomDecoder::LoadFile(const std::string& fileName, const std::string& formatName) {
    FFLoader().CheckLibsLoaded(DecoderLibraries);
    Close();
    if (!ffOptions_.sws_opts) ffOptions_.init_opts();
    const AVInputFormat* format = nullptr;
    if (!formatName.empty()) {
        format = av_find_input_format(formatName.c_str());
        if (!format) {
            Fail(TLogLevel::llError, "Unknown input format: " + formatName);
            return FailLoad();
        }
    }
    // Order matters: each step works on the context the one before it prepared, and the first
    // failure stops the chain with its reason in lastError_.
    if (!OpenInput(fileName, format) || !FindStreamInfo(fileName) || !CheckAudioStreams(fileName))
        return FailLoad();
    FinishLoad(formatName);
    return true;
}

bool TCustomDecoder::OpenInput(const std::string& fileName, const AVInputFormat* format) {
    // The context is allocated here rather than by avformat_open_input so that the interrupt
    // callback is in place before the first blocking read.
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        lastError_ = print_error(fileName, AVERROR(ENOMEM));
        return false;
    }
    context->interrupt_callback = {InterruptCallback, this};
    // Started before OpenSpecial, which receives the same callback and may therefore already ask
    // for the time.
    StartTimeout();
    const std::string name = UnicodeToFFmpegFileName(fileName);
    try {
        localIO_ = TLocalFileIO::OpenSpecial(name, context->interrupt_callback);
    } catch (const std::exception& e) {
        // The library has not seen the context yet, so it is still ours to free.
        avformat_free_context(context);
        lastError_ = e.what();
        return false;
    }
    // With pb set beforehand the library reads through it and does not close it; localIO_ keeps
    // ownership and must outlive the context. When OpenSpecial returns null, the library opens the
    // name itself.
    if (localIO_) context->pb = localIO_->Context();
    TLibraryErrorCapture libraryError;
    // On failure the library frees the context and clears the pointer.
    const int result = avformat_open_input(&context, name.c_str(), format, ffOptions_.format_opts.Ref());
    if (result < 0) {
        // Released only now, after the failed open has freed the context that pointed to it.
        localIO_.reset();
        // An error code's text may name no cause, or a wrong one ("Device or
        // resource busy" for a picture size the library refuses): its own
        // reason is given instead. Invalid data keeps its well-known text.
        const std::string reason = libraryError.FirstError();
        // A time-out takes precedence, because the interrupted call reports only a consequence of
        // it. Next comes the library's own first message, then the text of the error code.
        lastError_ = timeoutLogged_ ? fileName + ": connecting/reading timeout"
                     : !reason.empty() && result != AVERROR_INVALIDDATA ? fileName + ": " + reason
                                                                        : print_error(fileName, result);
        return false;
    }
    // Ownership is taken only after success; until then the library may free the context itself.
    ownedContext_.reset(context);
    formatContext_ = context;
    const AVDictionaryEntry* entry = nullptr;
    // The library removes the options it recognises from the dictionary, so whatever is left was
    // not used. This is logged but does not fail the load.
    while ((entry = av_dict_get(ffOptions_.format_opts.get(), "", entry, AV_DICT_IGNORE_SUFFIX)))
        FFLogger().LogFmt(this, TLogLevel::llError, "Option %s not found, ignored.", entry->key);
    // Asks the library to generate missing presentation times while it reads.
    formatContext_->flags |= AVFMT_FLAG_GENPTS;
    return true;
}

bool TCustomDecoder::FindStreamInfo(const std::string& fileName) {
    RunBeforeFindStreamInfo();
    // Built after the event, so it sees the context as the handler left it.
    TAVDictArray streamOptions = setup_find_stream_info_opts(formatContext_, ffOptions_.codec_opts.get());
    // Restarted here so that the time spent in the handler does not count against the probing.
    StartTimeout();
    if (avformat_find_stream_info(formatContext_, streamOptions.data()) < 0) {
        lastError_ = fileName + ": could not find codec parameters";
        return false;
    }
    return true;
}

// An audio stream that its decoder cannot open (no channels in the header)
// fails the file, as the libraries' own probing tool fails it.
bool TCustomDecoder::CheckAudioStreams(const std::string& fileName) {
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
        const AVCodecParameters* parameters = formatContext_->streams[i]->codecpar;
        // A stream with known channels needs no test, which keeps the cost of opening a decoder to
        // the doubtful ones.
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO || parameters->ch_layout.nb_channels > 0) continue;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        if (!decoder) continue; // nothing would decode it either way
        // A trial context, separate from the cached ones and freed at the end of each pass.
        AVCodecContextPtr context(avcodec_alloc_context3(decoder));
        // Failing to set up the trial says nothing about the stream, so it does not fail the file.
        if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0) continue;
        // One capture per stream, so the message reported belongs to the stream that failed.
        TLibraryErrorCapture libraryError;
        const int result = avcodec_open2(context.get(), decoder, nullptr);
        if (result >= 0) continue;
        const std::string stream = StrFmt("%s: audio stream #%u", fileName.c_str(), i);
        lastError_ = libraryError.FirstError().empty() ? print_error(stream, result)
                                                       : stream + ": " + libraryError.FirstError();
        return false;
    }
    return true;
}

void TCustomDecoder::RunBeforeFindStreamInfo() {
    if (!OnBeforeFindStreamInfo) return;
    // The handler gets the live context between opening and probing, so it can still adjust it
    // before the streams are examined.
    const auto run = [this] { OnBeforeFindStreamInfo(this, formatContext_); };
    if (TriggerEventInMainThread)
        RunInMainThread(run);
    else
        run();
}

void TCustomDecoder::FinishLoad(const std::string& formatName) {
    // Probing may have read to the end of the input; a leftover end or error mark would make the
    // next read stop at once.
    if (formatContext_->pb) {
        formatContext_->pb->eof_reached = 0;
        formatContext_->pb->error = 0;
    }
    // RefreshInfo comes before Loaded so that overrides find the counts ready, and init_opts after
    // it because TFFDecoder::Loaded still reads this load's scaler options.
    RefreshInfo();
    Loaded();
    ffOptions_.init_opts();
    formatName_ = formatName;
}

bool TCustomDecoder::FailLoad() {
    ffOptions_.init_opts();
    // Close leaves lastError_ alone, so the reason for the failure survives the clean-up.
    Close();
    return false;
}

// Adopts a context without owning it: ownedContext_ stays empty, so Close merely forgets the
// pointer and the caller remains responsible for freeing it. Passing the current context again
// does nothing, not even refresh the counts; passing null closes.
void TCustomDecoder::SetFormatContext(AVFormatContext* context) {
    if (context == formatContext_) return;
    FFLoader().CheckLibsLoaded(DecoderLibraries);
    Close();
    formatContext_ = context;
    RefreshInfo();
}

void TCustomDecoder::Close() {
    formatName_.clear();
    codecContexts_.clear();
    // The context goes before localIO_, which it may still read through, and formatContext_ is
    // cleared before RefreshInfo, which would otherwise read freed memory.
    ownedContext_.reset();
    localIO_.reset();
    formatContext_ = nullptr;
    RefreshInfo();
}

void TCustomDecoder::RefreshInfo() {
    // -1 stands for "no file" in all these fields. With a file loaded the counts start from 0,
    // while a first index stays -1 if there is no stream of that type.
    fileSize_ = -1;
    streamCount_ = programCount_ = -1;
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = -1;
    firstAudioStreamIndex_ = firstVideoStreamIndex_ = firstSubtitleStreamIndex_ = -1;
    if (!formatContext_) return;
    fileSize_ = ComputeFileSize();
    streamCount_ = static_cast<int>(formatContext_->nb_streams);
    programCount_ = static_cast<int>(formatContext_->nb_programs);
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = 0;
    for (int i = 0; i < streamCount_; ++i) {
        // For the streams audio, video, audio this gives two audio streams with first index 0 and
        // one video stream with first index 1. Other types count only in streamCount_.
        const auto count = [i](int& counter, int& first) {
            ++counter;
            if (first < 0) first = i;
        };
        switch (formatContext_->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            count(videoStreamCount_, firstVideoStreamIndex_);
            break;
        case AVMEDIA_TYPE_AUDIO:
            count(audioStreamCount_, firstAudioStreamIndex_);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            count(subtitleStreamCount_, firstSubtitleStreamIndex_);
            break;
        default:
            break;
        }
    }
}

int64_t TCustomDecoder::ComputeFileSize() const {
    int64_t size = 0;
    // Formats flagged AVFMT_NOFILE do their own input, so pb is not asked. avio_size returns a
    // negative error when the size is unknown; that becomes 0 and leads to the lookup by file name
    // below.
    if (formatContext_->pb && !(formatContext_->iformat->flags & AVFMT_NOFILE))
        size = std::max<int64_t>(avio_size(formatContext_->pb), 0);
    if (size == 0 && formatContext_->url) {
        const std::string name = FFmpegToUnicodeFileName(formatContext_->url);
        if (FileExists(name)) size = FileSizeByName(name);
    }
    return size;
}

// Builds a context from the stream's parameters on first use and caches it until Close, so a
// returned pointer must not be kept beyond that. No decoder is opened; the context serves for
// information only. The index must already be valid, as it is not checked here.
AVCodecContext* TCustomDecoder::StreamCodecContext(int streamIndex) {
    if (codecContexts_.size() <= static_cast<size_t>(streamIndex)) codecContexts_.resize(streamIndex + 1);
    AVCodecContextPtr& context = codecContexts_[streamIndex];
    if (!context) {
        const AVStream* stream = formatContext_->streams[streamIndex];
        context.reset(avcodec_alloc_context3(nullptr));
        if (!context) throw Exception("Could not allocate a codec context.");
        if (avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
            throw Exception("Could not read the codec parameters of a stream.");
        // The time base belongs to the stream, not to its codec parameters, so it is copied
        // separately.
        context->pkt_timebase = stream->time_base;
    }
    return context.get();
}

bool TCustomDecoder::GetFileInfo(TFileStreamInfo& info) {
    info = TFileStreamInfo();
    if (!formatContext_) {
        Fail(TLogLevel::llWarning, "file not loaded.");
        return false;
    }
    info.StartTime = formatContext_->start_time;
    // An unknown duration becomes -1, whereas an unknown start time above stays AV_NOPTS_VALUE.
    info.Duration = formatContext_->duration == AV_NOPTS_VALUE ? -1 : formatContext_->duration;
    info.BitRate = formatContext_->bit_rate;
    const AVDictionary* meta = formatContext_->metadata;
    info.Year = MetaNumber(meta, "year");
    info.Track = MetaNumber(meta, "track");
    info.Title = GetMetaValue(meta, "title", "");
    info.Author = GetMetaValue(meta, "author", "");
    info.Copyright = GetMetaValue(meta, "copyright", "");
    info.Comment = GetMetaValue(meta, "comment", "");
    info.Album = GetMetaValue(meta, "album", "");
    info.Genre = GetMetaValue(meta, "genre", "");
    return true;
}

// Turns a caller's index into a checked stream. A negative index asks for the first stream of the
// type, passed as firstIndex; null means the request failed and Fail has recorded why.
AVStream* TCustomDecoder::InfoStream(int streamIndex, AVMediaType type, int firstIndex) {
    const bool audio = type == AVMEDIA_TYPE_AUDIO;
    if (!formatContext_) {
        Fail(TLogLevel::llWarning, "file not loaded.");
        return nullptr;
    }
    if (streamIndex < 0) {
        if (firstIndex < 0) {
            Fail(TLogLevel::llError, audio ? "no audio stream." : "no video stream.");
            return nullptr;
        }
        streamIndex = firstIndex;
    }
    if (streamIndex >= static_cast<int>(formatContext_->nb_streams)) {
        Fail(TLogLevel::llError, StrFmt("stream index #%d is invalid.", streamIndex));
        return nullptr;
    }
    AVStream* stream = formatContext_->streams[streamIndex];
    if (stream->codecpar->codec_type != type) {
        Fail(TLogLevel::llError,
             StrFmt("stream #%d is not %s stream.", streamIndex, audio ? "audio" : "video"));
        return nullptr;
    }
    return stream;
}

// The stream is only read: an adopted context is read by its owner's threads
// at the same time.
const AVCodecContext* TCustomDecoder::FillStreamInfo(const AVStream& stream, TStreamInfo& info) {
    const AVCodecContext* codec = StreamCodecContext(stream.index);
    const AVRational timeBase = UsableTimeBase(stream.time_base);
    info.Language = GetMetaValue(stream.metadata, "language", "");
    info.CodecName = GetCodecName(codec, false);
    // These two stay in the stream's own ticks, and may be AV_NOPTS_VALUE. The US fields hold the
    // same times converted: 180000 ticks of 1/90000 become 2000000.
    info.StartTime = stream.start_time;
    info.Duration = stream.duration;
    // A missing time leaves -1 in the microsecond fields.
    if (stream.start_time != AV_NOPTS_VALUE)
        info.StartTimeUS = av_rescale_q(stream.start_time, timeBase, MicrosecondBase);
    if (stream.duration != AV_NOPTS_VALUE)
        info.DurationUS = av_rescale_q(stream.duration, timeBase, MicrosecondBase);
    info.BitRate = codec->bit_rate;
    return codec;
}

bool TCustomDecoder::GetStreamAudioInfo(int streamIndex, TAudioStreamInfo& info) {
    // Cleared first, so a failed call leaves default values and nothing from an earlier one.
    info = TAudioStreamInfo();
    const AVStream* stream = InfoStream(streamIndex, AVMEDIA_TYPE_AUDIO, firstAudioStreamIndex_);
    if (!stream) return false;
    const AVCodecContext* codec = FillStreamInfo(*stream, info);
    info.Channels = codec->ch_layout.nb_channels;
    info.SampleRate = codec->sample_rate;
    info.SampleFormat = codec->sample_fmt;
    return true;
}

bool TCustomDecoder::GetStreamVideoInfo(int streamIndex, TVideoStreamInfo& info) {
    info = TVideoStreamInfo();
    const AVStream* stream = InfoStream(streamIndex, AVMEDIA_TYPE_VIDEO, firstVideoStreamIndex_);
    if (!stream) return false;
    const AVCodecContext* codec = FillStreamInfo(*stream, info);
    info.FrameHeight = codec->height;
    info.FrameWidth = codec->width;
    // The container's sample aspect wins over the codec's. If both are unset the display aspect
    // keeps its default value.
    info.SAR =
        stream->sample_aspect_ratio.num != 0 ? stream->sample_aspect_ratio : codec->sample_aspect_ratio;
    info.SampleAspect = AspectNumber(info.SAR);
    if (info.SAR.num != 0) {
        info.DAR = DisplayAspect(info.FrameWidth, info.FrameHeight, info.SAR);
        info.DisplayAspect = AspectNumber(info.DAR);
    }
    info.PixelFormat = codec->pix_fmt;
    const AVRational average = stream->avg_frame_rate;
    // The average rate is preferred; r_frame_rate, the library's guess at the base rate, stands in
    // when either term of the average is 0.
    info.FrameRate = average.num != 0 && average.den != 0 ? average : stream->r_frame_rate;
    return true;
}

std::string TCustomDecoder::GetInputFormatName() const {
    return formatContext_ && formatContext_->iformat ? formatContext_->iformat->name : "";
}

// Accepts any index, including -1 or one left from another file, which lets TFFDecoder test its
// stored index without checks of its own.
bool TCustomDecoder::IsVideoStream(int streamIndex) const {
    return formatContext_ && streamIndex >= 0 && streamIndex < static_cast<int>(formatContext_->nb_streams) &&
           formatContext_->streams[streamIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

std::string TCustomDecoder::GetFormatInfoText() {
    if (!formatContext_) {
        Fail(TLogLevel::llWarning, "file not loaded.");
        return {};
    }
    const AVFormatContext* ctx = formatContext_;
    std::vector<std::string> lines;
    lines.push_back("File Name: " + FFmpegToUnicodeFileName(ctx->url ? ctx->url : ""));
    lines.push_back(StrFmt("Format Name: %s", ctx->iformat->name));
    if (ctx->iformat->long_name) lines.push_back(StrFmt("Format Long Name: %s", ctx->iformat->long_name));
    lines.push_back("File Size: " + FormatFileSizeText(ComputeFileSize()));
    AppendMetadata(lines, ctx->metadata, "");

    std::string duration = "Duration: " + FormatAVTime(ctx->duration);
    if (ctx->start_time != AV_NOPTS_VALUE)
        duration += ", start: " + TimeText(MicrosecondBase, ctx->start_time);
    // Whole kilobits, rounded down: 128999 bits per second shows as 128 kb/s.
    duration +=
        ", bitrate: " + (ctx->bit_rate > 0 ? StrFmt("%" PRId64 " kb/s", ctx->bit_rate / 1000) : "N/A");
    lines.push_back(duration);

    for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* chapter = ctx->chapters[i];
        // Chapter times are ticks of the chapter's own time base; multiplying by it gives seconds.
        const double base = av_q2d(chapter->time_base);
        lines.push_back(StrFmt("Chapter #%u: ", i) + "start " + FixedText(chapter->start * base, 6) +
                        ", end " + FixedText(chapter->end * base, 6));
        AppendMetadata(lines, chapter->metadata, "  ");
    }

    // Remembers the streams listed under a program, so that "No Program" names only the others.
    std::set<unsigned> written;
    size_t streamLines = 0;
    const auto writeStream = [&](unsigned index) {
        lines.push_back(StreamLine(static_cast<int>(index)));
        AppendMetadata(lines, ctx->streams[index]->metadata, "  ");
        written.insert(index);
        ++streamLines;
    };
    for (unsigned p = 0; p < ctx->nb_programs; ++p) {
        const AVProgram* program = ctx->programs[p];
        lines.push_back(
            StrFmt("Program %d %s", program->id, GetMetaValue(program->metadata, "name", "").c_str()));
        AppendMetadata(lines, program->metadata, "  ");
        // Indexes beyond the stream table are passed over, because StreamLine does not check them.
        for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
            if (program->stream_index[k] < ctx->nb_streams) writeStream(program->stream_index[k]);
    }
    if (streamLines < ctx->nb_streams) {
        lines.push_back("No Program");
        for (unsigned i = 0; i < ctx->nb_streams; ++i)
            if (!written.count(i)) writeStream(i);
    }
    return JoinLines(lines);
}

std::string TCustomDecoder::StreamLine(int streamIndex) {
    const AVStream* stream = formatContext_->streams[streamIndex];
    AVCodecContext* codec = StreamCodecContext(streamIndex);
    std::string line = StrFmt("  Stream #%d", streamIndex);
    if (formatContext_->iformat->flags & AVFMT_SHOW_IDS) line += StrFmt("[0x%x]", stream->id);
    const std::string language = GetMetaValue(stream->metadata, "language", "");
    if (!language.empty()) line += "(" + language + ")";
    // Reduces the time base for display, 2/50 to 1/25. For 0/0 the divisor is 0 and must be
    // replaced before dividing.
    int gcd = static_cast<int>(av_gcd(stream->time_base.num, stream->time_base.den));
    if (gcd == 0) gcd = 1;
    line += StrFmt(", %d/%d", stream->time_base.num / gcd, stream->time_base.den / gcd);
    char codecText[256];
    avcodec_string(codecText, sizeof codecText, codec, 0);
    line += std::string(": ") + codecText;
    const AVRational sar = stream->sample_aspect_ratio;
    // avcodec_string has already written the codec's own aspect, so the stream's is added only
    // where it differs.
    if (sar.num != 0 && av_cmp_q(sar, codec->sample_aspect_ratio) != 0) {
        const AVRational dar = DisplayAspect(codec->width, codec->height, sar);
        line += StrFmt(", SAR %d:%d DAR %d:%d", sar.num, sar.den, dar.num, dar.den);
    }
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        line += RateText(stream->avg_frame_rate, "fps");
        line += RateText(stream->r_frame_rate, "tbr");
        // Time bases are inverted into rates, so 1/90000 reads "90k tbn". A zero time base inverts
        // to a zero denominator, for which RateText writes nothing.
        line += RateText(av_inv_q(stream->time_base), "tbn");
        line += RateText(av_inv_q(codec->time_base), "tbc");
    }
    line += DispositionText(stream->disposition);
    if (stream->start_time != AV_NOPTS_VALUE)
        line += ", start: " + TimeText(stream->time_base, stream->start_time);
    if (stream->duration != AV_NOPTS_VALUE)
        line += ", duration: " + FormatStreamTime(stream->time_base, stream->duration);
    return line;
}

// ---- TFFDecoder ----

TFFDecoder::~TFFDecoder() {
    // Runs while the override is still reachable; the base destructor then closes again and finds
    // nothing left to free.
    TFFDecoder::Close();
}

void TFFDecoder::Close() {
    // The choice is dropped before the base closes, because its RefreshInfo call comes back to the
    // override below.
    videoStreamIndex_ = -1;
    TCustomDecoder::Close();
}

void TFFDecoder::RefreshInfo() {
    TCustomDecoder::RefreshInfo();
    // Keeps the chosen stream while it is still a video stream, otherwise takes the first one, or
    // -1 if there is none. The base has to run first, as it works out that first index.
    if (!IsVideoStream(videoStreamIndex_)) videoStreamIndex_ = FirstVideoStreamIndex();
}

// Carries the load's "sws_flags" over to the converter. If the option is missing or negative, the
// converter keeps the flags it had.
void TFFDecoder::Loaded() {
    int64_t flags = -1;
    if (FFOptions().sws_opts && av_opt_get_int(FFOptions().sws_opts.get(), "sws_flags", 0, &flags) >= 0 &&
        flags >= 0)
        converter_.ScalerFlags = static_cast<int>(flags);
}

bool TFFDecoder::Seekable() {
    if (!FormatContext()) {
        Fail(TLogLevel::llWarning, "file not loaded.");
        return false;
    }
    // An adopted context is read by its owner, so moving its position is refused with an
    // exception, unlike the other cases, which return false.
    if (!OwnsContext()) {
        Fail(TLogLevel::llError, "file cannot be seeked, handle is readonly.");
        throw Exception(LastError());
    }
    if (av_strcasecmp(FormatContext()->iformat->name, "image2") == 0) {
        Fail(TLogLevel::llInfo, "\"image2\" format cannot to be seeked.");
        return false;
    }
    return true;
}

void TFFDecoder::LogPosition(const char* what) {
    // Without pb there is no byte position to report.
    if (!FormatContext()->pb) return;
    FFLogger().LogFmt(this, TLogLevel::llDebug, "%s.%s: %s %" PRId64 " bytes", "TFFDecoder", "Seek()", what,
                      avu::avio_tell(FormatContext()->pb));
}

// Converts the caller's position, microseconds from the start, into what the library expects.
// Position 0 aims half a frame before the start: with frames of 40000 microseconds it becomes
// -20000, which is -1800 ticks of 1/90000, and a start time of 126000 makes it 124200.
int64_t TFFDecoder::SeekTarget(TSeekFlags flags, int64_t position) {
    const AVFormatContext* ctx = FormatContext();
    if (position == 0 && IsVideoStream(videoStreamIndex_)) {
        const AVRational rate = ctx->streams[videoStreamIndex_]->avg_frame_rate;
        if (rate.num != 0 && rate.den != 0) position = -FrameDurationUS(rate) / 2;
    }
    if (flags.Has(TSeekFlag::sfByte)) return position;
    // With a video stream the target is in that stream's ticks. Without one the library is given
    // stream -1 and expects microseconds, which is also the unit of the container's start time.
    if (videoStreamIndex_ >= 0) {
        const AVStream* stream = ctx->streams[videoStreamIndex_];
        position = av_rescale_q(position, MicrosecondBase, UsableTimeBase(stream->time_base));
        if (stream->start_time != AV_NOPTS_VALUE) position += stream->start_time;
    } else if (ctx->start_time != AV_NOPTS_VALUE) {
        position += ctx->start_time;
    }
    return position;
}

bool TFFDecoder::SeekOnce(int64_t target, TSeekFlags flags) {
    // Each attempt gets the full timeout, so a slow first try does not use up the second one's
    // time.
    StartTimeout();
    AVFormatContext* ctx = FormatContext();
    // Formats with a seek of their own take the whole range; the others
    // seek to the nearest key frame in the direction the flags give.
    if (ctx->iformat->read_seek2)
        return avformat_seek_file(ctx, videoStreamIndex_, INT64_MIN, target, INT64_MAX,
                                  SeekFlagsToAVSeekFlags(flags)) >= 0;
    return av_seek_frame(ctx, videoStreamIndex_, target, SeekFlagsToAVSeekFlags(flags)) >= 0;
}

bool TFFDecoder::Seek(TSeekFlags flags, int64_t position) {
    if (!Seekable()) return false;
    LogPosition("current position");
    const int64_t target = SeekTarget(flags, position);
    // The second attempt looks the other way: a backward seek to a point before the first key
    // frame can fail where a forward one still finds that frame. Both attempts use the same
    // target.
    TSeekFlags other = flags;
    if (flags.Has(TSeekFlag::sfBackward))
        other.Remove(TSeekFlag::sfBackward);
    else
        other |= TSeekFlag::sfBackward;
    const bool done = SeekOnce(target, flags) || SeekOnce(target, other);
    if (!done) {
        // The message gives the position the caller asked for, not the converted target: 1500000
        // reads as 1.500 seconds.
        if (flags.Has(TSeekFlag::sfByte))
            Fail(TLogLevel::llError, StrFmt("%s.%s: could not seek to position %" PRId64 " bytes",
                                            "TFFDecoder", "Seek()", position));
        else
            Fail(TLogLevel::llError, StrFmt("%s.%s: could not seek to position ", "TFFDecoder", "Seek()") +
                                         FixedText(position / 1000000.0, 3) + " seconds");
    }
    // Logged after a failure as well, showing where the attempts left the input.
    LogPosition("seek to position");
    return done;
}

} // namespace rvn
