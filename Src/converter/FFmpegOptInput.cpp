// Opening an input file of a conversion: probing, seeking, one input stream
// with its own decoder context per stream, and the checks of the options that
// no decoder took.

#include <algorithm>
#include <cstring>
#include <utility>

#include "converter/FFmpegOpt.h"
#include "media/UnicodeProtocol.h"

namespace rvn {

namespace {

// The last value of a list whatever its specifier, as the demuxer options take it.
template <class T> const T* LastValue(const SpecifierOptList& list) {
    // The pointer leads into the list itself, so it holds only while the list stays unchanged. An
    // empty list gives null, which SetDemuxerOptions takes as "option not given".
    return list.empty() ? nullptr : &std::get<T>(list.back().u);
}

// Looks the name up in the demuxer's class alone, since no demuxer instance exists yet; FAKE_OBJ
// tells the library that it gets a pointer to a class pointer and not an object. Without a format
// named by the user iformat is null and the answer is false, so options that depend on it are left
// out while the format is still to be probed.
bool FormatHasOption(const AVInputFormat* iformat, const char* name) {
    if (!iformat || !iformat->priv_class) return false;
    const AVClass* cls = iformat->priv_class;
    return av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Names of hardware decoding methods that other builds of the libraries offer;
// none is built in here, so they decode in software.
constexpr const char* KnownHWAccels[] = {"vdpau",  "dxva2",  "d3d11va",   "vda",  "videotoolbox",
                                         "qsv",    "vaapi",  "cuvid",     "cuda", "drm",
                                         "opencl", "vulkan", "mediacodec"};

// The file an attachment's "filename" tag names in the current folder: only
// its last name component, so that no tag ("../x", "/home/x") writes
// elsewhere, and always as a file ("pipe:1" is one too); nullopt for a tag
// that names a folder or nothing.
std::optional<std::string> TaggedFileName(const std::string& tag) {
    // With no slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole tag is kept.
    // "fonts/a.ttf" gives "a.ttf", while "fonts/" gives an empty name and so nullopt.
    const std::string last = tag.substr(tag.find_last_of('/') + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    // A colon would let the library read the part before it as a protocol: "pipe:1" becomes
    // "file:pipe:1", a file of that odd name.
    return last.find(':') == std::string::npos ? last : "file:" + last;
}

} // namespace

// Runs in a fixed order: options, demuxer, decoder choice, probing, seek, then the records in
// input_streams and input_files, and last the checks that may still refuse the input. It gives 0
// or a negative code, but several helpers raise instead, so whatever is acquired on the way has to
// belong to a local owner or to the rollback.
int TCustomFFmpegOpt::open_input_file(OptionsContext& o, const std::string& options,
                                      const std::string& fileName, const std::string& presets) {
    std::string filename = UnicodeToFFmpegFileName(fileName);
    int ret = ParseOptions(o, options, OPT_INPUT, filename, "input file", presets);
    if (ret < 0) return ret;

    const AVInputFormat* file_iformat = nullptr;
    if (!o.format.empty() && !(file_iformat = av_find_input_format(o.format.c_str())))
        return Fail(StrFmt("Unknown input format: \"%s\"", o.format.c_str()), AVERROR(EINVAL),
                    TLogLevel::llFatal);
    // A format that reads no file (a filter graph, a device) takes the name as it is.
    if (file_iformat && (file_iformat->flags & AVFMT_NOFILE)) filename = fileName;

    std::unique_ptr<TLocalFileIO> local_io; // declared first: the context reads through it until closed
    AVFormatInputPtr ic(avformat_alloc_context());
    if (!ic) return Fail("avformat_alloc_context() failed", AVERROR(ENOMEM), TLogLevel::llFatal);
    SetDemuxerOptions(o, file_iformat);
    SetForcedDecoders(o, ic.get());
    ic->flags |= AVFMT_FLAG_NONBLOCK;
    ic->interrupt_callback = ReadInterrupt;

    AVDictionary** format_opts = o.g->format_opts.Ref();
    // True when the user did not set the option, so that the entry added here is ours to take out
    // again after the open; an entry of the user's is left for the check below.
    const bool scan_all_pmts_set = !av_dict_get(*format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    if (scan_all_pmts_set) av_dict_set(format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    // Set anew before the open, the probe and the seek, so that each of these long calls starts
    // with a time of its own; ReadTimedOut below is what tells a timeout from another error of the
    // open.
    ReadStartTime = Now();
    if (!file_iformat || !(file_iformat->flags & AVFMT_NOFILE)) {
        try {
            // A null result means that the name needs no reader of ours and the library opens it
            // itself. Otherwise the context gets its I/O preset, which the library uses but does
            // not close, so local_io must live as long as the context does.
            local_io = TLocalFileIO::OpenSpecial(filename, ic->interrupt_callback);
        } catch (const std::exception& e) {
            return Fail(e.what(), AVERROR(EIO), TLogLevel::llFatal);
        }
        if (local_io) ic->pb = local_io->Context();
    }
    // The library frees the context when opening fails.
    AVFormatContext* opened = ic.release();
    // The call replaces format_opts with a dictionary of those entries that nothing took. The
    // checks that follow rely on this: what is still there was of no use to the demuxer or the
    // protocol.
    ret = avformat_open_input(&opened, filename.c_str(), file_iformat, format_opts);
    if (ret < 0)
        return Fail(ReadTimedOut() ? filename + ": connecting/reading timeout" : print_error(filename, ret),
                    ret, TLogLevel::llFatal);
    ic.reset(opened);
    // Our own entry has to go before the leftovers are checked. A demuxer that does not know it
    // leaves it in the dictionary, where it would look like an unknown option that the user gave.
    if (scan_all_pmts_set) av_dict_set(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    remove_avoptions(format_opts, o.g->codec_opts.get());
    assert_avoptions(*format_opts);

    // Called here for its side effect, the result is dropped: a decoder named by the user writes
    // its codec id into the stream's parameters, and the per-stream probe options and the probing
    // itself must already see that id.
    for (unsigned i = 0; i < ic->nb_streams; i++)
        choose_decoder(o, ic.get(), ic->streams[i]);
    TAVDictArray probeOptions = setup_find_stream_info_opts(ic.get(), o.g->codec_opts.get());
    if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(this, ic.get());
    ReadStartTime = Now();
    ret = avformat_find_stream_info(ic.get(), probeOptions.data());
    // A failed probe is fatal only when no stream was found. With streams at hand the error is
    // reported and the open goes on with what the header told.
    if (ret < 0) {
        Fail(StrFmt("%s: could not find codec parameters", filename.c_str()), ret, TLogLevel::llFatal);
        if (ic->nb_streams == 0) return ret;
    }

    int64_t timestamp = o.start_time == AV_NOPTS_VALUE ? 0 : o.start_time;
    // A start past the end leaves nothing to convert, never a negative length;
    // "-t" converts no more than it asks for.
    if (ic->duration != AV_NOPTS_VALUE)
        InputDuration = std::max(InputDuration,
                                 std::min(o.recording_time, std::max<int64_t>(0, ic->duration - timestamp)));
    // Added only after the length was worked out, because the duration does not include the file's
    // own start. With "-ss 10" on a file of 60 s that starts at 1.4 s, the length is 60 - 10 = 50
    // s and the position to seek is 11.4 s; the other order would give 48.6 s.
    if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
    if (o.start_time != AV_NOPTS_VALUE) {
        ReadStartTime = Now();
        // The wanted position is also the upper limit, so the seek lands on it or before it and
        // loses nothing after it. Stream -1 makes the library take the value in AV_TIME_BASE
        // units. A failure is only a warning: the input is then read from where it stands.
        if (avformat_seek_file(ic.get(), -1, INT64_MIN, timestamp, timestamp, 0) < 0)
            FFLogger().LogFmt(this, TLogLevel::llWarning, "%s: could not seek to position %s",
                              filename.c_str(),
                              FixedText(static_cast<double>(timestamp) / AV_TIME_BASE, 3).c_str());
    }

    // The input's records go again when the open fails: the streams first, then
    // the file, whose context is so closed exactly once.
    TOpenRollback rollback([this, streams = input_streams.size(), files = input_files.size()] {
        if (input_streams.size() > streams) input_streams.resize(streams);
        if (input_files.size() > files) input_files.resize(files);
    });
    // Must run before the file's record is pushed: the streams take input_files.size() as their
    // file index, which is the index that this file is about to get. The dump below counts on the
    // same.
    add_input_streams(o, ic.get());
    av_dump_format(ic.get(), static_cast<int>(input_files.size()), filename.c_str(), 0);

    auto f = std::make_unique<InputFile>();
    f->filename = filename;
    // The streams just added are the last ones of the list. With two there before and three new
    // ones this is 5 - 3 = 2, and ist_index plus a stream's own index finds its record from now
    // on.
    f->ist_index = static_cast<int>(input_streams.size()) - static_cast<int>(ic->nb_streams);
    f->start_time = o.start_time;
    f->recording_time = o.recording_time;
    f->input_ts_offset = o.input_ts_offset;
    // The offset is what is added to the file's timestamps. Normally it brings the sought position
    // to zero: 11.4 s gives -11.4 s. With copy_ts the times stay as they are, apart from the
    // user's offset and, with start_at_zero, the file's own start of 1.4 s.
    if (copy_ts)
        f->ts_offset =
            o.input_ts_offset - (start_at_zero && ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
    else
        f->ts_offset = o.input_ts_offset - timestamp;
    f->nb_streams = static_cast<int>(ic->nb_streams);
    f->rate_emu = o.rate_emu;
    f->accurate_seek = o.accurate_seek;
    f->pkt.reset(av_packet_alloc());
    if (!f->pkt) RaiseError("av_mallocz() failed");
    f->local_io = std::move(local_io);
    f->ctx = std::move(ic);
    input_files.push_back(std::move(f));
    InputFile& file = *input_files.back();

    // The range covers just the streams added above, whose decoder options were filled by
    // add_input_streams. From here on a return without Commit takes the records out again.
    ret = CheckUnusedCodecOptions(o, file.ist_index, file.ist_index + file.nb_streams, true);
    if (ret < 0) return ret;

    for (const SpecifierOpt& element : o.dump_attachment) {
        for (unsigned j = 0; j < file.ctx->nb_streams; j++) {
            AVStream* st = file.ctx->streams[j];
            if (check_stream_specifier(file.ctx.get(), st, element.specifier.c_str()) != 1) continue;
            std::string name = std::get<std::string>(element.u);
            const AVDictionaryEntry* tag = av_dict_get(st->metadata, "filename", nullptr, 0);
            if (name.empty() && tag) {
                const std::optional<std::string> tagged = TaggedFileName(tag->value);
                if (!tagged)
                    return Fail(StrFmt("The \"filename\" tag \"%s\" of stream #%d:%d names no file: its "
                                       "attachment is not dumped.",
                                       tag->value, static_cast<int>(input_files.size()) - 1, st->index),
                                -1);
                name = *tagged;
            }
            if (!name.empty() && OutputReachesAnInput({name})) return -1;
            // Only noted here; the files are written by DumpAttachments once an output is opened.
            // A stream with neither a given name nor a tag is noted with an empty name, which
            // dump_attachment reports later.
            file.attachment_dumps.push_back({st->index, name});
        }
    }
    rollback.Commit();
    return 0;
}

// Demuxer options that stand for the file's "ar", "ac", "r", "s" and "pix_fmt".
void TCustomFFmpegOpt::SetDemuxerOptions(OptionsContext& o, const AVInputFormat* iformat) {
    // Flag 0 lets each value replace an entry of the same name. "channels" and "framerate" are set
    // only where the named format has such an option; the others go in regardless, and one that
    // the demuxer does not take stays in the dictionary for the check after the open.
    AVDictionary** format_opts = o.g->format_opts.Ref();
    if (const int* rate = LastValue<int>(o.audio_sample_rate))
        av_dict_set_int(format_opts, "sample_rate", *rate, 0);
    if (const int* channels = LastValue<int>(o.audio_channels);
        channels && FormatHasOption(iformat, "channels"))
        av_dict_set_int(format_opts, "channels", *channels, 0);
    if (const std::string* rate = LastValue<std::string>(o.video_frame_rates);
        rate && FormatHasOption(iformat, "framerate"))
        av_dict_set(format_opts, "framerate", rate->c_str(), 0);
    if (const std::string* size = LastValue<std::string>(o.video_frame_sizes))
        av_dict_set(format_opts, "video_size", size->c_str(), 0);
    if (const std::string* pixFmt = LastValue<std::string>(o.video_pix_fmts))
        av_dict_set(format_opts, "pixel_format", pixFmt->c_str(), 0);
}

void TCustomFFmpegOpt::SetForcedDecoders(OptionsContext& o, AVFormatContext* ic) {
    // Each row ties an option letter to the pair of context fields it fills, so that id and codec
    // are always written together. Without a name they become NONE and null, which leaves the
    // choice of the decoder to the library.
    const struct {
        const char* letter;
        AVMediaType type;
        AVCodecID AVFormatContext::*id;
        const AVCodec* AVFormatContext::*codec;
    } kinds[] = {
        {"v", AVMEDIA_TYPE_VIDEO, &AVFormatContext::video_codec_id, &AVFormatContext::video_codec},
        {"a", AVMEDIA_TYPE_AUDIO, &AVFormatContext::audio_codec_id, &AVFormatContext::audio_codec},
        {"s", AVMEDIA_TYPE_SUBTITLE, &AVFormatContext::subtitle_codec_id, &AVFormatContext::subtitle_codec},
        {"d", AVMEDIA_TYPE_DATA, &AVFormatContext::data_codec_id, &AVFormatContext::data_codec},
    };
    for (const auto& kind : kinds) {
        std::string name;
        FindOptionValue(o, kind.letter, name);
        const AVCodec* codec = name.empty() ? nullptr : find_codec_or_die(name, kind.type, false);
        ic->*kind.id = codec ? codec->id : AV_CODEC_ID_NONE;
        ic->*kind.codec = codec;
    }
}

// Never gives null: an unknown name or a codec of another media type raises. The name is tried
// first as that of one implementation, then as that of a codec. "h264" is no encoder's name, for
// example, but its descriptor leads to whichever H.264 encoder the library finds first.
const AVCodec* TCustomFFmpegOpt::find_codec_or_die(const std::string& name, AVMediaType type, bool encoder) {
    const char* codec_string = encoder ? "encoder" : "decoder";
    const AVCodec* codec =
        encoder ? avcodec_find_encoder_by_name(name.c_str()) : avcodec_find_decoder_by_name(name.c_str());
    if (!codec) {
        if (const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(name.c_str())) {
            codec = encoder ? avcodec_find_encoder(desc->id) : avcodec_find_decoder(desc->id);
            if (codec)
                FFLogger().LogFmt(this, TLogLevel::llVerbose, "Matched %s \"%s\" for codec \"%s\".",
                                  codec_string, name.c_str(), codec->name);
        }
    }
    if (!codec) RaiseErrorFmt("Unknown %s \"%s\"", codec_string, name.c_str());
    if (codec->type != type) RaiseErrorFmt("Invalid %s type \"%s\"", codec_string, name.c_str());
    return codec;
}

// Without a name the stream's codec id decides, and the result is null when no decoder exists for
// it. With a name the id is rewritten, so a second call for the same stream and the options
// filtered by id agree with the forced decoder.
const AVCodec* TCustomFFmpegOpt::choose_decoder(OptionsContext& o, AVFormatContext* s, AVStream* st) {
    std::string codec_name;
    match_per_stream_opt(o.codec_names, s, st, codec_name);
    if (codec_name.empty()) return avcodec_find_decoder(st->codecpar->codec_id);
    const AVCodec* codec = find_codec_or_die(codec_name, st->codecpar->codec_type, false);
    st->codecpar->codec_id = codec->id;
    return codec;
}

void TCustomFFmpegOpt::add_input_streams(OptionsContext& o, AVFormatContext* ic) {
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream* st = ic->streams[i];
        AVCodecParameters* par = st->codecpar;
        input_streams.push_back(std::make_unique<InputStream>());
        InputStream& ist = *input_streams.back();
        ist.file_index = static_cast<int>(input_files.size());
        ist.st = st;
        // Streams start out unread. new_output_stream, or the binding of a joined input, turns on
        // those that an output uses, with user_set_discard as their level; the others cost no
        // demuxing.
        ist.discard = 1;
        st->discard = AVDISCARD_ALL;

        match_per_stream_opt(o.ts_scale, ic, st, ist.ts_scale);
        std::string codec_tag;
        match_per_stream_opt(o.codec_tags, ic, st, codec_tag);
        if (!codec_tag.empty()) par->codec_tag = ParseCodecTag(codec_tag);

        ist.dec = choose_decoder(o, ic, st);
        ist.decoder_opts = filter_codec_opts(o.g->codec_opts.get(), par->codec_id, ic, st, ist.dec);
        match_per_stream_opt(o.reinit_filters, ic, st, ist.reinit_filters);

        std::string discard_str;
        match_per_stream_opt(o.discard, ic, st, discard_str);
        if (!discard_str.empty()) {
            // The value is evaluated as the codec option "skip_frame" would be, so its names
            // ("nokey", "all") as well as numbers are accepted. Only the class is needed for that,
            // no codec context.
            const AVClass* cc = avcodec_get_class();
            const AVOption* discard_opt = av_opt_find(&cc, "skip_frame", nullptr, 0, 0);
            if (!discard_opt ||
                av_opt_eval_int(&cc, discard_opt, discard_str.c_str(), &ist.user_set_discard) < 0)
                RaiseErrorFmt("Error parsing discard %s.", discard_str.c_str());
        }

        // Comes after the tag and the codec id were settled, because the parameters are copied
        // into the context here and a later change of them would not reach it.
        ist.dec_ctx.reset(avcodec_alloc_context3(ist.dec));
        if (!ist.dec_ctx) RaiseError("Error allocating the decoder context.");
        if (avcodec_parameters_to_context(ist.dec_ctx.get(), par) < 0)
            RaiseError("Error initializing the decoder context.");
        ist.dec_ctx->pkt_timebase = st->time_base;

        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            if (!ist.dec) ist.dec = avcodec_find_decoder(par->codec_id);
            // The decoder context no longer learns the rate from probing.
            ist.dec_ctx->framerate = st->avg_frame_rate;
            std::string framerate;
            match_per_stream_opt(o.video_frame_rates, ic, st, framerate);
            if (!framerate.empty() && av_parse_video_rate(&ist.framerate, framerate.c_str()) < 0)
                RaiseErrorFmt("Error parsing framerate %s.", framerate.c_str());
            match_per_stream_opt(o.top_field_first, ic, st, ist.top_field_first);
            SetHWAccel(o, ic, ist);
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            match_per_stream_opt(o.guess_layout_max, ic, st, ist.guess_layout_max);
            // Needs guess_layout_max from the line before and the channel count that the decoder
            // context took from the stream's parameters.
            guess_input_channel_layout(ist);
            break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN:
            break;
        case AVMEDIA_TYPE_SUBTITLE: {
            match_per_stream_opt(o.fix_sub_duration, ic, st, ist.fix_sub_duration);
            std::string canvas_size;
            match_per_stream_opt(o.canvas_sizes, ic, st, canvas_size);
            if (!canvas_size.empty() &&
                av_parse_video_size(&ist.dec_ctx->width, &ist.dec_ctx->height, canvas_size.c_str()) < 0)
                RaiseErrorFmt("Invalid canvas size: %s.", canvas_size.c_str());
            break;
        }
        default:
            RaiseError("Never occur");
        }
    }
}

void TCustomFFmpegOpt::SetHWAccel(OptionsContext& o, AVFormatContext* ic, InputStream& ist) {
    std::string hwaccel;
    match_per_stream_opt(o.hwaccels, ic, ist.st, hwaccel);
    if (hwaccel.empty() || hwaccel == "none") {
        ist.hwaccel_id = THWAccelID::None;
    } else if (hwaccel == "auto") {
        ist.hwaccel_id = THWAccelID::Auto;
    } else if (std::find_if(std::begin(KnownHWAccels), std::end(KnownHWAccels),
                            [&](const char* name) { return hwaccel == name; }) != std::end(KnownHWAccels)) {
        // These names are accepted so that a command line made for another build still runs: the
        // method is recorded, a warning is logged and the decoding stays in software. Only a name
        // outside the list stops the conversion.
        ist.hwaccel_id = THWAccelID::Named;
        FFLogger().LogFmt(this, TLogLevel::llWarning, "options \"hwaccel %s\" not supported, ignore",
                          hwaccel.c_str());
    } else {
        RaiseErrorFmt("Unrecognized hwaccel: %s.\r\nSupported hwaccels: none auto", hwaccel.c_str());
    }
    match_per_stream_opt(o.hwaccel_devices, ic, ist.st, ist.hwaccel_device);
    ist.hwaccel_output_format = AV_PIX_FMT_NONE;
}

// True when the layout is known or could be guessed. Six channels of unspecified order become the
// default layout for six, unless guess_layout_max is 2, say: then the layout stays unspecified.
// The count is read before the uninit, which clears it, and the order is tested again afterwards
// because the library has no default for some counts.
bool TCustomFFmpegOpt::guess_input_channel_layout(InputStream& ist) {
    AVCodecContext* dec = ist.dec_ctx.get();
    if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return true;
    const int channels = dec->ch_layout.nb_channels;
    if (channels > ist.guess_layout_max) return false;
    av_channel_layout_uninit(&dec->ch_layout);
    av_channel_layout_default(&dec->ch_layout, channels);
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) return false;
    FFLogger().LogFmt(this, TLogLevel::llWarning, "Guessed Channel Layout for  Input Stream #%d.%d : %s",
                      ist.file_index, ist.st->index, ChannelLayoutName(dec->ch_layout).c_str());
    return true;
}

// True when the name may be written. Without "-y" only an existing local file stands in the way;
// names of other protocols are not looked at. The refusal is a warning and not an error, so
// callers skip the file and go on. Giving both switches raises.
bool TCustomFFmpegOpt::assert_file_overwrite(const std::string& filename) {
    if (file_overwrite && no_file_overwrite) RaiseError("Error, both -y and -n supplied.");
    if (!file_overwrite) {
        const char* proto_name = avio_find_protocol_name(filename.c_str());
        if (proto_name && std::strcmp(proto_name, "file") == 0 && avio_check(filename.c_str(), 0) == 0) {
            Fail(StrFmt("File \"%s\" already exists. Ignore.", filename.c_str()), 0, TLogLevel::llWarning);
            return false;
        }
    }
    return true;
}

void TCustomFFmpegOpt::DumpAttachments() {
    for (size_t i = 0; i < input_files.size(); i++) {
        InputFile& file = *input_files[i];
        // The list is taken out of the record before it is worked off. This method runs for each
        // output that is opened, and the attachments must be written for the first one only.
        for (const InputFile::TAttachmentDump& dump : std::exchange(file.attachment_dumps, {}))
            dump_attachment(static_cast<int>(i), file.ctx->streams[dump.stream], dump.name);
    }
}

// The data of an attachment lie in the stream's extradata, so no packet has to be read. Whatever
// goes wrong is logged and ends this dump alone; the conversion carries on.
void TCustomFFmpegOpt::dump_attachment(int fileIndex, AVStream* st, const std::string& name) {
    if (!st->codecpar->extradata_size) {
        FFLogger().LogFmt(this, TLogLevel::llWarning, "No extradata to dump in stream #%d:%d.", fileIndex,
                          st->index);
        return;
    }
    if (name.empty()) {
        FFLogger().LogFmt(this, TLogLevel::llError,
                          "No filename specified and no \"filename\" tag in stream #%d:%d.", fileIndex,
                          st->index);
        return;
    }
    if (!assert_file_overwrite(name)) return;
    AVIOContext* out = nullptr;
    WriteStartTime = Now();
    TFifoReaderWait reader;
    // The wait stands first and short-circuits: when it fails, the open for writing, which blocks
    // on a FIFO that nobody reads, is not reached.
    if (reader.Wait(name, ConnectInterrupt) < 0 ||
        avio_open2(&out, name.c_str(), AVIO_FLAG_WRITE, &WriteInterrupt, nullptr) < 0) {
        FFLogger().LogFmt(this, TLogLevel::llError, "Could not open file %s for writing.", name.c_str());
        return;
    }
    AVIOContextPtr owner(out);
    WriteStartTime = Now();
    avio_write(out, st->codecpar->extradata, st->codecpar->extradata_size);
    avio_flush(out);
}

} // namespace rvn
