// Setting up a conversion before its loop: every encoder from its filter sink,
// the decoders, the headers of the output files and the stream mapping.

#include <cinttypes>
#include <cstring>

#include "converter/FFmpeg.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

namespace rvn {
namespace {

constexpr const char* kSeeTheLog =
    "Please check error log message(reported by FFLogger) to find out more detail information.";

// One named flag, or (unnamed) the option that takes them.
AVOption DispositionOption(const char* name, int64_t flag) {
    AVOption option{};
    option.name = name ? name : "disposition";
    option.type = name ? AV_OPT_TYPE_CONST : AV_OPT_TYPE_FLAGS;
    option.default_val.i64 = name ? flag : 0;
    option.min = name ? 0 : static_cast<double>(INT64_MIN);
    option.max = name ? 0 : static_cast<double>(INT64_MAX);
    option.unit = "flags";
    return option;
}

// The flags a stream's "disposition" text may name, evaluated as an option of
// a class of their own; the list ends with an empty entry.
const AVOption kDispositionOptions[] = {
    DispositionOption(nullptr, 0),
    DispositionOption("default", AV_DISPOSITION_DEFAULT),
    DispositionOption("dub", AV_DISPOSITION_DUB),
    DispositionOption("original", AV_DISPOSITION_ORIGINAL),
    DispositionOption("comment", AV_DISPOSITION_COMMENT),
    DispositionOption("lyrics", AV_DISPOSITION_LYRICS),
    DispositionOption("karaoke", AV_DISPOSITION_KARAOKE),
    DispositionOption("forced", AV_DISPOSITION_FORCED),
    DispositionOption("hearing_impaired", AV_DISPOSITION_HEARING_IMPAIRED),
    DispositionOption("visual_impaired", AV_DISPOSITION_VISUAL_IMPAIRED),
    DispositionOption("clean_effects", AV_DISPOSITION_CLEAN_EFFECTS),
    DispositionOption("captions", AV_DISPOSITION_CAPTIONS),
    DispositionOption("descriptions", AV_DISPOSITION_DESCRIPTIONS),
    DispositionOption("metadata", AV_DISPOSITION_METADATA),
    AVOption{},
};

const AVClass& DispositionClass() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "";
        c.item_name = [](void*) -> const char* { return "disposition"; };
        c.option = kDispositionOptions;
        c.version = LIBAVUTIL_VERSION_INT;
        return c;
    }();
    return cls;
}

// The loaded codec library's identity, as its own muxed files name it.
std::string CodecLibraryIdent() {
    const unsigned version = avcodec_version();
    return StrFmt("Lavc%u.%u.%u", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
}

// The decoder's choice of picture format: the first software one, as no
// hardware decoding method exists.
AVPixelFormat ChooseSoftwareFormat(AVCodecContext*, const AVPixelFormat* formats) {
    for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; p++) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
        if (desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
    }
    return AV_PIX_FMT_NONE;
}

// Evaluates a flag text of an option of obj; 0 when the option does not exist.
int EvalFlags(void* obj, const char* option, const char* text) {
    const AVOption* o = av_opt_find(obj, option, nullptr, 0, 0);
    int flags = 0;
    if (o) av_opt_eval_flags(obj, o, text, &flags);
    return flags;
}

const char* ImplementationName(const AVCodec* codec) {
    if (!codec) return "?";
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    return desc && std::strcmp(desc->name, codec->name) == 0 ? "native" : codec->name;
}

const char* CodecNameOf(const AVCodec* codec) {
    if (!codec) return "?";
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    return desc ? desc->name : "?";
}

} // namespace

bool TCustomFFmpeg::DoTranscodeInit() {
    if (FInitialised) return true;
    if (JoinDuration < 0) JoinDuration = InputDuration;
    // What is left of the inputs, cut to the output's recording time.
    FTotalDuration = JoinDuration;
    const int64_t recording = output_files.empty() ? INT64_MAX : output_files[0]->recording_time;
    if (recording != INT64_MAX && (FTotalDuration < 0 || recording < FTotalDuration))
        FTotalDuration = recording;
    LastError.clear();
    const int ret = transcode_init();
    if (ret >= 0) {
        FInitialised = true;
        return true;
    }
    if (LastError.empty()) LastError = print_error("transcode_init() error", ret) + ". " + kSeeTheLog;
    ReleaseTranscodeState();
    return false;
}

InputStream* TCustomFFmpeg::get_input_stream(const OutputStream& ost) {
    return ost.source_index >= 0 ? input_streams[ost.source_index].get() : nullptr;
}

std::string TCustomFFmpeg::UnsupportedFeature(const OutputStream& ost) const {
    const char* feature = nullptr;
    const AVMediaType type = ost.st->codecpar->codec_type;
    if (ost.stream_copy)
        feature = "Stream copy";
    else if (!ost.bsf_ctx.empty())
        feature = "A bitstream filter";
    else if (type == AVMEDIA_TYPE_SUBTITLE)
        feature = "Subtitle encoding";
    else if (ost.enc_ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))
        feature = "Two-pass encoding";
    else if (!ost.forced_keyframes.empty())
        feature = "Forcing key frames";
    if (!feature) return {};
    return StrFmt("%s is not available yet (output stream #%d:%d)", feature, ost.file_index, ost.index);
}

int TCustomFFmpeg::transcode_init() {
    if (JoinMode) {
        LastError = "Joining inputs is not available yet";
        return AVERROR(ENOSYS);
    }
    if (!vstats_filename.empty() || progress_avio) {
        LastError = "Video statistics and progress files are not available yet";
        return AVERROR(ENOSYS);
    }
    for (auto& ost : output_streams) {
        ost->encoding_needed = !ost->stream_copy && ost->st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT;
        if (ost->encoding_needed && ost->source_index >= 0)
            input_streams[ost->source_index]->decoding_needed |= DECODING_FOR_OST;
    }
    if (int ret = PrepareFiltergraphs(); ret < 0) return ret;

    std::string error;
    int ret = 0;
    for (auto& ostOwner : output_streams) {
        OutputStream& ost = *ostOwner;
        if (ost.st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && !ost.stream_copy) continue;
        error = UnsupportedFeature(ost);
        if (!error.empty()) {
            ret = AVERROR(ENOSYS);
            break;
        }
        if ((ret = SetUpEncoder(ost, error)) < 0) break;
    }
    for (size_t i = 0; ret >= 0 && i < output_streams.size(); i++)
        if (output_streams[i]->encoding_needed) ret = OpenEncoder(*output_streams[i], error);
    for (size_t i = 0; ret >= 0 && i < input_streams.size(); i++)
        if ((ret = init_input_stream(*input_streams[i], error)) < 0) {
            for (auto& ost : output_streams)
                if (ost->encoding_needed) {
                    av_freep(&ost->enc_ctx->stats_in);
                    avcodec_close(ost->enc_ctx);
                    RemoveOpenedEncoder(ost->enc_ctx);
                }
        }
    if (ret >= 0) {
        // A program is read only when one of its streams is used.
        for (auto& file : input_files)
            for (unsigned i = 0; i < file->ctx->nb_programs; i++) {
                AVProgram* p = file->ctx->programs[i];
                p->discard = AVDISCARD_ALL;
                for (unsigned j = 0; j < p->nb_stream_indexes; j++)
                    if (!input_streams[file->ist_index + p->stream_index[j]]->discard) {
                        p->discard = AVDISCARD_DEFAULT;
                        break;
                    }
            }
        ret = WriteHeaders(error);
    }
    DumpStreamMapping();
    if (ret < 0 && !error.empty()) {
        // The cause, not only the code, is what the task reports.
        LastError = error;
        FFLogger().LogText(this, TLogLevel::llError, error);
    }
    return ret;
}

int TCustomFFmpeg::PrepareFiltergraphs() {
    // An output of a complex graph with one input is fed by that input.
    for (auto& fg : filtergraphs) {
        if (fg->inputs.size() != 1) continue;
        for (auto& ofilter : fg->outputs)
            if (ofilter->ost && ofilter->ost->source_index < 0)
                for (size_t k = input_streams.size(); k-- > 0;)
                    if (input_streams[k].get() == fg->inputs[0]->ist) {
                        ofilter->ost->source_index = static_cast<int>(k);
                        break;
                    }
    }
    for (size_t i = 0; i < output_files.size(); i++) {
        AVFormatContext* oc = output_files[i]->ctx;
        if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
            av_dump_format(oc, static_cast<int>(i), oc->url, 1);
            return Fail(StrFmt("Output file #%d does not contain any stream", static_cast<int>(i)),
                        AVERROR(EINVAL));
        }
    }
    for (auto& fg : filtergraphs)
        if (int ret = avfilter_graph_config(fg->graph.get(), nullptr); ret < 0) return ret;
    return 0;
}

int TCustomFFmpeg::SetUpEncoder(OutputStream& ost, std::string& error) {
    InputStream* ist = get_input_stream(ost);
    AVCodecContext* enc_ctx = ost.enc_ctx;
    const AVMediaType type = ost.st->codecpar->codec_type;
    if (ist) {
        ost.st->disposition = ist->st->disposition;
        enc_ctx->bits_per_raw_sample = ist->dec_ctx->bits_per_raw_sample;
        enc_ctx->chroma_sample_location = ist->dec_ctx->chroma_sample_location;
    } else if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
        // The only stream of its kind in its file is the default one.
        bool alone = true;
        for (auto& other : output_streams)
            if (other.get() != &ost && other->file_index == ost.file_index &&
                other->st->codecpar->codec_type == type)
                alone = false;
        if (alone) ost.st->disposition = AV_DISPOSITION_DEFAULT;
    }

    if (!ost.enc) ost.enc = avcodec_find_encoder(ost.st->codecpar->codec_id);
    if (!ost.enc) {
        error = StrFmt("Encoder (codec %s) not found for output stream #%d:%d",
                       avcodec_get_name(ost.st->codecpar->codec_id), ost.file_index, ost.index);
        return AVERROR(EINVAL);
    }
    set_encoder_id(*output_files[ost.file_index], ost);
    if (!ost.filter) {
        if (!ist) RaiseErrorFmt("Output stream #%d:%d has no source.", ost.file_index, ost.index);
        if (configure_filtergraph(*init_simple_filtergraph(*ist, ost)) < 0)
            RaiseError("Error opening filters!");
    }
    if (type == AVMEDIA_TYPE_VIDEO) SetUpVideoEncoder(ost, ist);
    if (type == AVMEDIA_TYPE_AUDIO) SetUpAudioEncoder(ost);
    return ApplyDisposition(ost, error);
}

void TCustomFFmpeg::SetUpVideoEncoder(OutputStream& ost, InputStream* ist) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    AVFilterContext* sink = ost.filter->filter;
    if (!ost.frame_rate.num) ost.frame_rate = av_buffersink_get_frame_rate(sink);
    if (ist && !ost.frame_rate.num) ost.frame_rate = ist->framerate;
    if (ist && !ost.frame_rate.num) ost.frame_rate = ist->st->r_frame_rate;
    if (ist && !ost.frame_rate.num) {
        ost.frame_rate = AVRational{25, 1};
        FFLogger().LogFmt(
            this, TLogLevel::llWarning,
            "No information about the input framerate is available. Falling back to a default value "
            "of 25fps for output stream #%d:%d. Use the -r option if you want a different framerate.",
            ost.file_index, ost.index);
    }
    if (ost.enc->supported_framerates && !ost.force_fps)
        ost.frame_rate =
            ost.enc
                ->supported_framerates[av_find_nearest_q_idx(ost.frame_rate, ost.enc->supported_framerates)];
    if (enc_ctx->codec_id == AV_CODEC_ID_MPEG4)
        av_reduce(&ost.frame_rate.num, &ost.frame_rate.den, ost.frame_rate.num, ost.frame_rate.den, 65535);

    enc_ctx->time_base = av_inv_q(ost.frame_rate);
    if (!(enc_ctx->time_base.num && enc_ctx->time_base.den))
        enc_ctx->time_base = av_buffersink_get_time_base(sink);
    const AVOutputFormat* format = output_files[ost.file_index]->ctx->oformat;
    if (av_q2d(enc_ctx->time_base) < 0.001 &&
        (video_sync_method == VSYNC_CFR || video_sync_method == VSYNC_VSCFR ||
         (video_sync_method == VSYNC_AUTO && !(format->flags & AVFMT_VARIABLE_FPS))))
        FFLogger().LogText(this, TLogLevel::llWarning,
                           "Frame rate very high for a muxer not efficiently supporting it.\nPlease consider "
                           "specifying a lower framerate, a different muxer or -vsync 2");

    enc_ctx->width = av_buffersink_get_w(sink);
    enc_ctx->height = av_buffersink_get_h(sink);
    enc_ctx->sample_aspect_ratio = ost.st->sample_aspect_ratio =
        ost.frame_aspect_ratio.num
            ? av_mul_q(ost.frame_aspect_ratio, AVRational{enc_ctx->height, enc_ctx->width})
            : av_buffersink_get_sample_aspect_ratio(sink);
    const auto sinkFormat = static_cast<AVPixelFormat>(av_buffersink_get_format(sink));
    if (enc_ctx->pix_fmt == AV_PIX_FMT_NONE && sinkFormat != AV_PIX_FMT_YUV420P) {
        const char* codec = std::strncmp(ost.enc->name, "libx264", 7) == 0       ? "H.264"
                            : std::strncmp(ost.enc->name, "mpeg2video", 10) == 0 ? "MPEG-2"
                                                                                 : nullptr;
        if (codec)
            FFLogger().LogFmt(
                this, TLogLevel::llWarning,
                "No pixel format specified, %s for %s encoding chosen.\r\nUse -pix_fmt yuv420p for "
                "compatibility with outdated media players.",
                av_get_pix_fmt_name(sinkFormat), codec);
    }
    enc_ctx->pix_fmt = sinkFormat;
    enc_ctx->framerate = ost.frame_rate;
    ost.st->avg_frame_rate = ost.frame_rate;
    if (!ist || enc_ctx->width != ist->dec_ctx->width || enc_ctx->height != ist->dec_ctx->height ||
        enc_ctx->pix_fmt != ist->dec_ctx->pix_fmt)
        enc_ctx->bits_per_raw_sample = bits_per_raw_sample;
}

void TCustomFFmpeg::SetUpAudioEncoder(OutputStream& ost) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    AVFilterContext* sink = ost.filter->filter;
    enc_ctx->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink));
    enc_ctx->sample_rate = av_buffersink_get_sample_rate(sink);
    av_channel_layout_uninit(&enc_ctx->ch_layout);
    if (av_buffersink_get_ch_layout(sink, &enc_ctx->ch_layout) < 0)
        RaiseError("av_buffersink_get_ch_layout() failed");
    enc_ctx->time_base = AVRational{1, enc_ctx->sample_rate};
}

int TCustomFFmpeg::ApplyDisposition(OutputStream& ost, std::string& error) {
    if (ost.disposition.empty()) return 0;
    const struct { const AVClass* cls; } object = {&DispositionClass()};
    int flags = 0;
    const int ret = av_opt_eval_flags(const_cast<void*>(static_cast<const void*>(&object)),
                                      &kDispositionOptions[0], ost.disposition.c_str(), &flags);
    if (ret < 0) {
        error = StrFmt("Error parsing disposition %s.", ost.disposition.c_str());
        return ret;
    }
    ost.st->disposition = flags;
    return 0;
}

int TCustomFFmpeg::OpenEncoder(OutputStream& ost, std::string& error) {
    AVCodecContext* enc_ctx = ost.enc_ctx;
    // The encoder works with as many threads as the machine has, unless told otherwise.
    if (std::strcmp(ost.enc->name, "mjpeg") == 0) av_dict_set(ost.encoder_opts.Ref(), "threads", "1", 0);
    av_dict_set(ost.encoder_opts.Ref(), "threads", "auto", AV_DICT_DONT_OVERWRITE);
    int ret = avcodec_open2(enc_ctx, ost.enc, ost.encoder_opts.Ref());
    if (ret == AVERROR_EXPERIMENTAL) abort_codec_experimental();
    if (ret < 0) {
        error = StrFmt(
            "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such "
            "as bit_rate, rate, width or height. %s",
            ost.file_index, ost.index, GetMediaTypeName(enc_ctx->codec_type).c_str(), kSeeTheLog);
        return ret;
    }
    if (ost.enc->type == AVMEDIA_TYPE_AUDIO && !(ost.enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(ost.filter->filter, static_cast<unsigned>(enc_ctx->frame_size));
    AddOpenedEncoder(enc_ctx);
    assert_avoptions(ost.encoder_opts.get());
    if (enc_ctx->bit_rate && enc_ctx->bit_rate < 1000)
        FFLogger().LogText(this, TLogLevel::llWarning,
                           "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
    if (avcodec_parameters_from_context(ost.st->codecpar, enc_ctx) < 0)
        RaiseError("Error initializing the output stream codec context.");
    ost.st->time_base = av_add_q(enc_ctx->time_base, AVRational{0, 1});
    return 0;
}

int TCustomFFmpeg::init_input_stream(InputStream& ist, std::string& error) {
    ist.next_pts = ist.next_dts = AV_NOPTS_VALUE;
    if (!ist.decoding_needed) return 0;
    AVCodecContext* dec_ctx = ist.dec_ctx.get();
    if (!ist.dec) {
        error = StrFmt("Decoder (codec %s) not found for input stream #%d:%d",
                       avcodec_get_name(ist.st->codecpar->codec_id), ist.file_index, ist.st->index);
        return AVERROR(EINVAL);
    }
    // What the filters were built from, before the decoder sets what it gives;
    // a decoded frame that differs rebuilds them.
    if (dec_ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        ist.resample_width = dec_ctx->width;
        ist.resample_height = dec_ctx->height;
        ist.resample_pix_fmt = dec_ctx->pix_fmt;
    } else if (dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        ist.resample_sample_fmt = dec_ctx->sample_fmt;
        ist.resample_sample_rate = dec_ctx->sample_rate;
        ist.resample_ch_layout.Assign(dec_ctx->ch_layout);
    }
    dec_ctx->opaque = &ist;
    dec_ctx->get_format = ChooseSoftwareFormat;
    av_dict_set(ist.decoder_opts.Ref(), "threads", "auto", AV_DICT_DONT_OVERWRITE);
    const int ret = avcodec_open2(dec_ctx, ist.dec, ist.decoder_opts.Ref());
    if (ret == AVERROR_EXPERIMENTAL) abort_codec_experimental();
    if (ret < 0) {
        error = StrFmt("Error while opening decoder for input stream #%d:%d : %s", ist.file_index,
                       ist.st->index, print_error("", ret).c_str());
        return ret;
    }
    AddOpenedDecoder(dec_ctx);
    assert_avoptions(ist.decoder_opts.get());
    return 0;
}

void TCustomFFmpeg::set_encoder_id(OutputFile& of, OutputStream& ost) {
    if (av_dict_get(ost.st->metadata, "encoder", nullptr, 0)) return;
    int format_flags = 0;
    int codec_flags = 0;
    if (const AVDictionaryEntry* e = av_dict_get(of.opts.get(), "fflags", nullptr, 0))
        format_flags = EvalFlags(of.ctx, "fflags", e->value);
    if (const AVDictionaryEntry* e = av_dict_get(ost.encoder_opts.get(), "flags", nullptr, 0))
        codec_flags = EvalFlags(ost.enc_ctx, "flags", e->value);
    const bool bitexact = (format_flags & AVFMT_FLAG_BITEXACT) || (codec_flags & AV_CODEC_FLAG_BITEXACT);
    const std::string text = (bitexact ? std::string("Lavc ") : CodecLibraryIdent() + " ") + ost.enc->name;
    av_dict_set(&ost.st->metadata, "encoder", text.c_str(), AV_DICT_DONT_OVERWRITE);
}

int TCustomFFmpeg::WriteHeaders(std::string& error) {
    for (size_t i = 0; i < output_files.size(); i++) {
        OutputFile& of = *output_files[i];
        of.ctx->interrupt_callback = WriteInterrupt;
        WriteStartTime = Now();
        const int ret = avformat_write_header(of.ctx, of.opts.Ref());
        if (ret < 0) {
            error = StrFmt("Could not write header for output file #%d (incorrect codec parameters ?): %s",
                           static_cast<int>(i), print_error("", ret).c_str());
            return AVERROR(EINVAL);
        }
        of.header_written = 1;
    }
    return 0;
}

void TCustomFFmpeg::report_new_stream(int file_index, const AVPacket& pkt) {
    InputFile& file = *input_files[file_index];
    if (pkt.stream_index < file.nb_streams_warn) return;
    const AVStream* st = file.ctx->streams[pkt.stream_index];
    FFLogger().LogFmt(this, TLogLevel::llWarning, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss",
                      av_get_media_type_string(st->codecpar->codec_type), file_index, pkt.stream_index,
                      pkt.pos, av_ts2timestr(pkt.dts, &st->time_base).c_str());
    file.nb_streams_warn = pkt.stream_index + 1;
}

void TCustomFFmpeg::DumpStreamMapping() {
    for (size_t i = 0; i < output_files.size(); i++)
        av_dump_format(output_files[i]->ctx, static_cast<int>(i), output_files[i]->ctx->url, 1);
    auto info = [this](const std::string& line) { FFLogger().LogText(this, TLogLevel::llInfo, line); };
    const bool severalGraphs = filtergraphs.size() > 1;
    auto graphSuffix = [&](const FilterGraph& fg) {
        return severalGraphs ? StrFmt(" (graph %d)", fg.index) : std::string();
    };
    info("Stream mapping:");
    for (auto& fg : filtergraphs) {
        if (fg->graph_desc.empty()) continue;
        for (auto& ifilter : fg->inputs)
            info(StrFmt("  Stream #%d:%d (%s) -> %s", ifilter->ist->file_index, ifilter->ist->st->index,
                        ifilter->ist->dec ? ifilter->ist->dec->name : "?", ifilter->name.c_str()) +
                 graphSuffix(*fg));
    }
    for (auto& ostOwner : output_streams) {
        const OutputStream& ost = *ostOwner;
        if (!ost.attachment_filename.empty()) {
            info(StrFmt("  File %s -> Stream #%d:%d", ost.attachment_filename.c_str(), ost.file_index,
                        ost.index));
            continue;
        }
        if (ost.filter && !ost.filter->graph->graph_desc.empty()) {
            info(StrFmt("  %s", ost.filter->name.c_str()) + graphSuffix(*ost.filter->graph) +
                 StrFmt(" -> Stream #%d:%d (%s)", ost.file_index, ost.index, ost.enc ? ost.enc->name : "?"));
            continue;
        }
        if (ost.source_index < 0) continue;
        const InputStream& ist = *input_streams[ost.source_index];
        std::string line =
            StrFmt("  Stream #%d:%d -> #%d:%d", ist.file_index, ist.st->index, ost.file_index, ost.index);
        if (ost.sync_ist && ost.sync_ist != &ist)
            line += StrFmt(" [sync #%d:%d]", ost.sync_ist->file_index, ost.sync_ist->st->index);
        if (ost.stream_copy)
            line += " (copy)";
        else
            line += StrFmt(" (%s (%s) -> %s (%s))", CodecNameOf(ist.dec), ImplementationName(ist.dec),
                           CodecNameOf(ost.enc), ImplementationName(ost.enc));
        info(line);
    }
}

} // namespace rvn
