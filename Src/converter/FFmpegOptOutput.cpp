// Opening an output file of a conversion: the muxer, the choice of streams
// (automatic or by "-map"), one output stream with its own encoder settings per
// chosen stream, attachments, metadata and chapters, and the join mode that
// writes several inputs one after another into one output.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "converter/FFmpegOpt.h"
#include "media/UnicodeProtocol.h"
#include "platform/Text.h"

namespace rvn {

namespace {

// The value of an option, empty when it is not given.
std::string OptionValue(const AVDictionary* options, const char* key) {
    // An option given with an empty value cannot be told from one not given; the callers treat
    // both alike.
    const AVDictionaryEntry* e = av_dict_get(options, key, nullptr, AV_DICT_MATCH_CASE);
    return e ? e->value : "";
}

constexpr int kInvalid = AVERROR(EINVAL);

// The empty string in place of null lets callers hand the result straight to strcmp.
const char* ProtocolOf(const std::string& url) {
    const char* name = avio_find_protocol_name(url.c_str());
    return name ? name : "";
}

// The path of a "file" URL.
std::string FilePath(const std::string& url) {
    return std::string_view(url).starts_with("file:") ? url.substr(5) : url;
}

TAVDict CopyDict(const TAVDict& dict) {
    TAVDict copy;
    av_dict_copy(copy.Ref(), dict.get(), 0);
    return copy;
}

// Reads the 64 comma-separated coefficients of a quantisation matrix; the index
// of the coefficient after which a comma is missing, or -1.
int ParseMatrixCoeffs(uint16_t* dest, const char* str) {
    // Works its way from comma to comma. "8,16,19" stores three values, finds no comma after the
    // third and gives 2, its index. The 64th value needs no comma, and text after it is not looked
    // at. Elements behind a reported index are left as the caller allocated them.
    const char* p = str;
    for (int i = 0; i < 64; i++) {
        dest[i] = static_cast<uint16_t>(std::atoi(p));
        if (i == 63) break;
        p = std::strchr(p, ',');
        if (!p) return i;
        p++;
    }
    return -1;
}

// A token of the libraries' syntax (quotes and backslashes undone), up to one
// of the delimiters.
std::string Token(const char*& text, const char* delimiters) {
    // The library moves text up to the delimiter but not past it, so the caller sees which one
    // ended the token and steps over it itself. The returned copy is allocated and must be freed
    // here.
    char* token = av_get_token(&text, delimiters);
    std::string value = token ? token : "";
    av_free(token);
    return value;
}

// Where the name of a tee output begins: after its options in brackets
// ("[f=mpegts:onfail=ignore]x.ts"), read as the tee muxer reads them; nullopt
// when they do not end.
std::optional<size_t> TeeNameStart(const std::string& output) {
    // Goes key by key: blanks, key, "=", value, then ":" for another pair or "]" for the end. For
    // "[f=mpegts:onfail=ignore]x.ts" the bracket closes at index 23 and the result is 24.
    // "[f=mpegts" ends inside its value and gives nullopt, as does "[]x.ts", where no "=" follows.
    if (!output.starts_with('[')) return 0;
    const char* p = output.c_str() + 1;
    const auto isKeyChar = [](char c) {
        // The test for a zero character is needed: strchr also finds the terminator of its string,
        // and the loop over key characters would run past the end of the text.
        return std::isalnum(static_cast<unsigned char>(c)) || (c && std::strchr("-_/.", c));
    };
    for (;;) {
        p += std::strspn(p, " \n\t\r");
        while (isKeyChar(*p))
            ++p;
        p += std::strspn(p, " \n\t\r");
        if (*p != '=') return std::nullopt;
        ++p;
        Token(p, ":]");
        if (*p == ']') return static_cast<size_t>(p + 1 - output.c_str());
        if (*p != ':') return std::nullopt;
        ++p;
    }
}

// An output of the list as the tee muxer's own parser reads it back.
std::string QuotedTeeOutput(const std::string& output) {
    // Token has undone the quoting, so it is put back where the parser would otherwise change the
    // text: quotes, backslashes and bars, outer blanks, which it trims, and an empty name.
    // "it's.ts" becomes 'it'\''s.ts', the quote being closed, escaped and opened again.
    if (output.find_first_of("'\\|") == std::string::npos && !output.empty() &&
        !std::isspace(static_cast<unsigned char>(output.front())) &&
        !std::isspace(static_cast<unsigned char>(output.back())))
        return output;
    std::string quoted = "'";
    for (const char c : output)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The outputs of the tee muxer's list ("[f=mpegts]a.ts|b.ts"), as it splits them.
std::vector<std::string> TeeOutputsOf(const std::string& list) {
    std::vector<std::string> outputs;
    // Token stops at a bar or at the end, so each round makes progress. "a.ts||b.ts" gives an
    // empty output in the middle, while a bar at the very end adds none.
    for (const char* p = list.c_str(); *p;) {
        outputs.push_back(Token(p, "|"));
        if (*p == '|') ++p;
    }
    return outputs;
}

// The tee muxer's list of outputs, each name marked as a file as any other
// name is; unchanged when no name needs it.
std::string TeeListURL(const std::string& list) {
    std::vector<std::string> outputs;
    bool changed = false;
    for (std::string output : TeeOutputsOf(list)) {
        // An output whose options do not end properly keeps its text, since it is unknown where
        // its name begins; the muxer is left to judge it. Only the part after the bracket is
        // converted, so the options stay as given.
        if (const std::optional<size_t> start = TeeNameStart(output)) {
            const std::string name = output.substr(*start);
            const std::string marked = UnicodeToFFmpegFileName(name);
            changed = changed || marked != name;
            output = output.substr(0, *start) + marked;
        }
        outputs.push_back(QuotedTeeOutput(output));
    }
    // The list is rebuilt only when a name really changed; otherwise the user's own quoting is
    // passed on untouched.
    if (!changed) return list;
    std::string url;
    for (const std::string& output : outputs)
        url += (url.empty() ? "" : "|") + output;
    return url;
}

// Whether the value of the file protocol's "truncate" option is false, as the
// libraries read a Boolean option: the file is then written in place.
bool AsksForWritingInPlace(const AVDictionary* opts) {
    const AVDictionaryEntry* e = av_dict_get(opts, "truncate", nullptr, AV_DICT_MATCH_CASE);
    if (!e) return false;
    const std::string value = LowerAscii(e->value);
    for (const char* word : {"false", "n", "no", "disable", "disabled", "off"})
        if (value == word) return true;
    // Numbers count too: "-truncate 0" reaches this point, matches no word, parses as 0 and gives
    // true, while "1" gives false.
    const std::optional<int> number = ParseInt(value);
    return number && *number == 0;
}

} // namespace

void TCustomFFmpegOpt::DiscardOutputsFrom(size_t firstFile, size_t firstStream) {
    // The streams go before the files because they point at streams of the muxer contexts that the
    // files own. The files go from the back, so joined records, which borrow the context of the
    // first, are gone before their owner.
    RemoveOutputStreamsFrom(firstStream);
    while (output_files.size() > firstFile) {
        CloseOutputFile(*output_files.back());
        output_files.pop_back();
    }
}

std::optional<std::string> TCustomFFmpegOpt::OutputFilePath(const OutputFile& of) {
    return of.ctx ? OutputFilePath(of.ctx->oformat, of.url) : std::nullopt;
}

std::optional<std::string> TCustomFFmpegOpt::OutputFilePath(const AVOutputFormat* format,
                                                            const std::string& url) {
    // No path exists for a muxer that opens its files itself, nor for a URL of another protocol.
    // Callers take nullopt as "nothing on disk that we manage".
    if (!format || url.empty() || (format->flags & AVFMT_NOFILE) || std::strcmp(ProtocolOf(url), "file") != 0)
        return std::nullopt;
    return FFmpegToUnicodeFileName(FilePath(url));
}

void TCustomFFmpegOpt::CloseOutputFile(OutputFile& of) {
    // A record without a context of its own belongs to a joined group; the first record closes the
    // shared one.
    if (!of.own_ctx) return;
    AVFormatContext* ctx = of.own_ctx.get();
    // Closing comes first, as it writes out what is still buffered; the size tests and the removal
    // below must see the file in its final state. Muxers flagged NOFILE look after their own I/O.
    if (!(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
    // A replacement still pending was never finished: the existing file stays.
    of.replacement.reset();
    const std::optional<std::string> path = OutputFilePath(of);
    std::error_code ec;
    // What this conversion wrote into a file that it created, or that was
    // empty, and that holds nothing to keep, goes.
    if (path && of.created_file && (of.holds_nothing || (std::filesystem::file_size(*path, ec) == 0 && !ec)))
        std::filesystem::remove(*path, ec);
    else if (path && of.empty_before && of.holds_nothing)
        std::filesystem::resize_file(*path, 0, ec);
    // Cleared so that a second close of the same record finds nothing to remove or to empty,
    // whatever stands under that name by then.
    of.created_file = of.empty_before = of.holds_nothing = false;
}

void TCustomFFmpegOpt::RemoveOutputStreamsFrom(size_t first) {
    // A filter output points back at its stream. That pointer is cleared before the stream is
    // destroyed, since the graph may outlive it.
    for (size_t i = first; i < output_streams.size(); i++)
        if (OutputFilter* ofilter = output_streams[i]->filter) ofilter->ost = nullptr;
    if (output_streams.size() > first) output_streams.resize(first);
}

void TCustomFFmpegOpt::FreeOutputStreams() {
    RemoveOutputStreamsFrom(0);
}

// Two steps that can also be called apart: the first parses the options and registers the files
// they make the conversion read, the second creates the output. The second needs the same o,
// already filled by the first.
int TCustomFFmpegOpt::open_output_file(OptionsContext& o, const std::string& options, bool join,
                                       const std::string& fileName, const std::string& presets) {
    const int ret = prepare_output_file(o, options, fileName, presets);
    return ret < 0 ? ret : open_prepared_output_file(o, join, fileName);
}

int TCustomFFmpegOpt::prepare_output_file(OptionsContext& o, const std::string& options,
                                          const std::string& fileName, const std::string& presets) {
    const int ret =
        ParseOptions(o, options, OPT_OUTPUT, UnicodeToFFmpegFileName(fileName), "output file", presets);
    if (ret < 0) return ret;
    ReadStartFiles(o);
    // The streams do not exist yet, so the names of the pass-2 logs are predicted from the
    // options. open_prepared_output_file registers the files read by options once more when the
    // real streams are known.
    for (const std::string& log : PassTwoLogsOf(o, OutputFileURL(fileName, o.format)))
        AddLocalInputs(log);
    return ret;
}

// Gives the index of the new output file or -1. The order matters: graphs are configured before
// their outputs become streams, all streams exist before options and file names are checked, and
// those checks come before the file is opened, which may truncate it. Helpers may raise at any
// step, which the rollback has to cover as well as the early returns.
int TCustomFFmpegOpt::open_prepared_output_file(OptionsContext& o, bool join, const std::string& fileName) {
    DumpAttachments();
    const std::string filename = OutputFileURL(fileName, o.format);
    // Join mode ties all outputs to one file. So nothing can be opened once it is on, and it
    // cannot begin when an output is there already. With a single input "join" has no effect and
    // the output is an ordinary one.
    if (JoinMode || (join && input_files.size() > 1 && !output_files.empty()))
        return Fail("Cannot join more than one output file.", -1);
    const bool joining = join && input_files.size() > 1;

    // Graphs are shared by the outputs, so one that an earlier output had configured is skipped.
    for (auto& fg : filtergraphs)
        if (!fg->graph_desc.empty() && !fg->graph && configure_filtergraph(*fg) < 0)
            return Fail("Error configuring filters.", -1);

    if (o.stop_time != INT64_MAX && o.recording_time != INT64_MAX) {
        o.stop_time = INT64_MAX;
        FFLogger().LogText(this, TLogLevel::llWarning, "-t and -to cannot be used together; using -t.");
    }
    // From here on only a length counts. "-ss 10 -to 25" gives a recording_time of 15 s, and
    // without "-ss" the start is 0. An end at or before the start raises.
    if (o.stop_time != INT64_MAX && o.recording_time == INT64_MAX) {
        const int64_t start_time = o.start_time == AV_NOPTS_VALUE ? 0 : o.start_time;
        if (o.stop_time <= start_time) RaiseError("-to value smaller than -ss; aborting.");
        o.recording_time = o.stop_time - start_time;
    }

    AVFormatContext* oc = nullptr;
    const int ret = avformat_alloc_output_context2(
        &oc, nullptr, o.format.empty() ? nullptr : o.format.c_str(), filename.c_str());
    if (!oc) return Fail(print_error(filename, ret), -1);
    // A failed open removes its streams and file record, and the file it created.
    TOpenRollback rollback([this, streams = output_streams.size(), files = output_files.size()] {
        DiscardOutputsFrom(files, streams);
    });
    {
        // The record is pushed at once, so the context has an owner before anything can fail, and
        // new_output_stream can take the last record as the file of its streams.
        auto of = std::make_unique<OutputFile>();
        of->own_ctx.reset(oc);
        of->ctx = oc;
        of->url = filename;
        output_files.push_back(std::move(of));
    }
    // The reference stays good while the list grows, because the list holds pointers to the
    // records and not the records themselves.
    OutputFile& of = *output_files.back();
    of.ost_index = static_cast<int>(output_streams.size());
    of.recording_time = o.recording_time;
    of.start_time = o.start_time;
    of.limit_filesize = static_cast<uint64_t>(o.limit_filesize);
    of.shortest = o.shortest;
    av_dict_copy(of.opts.Ref(), o.g->format_opts.get(), 0);
    oc->interrupt_callback = WriteInterrupt;
    if (o.recording_time != INT64_MAX) oc->duration = o.recording_time;

    // Unlabelled outputs of complex graphs become streams before any mapping,
    // and take the place of the input streams of their type.
    for (auto& fg : filtergraphs)
        for (auto& ofilter : fg->outputs) {
            // out_tmp is set only while a graph output has no stream yet;
            // init_output_stream_from_filter clears it. An output taken by an earlier file is
            // therefore passed over here.
            const AVFilterInOut* out = ofilter->out_tmp.get();
            if (!out || out->name) continue;
            const AVMediaType type = avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx);
            // Switching the type off in the options keeps the choice that follows, automatic or
            // mapped, from adding an input stream of the same type.
            if (type == AVMEDIA_TYPE_VIDEO) o.video_disable = 1;
            if (type == AVMEDIA_TYPE_AUDIO) o.audio_disable = 1;
            if (type == AVMEDIA_TYPE_SUBTITLE) o.subtitle_disable = 1;
            init_output_stream_from_filter(o, oc, *ofilter);
        }

    if (o.stream_maps.empty()) {
        // When joining, only the first input is looked at; JoinInput finds the matching streams of
        // the others. With no inputs at all the last index is -1 and the selection returns at
        // once.
        SelectStreamsAutomatically(o, oc, 0, joining ? 0 : static_cast<int>(input_files.size()) - 1,
                                   [&](AVMediaType type, int index) { NewStreamOfType(o, oc, type, index); });
    } else if (ApplyStreamMaps(o, oc, joining) < 0) {
        return -1;
    }
    if (AddAttachments(o, oc) < 0) return -1;

    for (size_t i = of.ost_index; i < output_streams.size(); i++) {
        OutputStream& ost = *output_streams[i];
        // Encoded streams get their "flags" with the other options when the encoder opens. For
        // copied streams and attachments no encoder opens, so the option is applied to their
        // context here.
        if (!ost.stream_copy && ost.st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        const AVDictionaryEntry* e =
            av_dict_get(ost.encoder_opts.get(), "flags", nullptr, AV_DICT_MATCH_CASE);
        if (e && av_opt_set(ost.enc_ctx, "flags", e->value, 0) < 0) return Fail("failed to set flags", -1);
    }
    if (CheckUnusedCodecOptions(o, of.ost_index, static_cast<int>(output_streams.size()), false) < 0)
        return -1;
    // A muxer that opens its own files (image sequences, segments) may write
    // onto an input as much as one that writes through our I/O, and so may
    // every other file this output makes.
    if (OutputReachesAnInput(FilesWrittenByOutputs())) return -1;
    // What the options read now that the streams are known (pass-2 logs), kept
    // whole from here on as the inputs are.
    for (const TOptionRead& read : FilesReadByOptions())
        AddLocalInputs(read.file);
    if (OpenProgress() < 0) return -1;
    // A FIFO is opened when the conversion runs, where a stop ends the wait for its reader.
    if (!(oc->oformat->flags & AVFMT_NOFILE) && !TFifoReaderWait::IsFifo(filename) &&
        OpenOutputIO(of, filename) < 0)
        return -1;

    // Given in seconds, wanted in microseconds: 0.5 becomes 500000. Zero means not given, and the
    // muxer keeps its own default.
    if (o.mux_preload != 0)
        av_dict_set_int(of.opts.Ref(), "preload", std::lrint(o.mux_preload * AV_TIME_BASE), 0);
    oc->max_delay = static_cast<int>(o.mux_max_delay * AV_TIME_BASE);
    if (ApplyMetadata(o, of) < 0) return -1;

    // The output stands on its own now. Joining comes after this because a failed join does its
    // own cleaning up, down to the first output.
    rollback.Commit();
    const int result = static_cast<int>(output_files.size()) - 1;
    if (!joining) return result;
    if (JoinInputs(o) < 0) return -1;
    // Set last, since it marks that all inputs are bound; JoinInputs leaves it false when it
    // fails.
    JoinMode = true;
    return result;
}

// Hands at most one stream of each type to use, as an index into input_streams. The callback
// decides what that means: an ordinary output makes a stream for it, a joined input binds it to a
// stream that exists. The files' streams lie side by side in input_streams, so the range of files
// is one range of indexes.
void TCustomFFmpegOpt::SelectStreamsAutomatically(OptionsContext& o, AVFormatContext* oc, int firstFile,
                                                  int lastFile,
                                                  const std::function<void(AVMediaType, int)>& use) {
    if (lastFile < firstFile) return;
    const int first = input_files[firstFile]->ist_index;
    const int last = input_files[lastFile]->ist_index + input_files[lastFile]->nb_streams;
    const char* url = oc->url;

    if (!o.video_disable &&
        av_guess_codec(oc->oformat, nullptr, url, nullptr, AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
        const int qcr = avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
        int64_t area = 0;
        int idx = -1;
        for (int i = first; i < last; i++) {
            const InputStream& ist = *input_streams[i];
            if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            // The largest picture wins, and the first among equals, as the comparison is strict.
            // The product is taken in 64 bits so that large sizes cannot overflow. A stream of
            // unknown size has area 0 and is not chosen.
            int64_t new_area = int64_t{ist.st->codecpar->width} * ist.st->codecpar->height;
            if (ist.st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
                if (qcr == static_cast<int>(MKTAG('A', 'P', 'I', 'C'))) continue;
                // An attached picture counts as a single pixel, so a cover of 3000x3000 loses to a
                // real video of 640x360 (230400) and is taken only when there is nothing better.
                new_area = 1;
            }
            if (new_area > area) {
                area = new_area;
                idx = i;
            }
        }
        if (idx >= 0) use(AVMEDIA_TYPE_VIDEO, idx);
    }

    if (!o.audio_disable &&
        av_guess_codec(oc->oformat, nullptr, url, nullptr, AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
        // The stream with the most channels wins, the first among equals: of 2, 6 and 6 channels
        // the second stream is taken. One without a known channel count is passed over.
        int channels = 0;
        int idx = -1;
        for (int i = first; i < last; i++) {
            const InputStream& ist = *input_streams[i];
            if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (ist.dec_ctx->ch_layout.nb_channels > channels) {
                channels = ist.dec_ctx->ch_layout.nb_channels;
                idx = i;
            }
        }
        if (idx >= 0) use(AVMEDIA_TYPE_AUDIO, idx);
    }

    std::string subtitle_codec_name;
    FindOptionValue(o, "s", subtitle_codec_name);
    const AVCodec* subtitle_encoder = avcodec_find_encoder(oc->oformat->subtitle_codec);
    if (!o.subtitle_disable && (subtitle_encoder || !subtitle_codec_name.empty())) {
        const AVCodecDescriptor* output_descriptor =
            subtitle_encoder ? avcodec_descriptor_get(subtitle_encoder->id) : nullptr;
        // Text and bitmap subtitles cannot be converted into each other, so only these two
        // properties are compared. An SRT input fits a muxer whose default encoder writes text, a
        // PGS input does not.
        const int kinds = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
        const int output_props = output_descriptor ? output_descriptor->props & kinds : 0;
        for (int i = first; i < last; i++) {
            const InputStream& ist = *input_streams[i];
            if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
            const AVCodecDescriptor* input_descriptor = avcodec_descriptor_get(ist.st->codecpar->codec_id);
            const int input_props = input_descriptor ? input_descriptor->props & kinds : 0;
            // The first subtitle stream that fits is taken. A codec named by the user settles it
            // without a comparison; otherwise the kinds must overlap, or one of two known codecs
            // must state no kind at all.
            if (!subtitle_codec_name.empty() || (input_props & output_props) ||
                (input_descriptor && output_descriptor && (!input_props || !output_props))) {
                use(AVMEDIA_TYPE_SUBTITLE, i);
                break;
            }
        }
    }

    const AVCodecID data_codec = av_guess_codec(oc->oformat, nullptr, url, nullptr, AVMEDIA_TYPE_DATA);
    if (!o.data_disable && data_codec != AV_CODEC_ID_NONE) {
        // Data streams can only be copied (see new_data_stream), so the input must already have
        // the very codec that the muxer writes.
        for (int i = first; i < last; i++) {
            const InputStream& ist = *input_streams[i];
            if (ist.st->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
                ist.st->codecpar->codec_id == data_codec) {
                use(AVMEDIA_TYPE_DATA, i);
                break;
            }
        }
    }
}

namespace {

bool TypeDisabled(const OptionsContext& o, AVMediaType type) {
    // Types without a switch of their own, such as attachments, count as enabled.
    return (o.video_disable && type == AVMEDIA_TYPE_VIDEO) ||
           (o.audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
           (o.subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) ||
           (o.data_disable && type == AVMEDIA_TYPE_DATA);
}

} // namespace

// Streams are created in the order of the maps, which so becomes their order in the output. The
// file and stream indexes of a map are used without a test here, so they must have been checked
// when the map was parsed. A map of a disabled type is skipped without an error.
int TCustomFFmpegOpt::ApplyStreamMaps(OptionsContext& o, AVFormatContext* oc, bool joining) {
    for (const StreamMap& map : o.stream_maps) {
        if (map.disabled) continue;
        if (!map.linklabel.empty()) {
            OutputFilter* found = nullptr;
            for (auto& fg : filtergraphs)
                for (auto& ofilter : fg->outputs)
                    if (!found && ofilter->out_tmp && ofilter->out_tmp->name &&
                        map.linklabel == ofilter->out_tmp->name)
                        found = ofilter.get();
            if (!found)
                return Fail(
                    StrFmt("Output with label \"%s\" does not exist in any defined filter graph, or was "
                           "already used elsewhere.",
                           map.linklabel.c_str()),
                    -1);
            init_output_stream_from_filter(o, oc, *found);
            continue;
        }
        // Joining, the later inputs follow the maps of the first (JoinInput).
        if (joining && map.file_index != 0) continue;
        const int src_idx = input_files[map.file_index]->ist_index + map.stream_index;
        InputStream& ist = *input_streams[src_idx];
        const AVMediaType type = ist.st->codecpar->codec_type;
        if (TypeDisabled(o, type)) continue;
        OutputStream* ost = NewStreamOfType(o, oc, type, src_idx);
        if (!ost)
            return Fail(
                StrFmt("Cannot map stream #%d:%d - unsupported type.", map.file_index, map.stream_index), -1);
        // Replaces the source stream that new_output_stream put here as the one to synchronise
        // with; a map may name another.
        ost->sync_ist =
            input_streams[input_files[map.sync_file_index]->ist_index + map.sync_stream_index].get();
    }
    return 0;
}

// Null stands only for a type that no output stream can be made for; failures while creating one
// raise. The automatic choice can ignore the result, as it asks for types handled here.
OutputStream* TCustomFFmpegOpt::NewStreamOfType(OptionsContext& o, AVFormatContext* oc, AVMediaType type,
                                                int source_index) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return new_video_stream(o, oc, source_index);
    case AVMEDIA_TYPE_AUDIO:
        return new_audio_stream(o, oc, source_index);
    case AVMEDIA_TYPE_SUBTITLE:
        return new_subtitle_stream(o, oc, source_index);
    case AVMEDIA_TYPE_DATA:
        return new_data_stream(o, oc, source_index);
    case AVMEDIA_TYPE_ATTACHMENT:
        return new_attachment_stream(o, oc, source_index);
    default:
        return nullptr;
    }
}

int TCustomFFmpegOpt::AddAttachments(OptionsContext& o, AVFormatContext* oc) {
    for (const std::string& name : o.attachments) {
        TReadFile file;
        try {
            file = OpenReadFile(name.c_str());
        } catch (const FFmpegException&) {
            return Fail(StrFmt("Could not open attachment file %s.", name.c_str()), -1);
        }
        AVIOContext* pb = file.pb;
        const int64_t len = avio_size(pb);
        if (len <= 0) return Fail(StrFmt("Could not get size of the attachment %s.", name.c_str()), -1);
        // The length is later passed as an int and the buffer is longer than the file by the
        // padding, so both together must stay within INT_MAX.
        if (len > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
            return Fail(StrFmt("Attachment %s too large to fit into memory.", name.c_str()), -1);
        // The zeroed padding behind the data is what the library demands of extradata, since its
        // readers may look past the end.
        AVMemPtr attachment(
            static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE)));
        if (!attachment) return Fail(StrFmt("Attachment %s too large to fit into memory.", name.c_str()), -1);
        ReadStartTime = Now();
        if (avio_read(pb, attachment.get(), static_cast<int>(len)) != len)
            return Fail(StrFmt("Could not get size of the attachment %s.", name.c_str()), -1);

        // Source -1, as the data come from a file and from no input stream. If this raises, the
        // buffer still belongs to attachment and is freed; only the release below gives it to the
        // stream's parameters.
        OutputStream* ost = new_attachment_stream(o, oc, -1);
        ost->stream_copy = 0;
        ost->attachment_filename = name;
        ost->finished = ENCODER_FINISHED | MUXER_FINISHED;
        ost->st->codecpar->extradata = attachment.release();
        ost->st->codecpar->extradata_size = static_cast<int>(len);
        // Players see only the last component: "fonts/a.ttf" is stored as "a.ttf". A backslash
        // counts as a separator only when the name has no slash. A "-metadata" option can still
        // replace the tag, as ApplyMetadata runs later and overwrites.
        size_t slash = name.find_last_of('/');
        if (slash == std::string::npos) slash = name.find_last_of('\\');
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        av_dict_set(&ost->st->metadata, "filename", base.c_str(), AV_DICT_DONT_OVERWRITE);
    }
    return 0;
}

std::vector<std::string> TCustomFFmpegOpt::FilesWrittenFor(const OutputFile& of,
                                                           const std::string& filename) const {
    // The tee muxer's outputs are split as the "tee:" protocol's parts are.
    std::vector<std::string> written{std::strcmp(of.ctx->oformat->name, "tee") == 0 ? "tee:" + filename
                                                                                    : filename};
    for (const char* option : {"segment_list", "hls_segment_filename"})
        if (const AVDictionaryEntry* e = av_dict_get(of.opts.get(), option, nullptr, AV_DICT_MATCH_CASE))
            written.emplace_back(e->value);
    // The file's streams start at ost_index and are as many as the muxer has, limited by the end
    // of the list so that the loop cannot read past it.
    const size_t streamsEnd =
        std::min(output_streams.size(), static_cast<size_t>(of.ost_index) + of.ctx->nb_streams);
    for (size_t i = static_cast<size_t>(of.ost_index); i < streamsEnd; i++) {
        const OutputStream& ost = *output_streams[i];
        if (!ost.enc_ctx || !(ost.enc_ctx->flags & AV_CODEC_FLAG_PASS1)) continue;
        // The number in a log's name is the stream's position among all output streams, not within
        // its file. Every place that builds such a name has to use the same count, or the second
        // pass would look for another file.
        const std::string log = PassLogName(PassLogPrefix(ost), static_cast<int>(i));
        written.push_back(log);
        // libx264 writes the log through a temporary file, and its macroblock-tree data beside it.
        if (ost.enc && std::strcmp(ost.enc->name, "libx264") == 0)
            for (const char* suffix : {".temp", ".mbtree", ".mbtree.temp"})
                written.push_back(log + suffix);
    }
    // These belong to the whole conversion and not to one output, so they are listed again for
    // each output; for the comparison with the inputs repeats do no harm.
    for (const std::string* name : {&progress_url, &vstats_filename, &sdp_filename})
        if (!name->empty()) written.push_back(*name);
    return written;
}

std::vector<std::string> TCustomFFmpegOpt::FilesWrittenByOutputs() const {
    std::vector<std::string> written;
    for (const auto& file : output_files) {
        if (!file->own_ctx) continue; // a joined group writes through the first file
        std::vector<std::string> files = FilesWrittenFor(*file, file->url);
        written.insert(written.end(), std::make_move_iterator(files.begin()),
                       std::make_move_iterator(files.end()));
    }
    return written;
}

std::string TCustomFFmpegOpt::PassLogName(const std::string& prefix, int index) {
    // Writers and readers of a log all get its name here, so that they agree even on a name that
    // is cut to 1023 characters.
    return StrFmt("%s-%d.log", prefix.c_str(), index).substr(0, 1023);
}

std::string TCustomFFmpegOpt::PassLogPrefix(const OutputStream& ost) const {
    if (!ost.logfile_prefix.empty()) return ost.logfile_prefix;
    return DefaultPassLogPrefix(OutputFilePath(*output_files[ost.file_index]));
}

std::string TCustomFFmpegOpt::DefaultPassLogPrefix(const std::optional<std::string>& path) {
    constexpr const char* kPassLogPrefix = "ffencoder2pass";
    // Beside the output file, so that the passes of two outputs never meet; an
    // output not yet created will be a regular file once opened.
    std::error_code ec;
    // Without a path the type is "none", which keeps the test below from ever reaching the empty
    // optional.
    const std::filesystem::file_type type =
        path ? std::filesystem::status(*path, ec).type() : std::filesystem::file_type::none;
    // "/tmp/a.mp4" gives "/tmp/a.mp4-ffencoder2pass", and the first stream's log is
    // "/tmp/a.mp4-ffencoder2pass-0.log". For a device, a FIFO or a network output the log goes to
    // the current folder.
    if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found)
        return *path + "-" + kPassLogPrefix;
    return kPassLogPrefix;
}

// Foretells the positions that the video streams will get in output_streams before any is created.
// With two streams there already and maps of a video, an audio and a graph label, the marks are
// yes, no, yes and the result is 2 and 4. A label counts as video because its type is not looked
// up; a position too many only adds a name to the list.
std::vector<size_t> TCustomFFmpegOpt::VideoStreamsAhead(const OptionsContext& o) const {
    std::vector<bool> video; // of each stream the output will make, in order: whether it may be video
    if (!o.stream_maps.empty()) {
        for (const StreamMap& map : o.stream_maps)
            if (!map.disabled)
                video.push_back(
                    !map.linklabel.empty() ||
                    input_files[map.file_index]->ctx->streams[map.stream_index]->codecpar->codec_type ==
                        AVMEDIA_TYPE_VIDEO);
    } else {
        // The unlabelled outputs of the complex graphs come first, then the
        // streams chosen from the inputs, video first.
        for (const auto& fg : filtergraphs)
            for (const auto& ofilter : fg->outputs)
                if (const AVFilterInOut* out = ofilter->out_tmp.get(); out && !out->name)
                    video.push_back(avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx) ==
                                    AVMEDIA_TYPE_VIDEO);
        video.push_back(!o.video_disable);
    }
    std::vector<size_t> indexes;
    for (size_t i = 0; i < video.size(); i++)
        if (video[i]) indexes.push_back(output_streams.size() + i);
    return indexes;
}

std::vector<std::string> TCustomFFmpegOpt::PassTwoLogsOf(const OptionsContext& o,
                                                         const std::string& url) const {
    const auto passIs = [&o](int pass) {
        return std::any_of(o.passes.begin(), o.passes.end(),
                           [pass](const SpecifierOpt& e) { return std::get<int>(e.u) == pass; });
    };
    // A stream that reads and rewrites its log (-pass 3) makes it its own.
    if (!passIs(2) || passIs(3)) return {};
    std::vector<std::string> prefixes;
    // No stream exists that the specifiers could be matched with, so each prefix is paired with
    // each video position. The list may therefore hold names that no stream will read.
    for (const SpecifierOpt& e : o.passlogfiles)
        prefixes.push_back(std::get<std::string>(e.u));
    const bool allNamed = std::any_of(o.passlogfiles.begin(), o.passlogfiles.end(),
                                      [](const SpecifierOpt& e) { return e.specifier.empty(); });
    // The default prefix can be left out only when a "-passlogfile" without a specifier covers all
    // streams. Otherwise some stream may fall back on it.
    if (!allNamed) {
        // The muxer is needed because one that opens its own files has no path, which changes the
        // default prefix. A named format is looked up by name, else the URL's ending decides.
        const AVOutputFormat* format = av_guess_format(o.format.empty() ? nullptr : o.format.c_str(),
                                                       o.format.empty() ? url.c_str() : nullptr, nullptr);
        prefixes.push_back(DefaultPassLogPrefix(OutputFilePath(format, url)));
    }
    std::vector<std::string> logs;
    for (const size_t index : VideoStreamsAhead(o))
        for (const std::string& prefix : prefixes) {
            const std::string log = PassLogName(prefix, static_cast<int>(index));
            logs.push_back(log);
            // libx264 reads its macroblock-tree statistics beside the log.
            logs.push_back(log + ".mbtree");
        }
    return logs;
}

// Relies on open_input_file, which keeps the name of an input that reads no file as it was given:
// for "lavfi" that is the text of the graph itself.
std::vector<std::string> TCustomFFmpegOpt::FilesReadBy(const InputFile& file) {
    // A filter graph input reads what its sources read.
    if (std::strcmp(file.ctx->iformat->name, "lavfi") == 0) return SourceFilterFilesOf(file.filename);
    return {file.filename};
}

std::vector<TCustomFFmpegOpt::TOptionRead> TCustomFFmpegOpt::FilesReadByOptions() const {
    std::vector<TOptionRead> files;
    const auto add = [&files](const std::string& file, const char* reader) {
        // The reader text is a format that takes the file name as its one argument. Empty names
        // are dropped here, so callers can pass options that were not given.
        if (!file.empty()) files.push_back({file, StrFmt(reader, file.c_str())});
    };
    const auto addGraph = [&add](const std::string& graph, const std::string& script) {
        for (const std::string& file : SourceFilterFilesOf(graph))
            add(file, "the movie source (%s) of a filter");
        add(script, "the filter script (%s)");
    };
    for (const auto& fg : filtergraphs)
        addGraph(fg->graph_desc, fg->script);
    for (const auto& file : output_files)
        for (TOptionRead& read : FilesReadByMuxer(file->opts.get()))
            files.push_back(std::move(read));
    for (size_t i = 0; i < output_streams.size(); i++) {
        const OutputStream& ost = *output_streams[i];
        addGraph(ost.avfilter, ost.avfilter_script);
        add(ost.attachment_filename, "the attachment (%s)");
        // A log that the same stream reads and rewrites (-pass 3) is its own to overwrite.
        const int passes = ost.enc_ctx ? ost.enc_ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2) : 0;
        if (passes == AV_CODEC_FLAG_PASS2)
            add(PassLogName(PassLogPrefix(ost), static_cast<int>(i)), "the pass-2 log (%s)");
    }
    return files;
}

std::vector<TCustomFFmpegOpt::TOptionRead>
TCustomFFmpegOpt::FilesReadByMuxer(const AVDictionary* formatOptions) {
    const std::string info = OptionValue(formatOptions, "hls_key_info_file");
    if (info.empty()) return {};
    std::vector<TOptionRead> files{{info, StrFmt("the key info file (%s) of the hls muxer", info.c_str())}};
    // Its second line names the key file; only a regular file is looked into
    // (a FIFO would give its lines to us instead of the muxer).
    const std::string text = ReadRegularFile(info, 64 * 1024);
    const size_t first = text.find('\n');
    if (first == std::string::npos) return files;
    // The second line runs from after the first break to the next one. In "uri\nkey.bin\niv" the
    // breaks are at 3 and 11, so 11 - 3 - 1 = 7 characters from 4 on give "key.bin". With no
    // second break the count becomes huge and substr stops at the end of the text.
    const std::string key =
        Trim(std::string_view(text).substr(first + 1, text.find('\n', first + 1) - first - 1));
    if (!key.empty()) files.push_back({key, StrFmt("the key file (%s) of the hls muxer", key.c_str())});
    return files;
}

// Registers what the options will make the conversion read before an output is created. It sees
// only options, not streams, so filters and scripts are taken whatever stream their specifiers
// mean; FilesReadByOptions gives the exact list later.
void TCustomFFmpegOpt::ReadStartFiles(const OptionsContext& o) {
    std::vector<std::string> graphs;
    // Graphs already configured were handled with an earlier output.
    for (const auto& fg : filtergraphs)
        if (!fg->graph && !fg->graph_desc.empty()) graphs.push_back(fg->graph_desc);
    for (const SpecifierOpt& element : o.filters)
        graphs.push_back(std::get<std::string>(element.u));
    for (const SpecifierOpt& element : o.filter_scripts) {
        const std::string& script = std::get<std::string>(element.u);
        AddLocalInputs(script);
        // The script counts twice: as a file that is read, and through its text, whose source
        // filters may name further files.
        graphs.push_back(ReadRegularFile(script, kMaxReadFileBytes));
    }
    for (const std::string& graph : graphs) {
        StartFiltersOnTrial(graph);
        // A source's playlist is opened at the start, its later members only as they are played.
        for (const std::string& source : SourceFilterFilesOf(graph))
            AddLocalInputs(source);
    }
    for (const std::string& attachment : o.attachments)
        AddLocalInputs(attachment);
    // The output has no record yet, so the muxer options are taken from the parsed group; later
    // they are found in the record's own copy.
    for (const TOptionRead& read : FilesReadByMuxer(o.g->format_opts.get()))
        AddLocalInputs(read.file);
}

std::string TCustomFFmpegOpt::OutputFileURL(const std::string& fileName, const std::string& format) {
    // The value of a tee output is a list, so marking it as one file would break it; each name in
    // it is converted instead. Both steps of opening an output take the URL from here, so the
    // names predicted in the first match those of the second.
    return format == "tee" ? TeeListURL(fileName) : UnicodeToFFmpegFileName(fileName);
}

std::vector<std::string> TCustomFFmpegOpt::RewrittenPassLogs() const {
    std::vector<std::string> logs;
    for (size_t i = 0; i < output_streams.size(); i++) {
        const OutputStream& ost = *output_streams[i];
        constexpr int bothPasses = AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2;
        // Both bits must be set. A stream with only the first pass merely writes its log, one with
        // only the second merely reads it.
        if (!ost.enc_ctx || (ost.enc_ctx->flags & bothPasses) != bothPasses) continue;
        const std::string log = PassLogName(PassLogPrefix(ost), static_cast<int>(i));
        logs.push_back(log);
        logs.push_back(log + ".mbtree");
    }
    return logs;
}

namespace {

// Options in the "key=value:key=value" form that the fifo muxer's
// format_opts and the tee muxer's bracketed options take.
TAVDict ParseOptionList(const std::string& text) {
    TAVDict options;
    // The result is not looked at: pairs read before a syntax error stay in the dictionary, the
    // rest is missing.
    av_dict_parse_string(options.Ref(), text.c_str(), "=", ":", 0);
    return options;
}

// The muxer that writes url: the one named, else the one its name suggests.
std::string MuxerFor(const std::string& named, const std::string& url) {
    if (!named.empty()) return named;
    const AVOutputFormat* format = av_guess_format(nullptr, url.c_str(), nullptr);
    return format ? format->name : "";
}

// Whether HLS flags as the option takes them ("append_list",
// "+delete_segments+append_list") leave append_list set.
bool AppendsToPlaylist(std::string_view flags) {
    constexpr std::string_view flag = "append_list";
    // The last mention decides, as flags are applied from left to right:
    // "+append_list-append_list" has a minus before the last one and gives false. At the start of
    // the text there is no sign, which means set.
    const size_t at = flags.rfind(flag);
    return at != std::string_view::npos && (at == 0 || flags[at - 1] != '-');
}

// The playlists that the hls muxer writes for url: one per variant stream of
// its var_stream_map (blank-separated, each with an optional "name:"), every
// "%v" in url standing for the variant's name, else for its index.
std::vector<std::string> HlsPlaylistsOf(const std::string& url, const AVDictionary* options) {
    // With url "%v/out.m3u8" and the map "v:0,a:0,name:hd v:1,a:1" the first variant is called
    // "hd" and the second keeps its index, which gives "hd/out.m3u8" and "1/out.m3u8".
    std::vector<std::string> names;
    const std::string map = OptionValue(options, "var_stream_map");
    for (size_t at = map.find_first_not_of(" \t"); at != std::string::npos;
         at = map.find_first_not_of(" \t", at)) {
        const std::string_view variant = std::string_view(map).substr(at, map.find_first_of(" \t", at) - at);
        std::string name = std::to_string(names.size());
        for (std::string_view rest = variant; !rest.empty();) {
            const std::string_view key = rest.substr(0, rest.find(','));
            if (key.starts_with("name:")) name = key.substr(5);
            // Drops the key and the comma behind it. The last key has no comma, so the count is
            // limited to what is left.
            rest.remove_prefix(std::min(rest.size(), key.size() + 1));
        }
        names.push_back(std::move(name));
        at += variant.size();
    }
    // Without a map there is one playlist, and a "%v" in its name stands for index 0.
    if (names.empty()) names.push_back("0");
    std::vector<std::string> playlists;
    for (const std::string& name : names) {
        std::string playlist = url;
        // The search goes on behind the inserted name, so a name that itself contains "%v" does
        // not keep the loop running.
        for (size_t at = playlist.find("%v"); at != std::string::npos;
             at = playlist.find("%v", at + name.size()))
            playlist.replace(at, 2, name);
        playlists.push_back(std::move(playlist));
    }
    return playlists;
}

// The playlists that an output of the muxer with these options appends to
// (hls with append_list), directly or as an output of the tee or fifo muxer.
std::vector<std::string> AppendedPlaylists(const std::string& muxer, const std::string& url,
                                           const AVDictionary* options) {
    if (muxer == "hls")
        return AppendsToPlaylist(OptionValue(options, "hls_flags")) ? HlsPlaylistsOf(url, options)
                                                                    : std::vector<std::string>{};
    // The fifo muxer passes its URL on to another muxer, so the question is asked again for that
    // one with the options meant for it. The dictionary is a temporary that lives until the whole
    // expression is done, and so through the call.
    if (muxer == "fifo")
        return AppendedPlaylists(MuxerFor(OptionValue(options, "fifo_format"), url), url,
                                 ParseOptionList(OptionValue(options, "format_opts")).get());
    std::vector<std::string> playlists;
    if (muxer != "tee") return playlists;
    for (const std::string& output : TeeOutputsOf(url)) {
        const std::optional<size_t> start = TeeNameStart(output);
        if (!start) continue;
        const std::string name = output.substr(*start);
        // The text between the brackets: for "[f=hls]a.m3u8" the name starts at 7, and 7 - 2 = 5
        // characters from 1 on give "f=hls". Without brackets the start is 0 and there are no
        // options, so the name's ending picks the muxer.
        const TAVDict slave = ParseOptionList(*start ? output.substr(1, *start - 2) : "");
        for (std::string& playlist :
             AppendedPlaylists(MuxerFor(OptionValue(slave.get(), "f"), name), name, slave.get()))
            playlists.push_back(std::move(playlist));
    }
    return playlists;
}

} // namespace

std::vector<std::string> TCustomFFmpegOpt::FilesRewrittenByOutputs() const {
    std::vector<std::string> files = RewrittenPassLogs();
    for (const auto& file : output_files) {
        // A joined record shares the muxer and the URL of the first and would only repeat its
        // playlists.
        if (!file->own_ctx) continue;
        for (std::string& playlist : AppendedPlaylists(file->ctx->oformat->name, file->url, file->opts.get()))
            files.push_back(std::move(playlist));
    }
    return files;
}

// Opening an output truncates it: an output that is one of the inputs (by
// name, through a link, under the protocols that wrap either name or as a
// file of an image pattern) would destroy that input before it is read.
bool TCustomFFmpegOpt::OutputReachesAnInput(const std::vector<std::string>& written) {
    // True means refused, with the message already set, so callers just return an error. It serves
    // whole outputs as well as the single name of an attachment dump. The files that inputs read
    // are compared first, then those that options read, so the message names the input where both
    // match.
    auto reaches = [this, &written](const std::string& read, const std::string& input) {
        for (const std::string& name : written)
            if (SameLocalFile(name, read)) {
                Fail(StrFmt("Output file \"%s\" is the same file as %s; the input is never overwritten.",
                            name.c_str(), input.c_str()),
                     -1);
                return true;
            }
        return false;
    };
    for (size_t i = 0; i < input_files.size(); i++)
        for (const std::string& read : FilesReadBy(*input_files[i]))
            if (reaches(read,
                        StrFmt("input file #%d (%s)", static_cast<int>(i), input_files[i]->filename.c_str())))
                return true;
    for (const TOptionRead& read : FilesReadByOptions())
        if (reaches(read.file, read.reader)) return true;
    return false;
}

// Muxers that open their own files (AVFMT_NOFILE: image sequences, segments,
// playlists, tee) derive those names from the output's and never come here:
// they write in place, and so do FIFOs, devices and other protocols. So does
// an empty file, which holds nothing to lose (a caller's own hidden file,
// made to keep its name, is one), a file that "-truncate 0" asks to write
// over, and a file that a replacement cannot stand in for (TReplacementFile):
// these are opened as the ffmpeg tool opens them, and refused when it would.
int TCustomFFmpegOpt::StartReplacement(OutputFile& of) {
    // A result of 0 also covers the cases that write in place; of.replacement tells which it is.
    // Only a failed allocation gives -1.
    if (AsksForWritingInPlace(of.opts.get())) return 0;
    const std::optional<std::string> path = OutputFilePath(of);
    std::error_code ec;
    // The error code is tested last because file_size, the last call to set it, reports a failure
    // there. A file that cannot be examined is written in place.
    if (!path || !std::filesystem::is_regular_file(*path, ec) || std::filesystem::file_size(*path, ec) == 0 ||
        ec)
        return 0;
    std::optional<TReplacementFile> replacement = TReplacementFile::Beside(*path);
    if (!replacement) return 0;
    of.replacement.emplace(std::move(*replacement));
    // Hidden files that this program left behind when it was killed.
    RemoveStaleHiddenFiles(std::filesystem::path(of.replacement->Path()).parent_path().string());
    // The muxer writes the hidden file under its own URL: mp4's "faststart" reads it back through that.
    av_freep(&of.ctx->url);
    // Only the muxer's URL changes. of.url keeps the user's name, which OutputFilePath and the
    // messages go by.
    of.ctx->url = av_strdup(("file:" + of.replacement->Path()).c_str());
    if (!of.ctx->url) return Fail("av_strdup() failed", -1);
    return 0;
}

int TCustomFFmpegOpt::OpenOutputIO(OutputFile& of, const std::string& filename) {
    // What stands under the name is examined before the open, since the open creates or truncates
    // the file and the difference would be gone. An error while looking leaves both marks false,
    // so the file is not taken for ours.
    const std::optional<std::string> path = OutputFilePath(of);
    std::error_code ec;
    const bool created = path && !std::filesystem::exists(*path, ec) && !ec;
    const bool empty = path && !created && std::filesystem::is_regular_file(*path, ec) &&
                       std::filesystem::file_size(*path, ec) == 0 && !ec;
    if (StartReplacement(of) < 0) return -1;
    const std::string opened = of.replacement ? std::string(of.ctx->url) : filename;
    WriteStartTime = Now();
    int ret =
        avio_open2(&of.ctx->pb, opened.c_str(), AVIO_FLAG_WRITE, &of.ctx->interrupt_callback, of.opts.Ref());
    if (ret < 0) return Fail(print_error(filename, ret), -1);
    // Noted only after the open has worked: CloseOutputFile removes or empties files on the
    // strength of these marks. With a replacement both are false, as that needs a file with
    // content.
    of.created_file = created;
    of.empty_before = empty;
    return 0;
}

// Goes from the particular to the general and back: explicit maps first, then chapters, then the
// automatic copies, which do not overwrite what the maps set, and last the "-metadata" values,
// which replace anything.
int TCustomFFmpegOpt::ApplyMetadata(OptionsContext& o, OutputFile& of) {
    AVFormatContext* oc = of.ctx;
    for (const SpecifierOpt& element : o.metadata_map) {
        const std::string& value = std::get<std::string>(element.u);
        char* p = nullptr;
        // The value is an input index with an optional specifier: "0:s:1" gives 0 and leaves
        // ":s:1", whose colon is skipped below. A negative index passes a null context, which
        // makes copy_metadata only switch the automatic copy off.
        const long in_file_index = std::strtol(value.c_str(), &p, 0);
        if (in_file_index >= static_cast<long>(input_files.size()))
            return Fail(StrFmt("Invalid input file index %d while processing metadata maps",
                               static_cast<int>(in_file_index)),
                        -1);
        copy_metadata(element.specifier, *p ? p + 1 : p, oc,
                      in_file_index >= 0 ? input_files[in_file_index]->ctx.get() : nullptr, o);
    }

    if (o.chapters_input_file >= static_cast<int>(input_files.size())) {
        // INT_MAX stands for "not given": the first input that has chapters is then taken, or
        // none, which is -1. Any other index beyond the inputs is an error.
        if (o.chapters_input_file != INT_MAX)
            return Fail(StrFmt("Invalid input file index %d in chapter mapping.", o.chapters_input_file), -1);
        o.chapters_input_file = -1;
        for (size_t i = 0; i < input_files.size(); i++)
            if (input_files[i]->ctx->nb_chapters) {
                o.chapters_input_file = static_cast<int>(i);
                break;
            }
    }
    if (o.chapters_input_file >= 0 &&
        copy_chapters(*input_files[o.chapters_input_file], of, !o.metadata_chapters_manual) < 0)
        return Fail("Could not copy the chapters.", -1);

    if (!o.metadata_global_manual && !input_files.empty()) {
        av_dict_copy(&oc->metadata, input_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
        // The input's length no longer holds for a shortened output, and its creation time not for
        // a new file, so these tags are removed again after the copy.
        if (o.recording_time != INT64_MAX) av_dict_set(&oc->metadata, "duration", nullptr, 0);
        av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
    }
    if (!o.metadata_streams_manual)
        for (size_t i = of.ost_index; i < output_streams.size(); i++) {
            OutputStream& ost = *output_streams[i];
            // A stream fed by a graph or an attached file has no input stream to take tags from.
            if (ost.source_index < 0) continue;
            av_dict_copy(&ost.st->metadata, input_streams[ost.source_index]->st->metadata,
                         AV_DICT_DONT_OVERWRITE);
            // The tag names the encoder of the input, which is true of a copied stream only.
            if (!ost.stream_copy) av_dict_set(&ost.st->metadata, "encoder", nullptr, 0);
        }

    for (const SpecifierOpt& element : o.metadata) {
        const std::string& text = std::get<std::string>(element.u);
        // Only the first "=" separates, so "comment=a=b" sets "a=b". An empty value becomes null,
        // which deletes the key: "title=" removes the title copied from the input.
        const size_t eq = text.find('=');
        if (eq == std::string::npos)
            return Fail(StrFmt("No \"=\" character in metadata string %s.", text.c_str()), -1);
        const std::string key = text.substr(0, eq);
        const std::string val = text.substr(eq + 1);
        const char* value = val.empty() ? nullptr : val.c_str();
        char type = 'g';
        int index = 0;
        const char* stream_spec = "";
        parse_meta_type(element.specifier.c_str(), type, index, stream_spec);
        if (type == 's') {
            for (unsigned j = 0; j < oc->nb_streams; j++) {
                const int ret = check_stream_specifier(oc, oc->streams[j], stream_spec);
                if (ret > 0)
                    av_dict_set(&oc->streams[j]->metadata, key.c_str(), value, 0);
                else if (ret < 0)
                    return Fail(print_error("check_stream_specifier", ret), -1);
            }
        } else if (type == 'g') {
            av_dict_set(&oc->metadata, key.c_str(), value, 0);
        } else if (type == 'c') {
            if (index < 0 || index >= static_cast<int>(oc->nb_chapters))
                return Fail(StrFmt("Invalid chapter index %d in metadata specifier.", index), -1);
            av_dict_set(&oc->chapters[index]->metadata, key.c_str(), value, 0);
        } else {
            // Reached for 'p': parse_meta_type accepts programs because metadata maps can read
            // them, but they cannot be tagged one by one here.
            return Fail(StrFmt("Invalid metadata specifier %s.", element.specifier.c_str()), -1);
        }
    }
    return 0;
}

// "s:a:0" gives type 's' with "a:0" as the specifier, "c:2" gives type 'c' with index 2, and an
// empty text means global. What the text does not state is left as it was, so callers set defaults
// first. stream_spec points into arg and is good only as long as that text.
void TCustomFFmpegOpt::parse_meta_type(const char* arg, char& type, int& index, const char*& stream_spec) {
    if (!*arg) {
        type = 'g';
        return;
    }
    type = *arg;
    switch (*arg) {
    case 'g':
        break;
    case 's':
        if (arg[1] && arg[1] != ':') RaiseErrorFmt("Invalid metadata specifier %s.", arg);
        stream_spec = arg[1] == ':' ? arg + 2 : "";
        break;
    case 'c':
    case 'p':
        if (arg[1] == ':') index = static_cast<int>(std::strtol(arg + 2, nullptr, 0));
        break;
    default:
        RaiseErrorFmt("Invalid metadata type %c.", *arg);
    }
}

void TCustomFFmpegOpt::copy_metadata(const std::string& outspec, const std::string& inspec,
                                     AVFormatContext* oc, AVFormatContext* ic, OptionsContext& o) {
    char type_in = 'g', type_out = 'g';
    int idx_in = 0, idx_out = 0;
    const char* istream_spec = "";
    const char* ostream_spec = "";
    parse_meta_type(inspec.c_str(), type_in, idx_in, istream_spec);
    parse_meta_type(outspec.c_str(), type_out, idx_out, ostream_spec);
    if (!ic) {
        // A negative input index only switches the automatic copy off.
        if (type_out == 'g' || outspec.empty()) o.metadata_global_manual = 1;
        if (type_out == 's' || outspec.empty()) o.metadata_streams_manual = 1;
        if (type_out == 'c' || outspec.empty()) o.metadata_chapters_manual = 1;
        return;
    }
    // Each kind touched on either side is marked, which keeps ApplyMetadata from copying that kind
    // on its own afterwards.
    if (type_in == 'g' || type_out == 'g') o.metadata_global_manual = 1;
    if (type_in == 's' || type_out == 's') o.metadata_streams_manual = 1;
    if (type_in == 'c' || type_out == 'c') o.metadata_chapters_manual = 1;

    auto dictOf = [this](char type, int index, AVFormatContext* context) -> AVDictionary** {
        switch (type) {
        case 'c':
            if (index < 0 || index >= static_cast<int>(context->nb_chapters))
                RaiseErrorFmt("Invalid %s index %d while processing metadata maps.", "chapter", index);
            return &context->chapters[index]->metadata;
        case 'p':
            if (index < 0 || index >= static_cast<int>(context->nb_programs))
                RaiseErrorFmt("Invalid %s index %d while processing metadata maps.", "program", index);
            return &context->programs[index]->metadata;
        case 's':
            // Streams are found by specifier and not by index, so null says "still to be looked
            // up"; the two loops below do that.
            return nullptr;
        default:
            return &context->metadata;
        }
    };
    AVDictionary** meta_in = dictOf(type_in, idx_in, ic);
    AVDictionary** meta_out = dictOf(type_out, idx_out, oc);
    if (type_in == 's') {
        // The input side ends at the first stream that matches, while the output side below writes
        // to all that match.
        for (unsigned i = 0; i < ic->nb_streams && !meta_in; i++) {
            const int ret = check_stream_specifier(ic, ic->streams[i], istream_spec);
            if (ret > 0) meta_in = &ic->streams[i]->metadata;
            if (ret < 0) RaiseError(print_error("check_stream_specifier", ret));
        }
        if (!meta_in) RaiseErrorFmt("Stream specifier %s does not match  any streams.", istream_spec);
    }
    if (type_out != 's') {
        // Entries already there stay, so of two maps that supply the same key the earlier one
        // wins.
        av_dict_copy(meta_out, *meta_in, AV_DICT_DONT_OVERWRITE);
        return;
    }
    for (unsigned i = 0; i < oc->nb_streams; i++) {
        const int ret = check_stream_specifier(oc, oc->streams[i], ostream_spec);
        if (ret > 0) av_dict_copy(&oc->streams[i]->metadata, *meta_in, AV_DICT_DONT_OVERWRITE);
        if (ret < 0) RaiseError(print_error("check_stream_specifier", ret));
    }
}

int TCustomFFmpegOpt::copy_chapters(const InputFile& ifile, OutputFile& ofile, bool copy_metadata) {
    AVFormatContext* is = ifile.ctx.get();
    AVFormatContext* os = ofile.ctx;
    auto* chapters = static_cast<AVChapter**>(
        av_realloc_array(os->chapters, is->nb_chapters + os->nb_chapters, sizeof(*os->chapters)));
    if (!chapters) return AVERROR(ENOMEM);
    // Stored at once: the old array may have moved and must not be used again. The count grows
    // only as finished chapters are added, so a return in between leaves a consistent list.
    os->chapters = chapters;
    const int64_t start_time = ofile.start_time == AV_NOPTS_VALUE ? 0 : ofile.start_time;
    for (unsigned i = 0; i < is->nb_chapters; i++) {
        const AVChapter* in_ch = is->chapters[i];
        // Moves chapters onto the output's time line. An input opened with "-ss 10" has a
        // ts_offset of -10 s, so ts_off is 10000 in milliseconds. A chapter from 5000 to 15000
        // then starts at 0, as negative starts are cut, and ends at 5000.
        const int64_t ts_off = av_rescale_q(start_time - ifile.ts_offset, AV_TIME_BASE_Q, in_ch->time_base);
        const int64_t rt = ofile.recording_time == INT64_MAX
                               ? INT64_MAX
                               : av_rescale_q(ofile.recording_time, AV_TIME_BASE_Q, in_ch->time_base);
        if (in_ch->end < ts_off) continue;
        // With a length of 20 s in that example, a chapter that starts after 30000 ends the loop;
        // this relies on chapters being in order of time.
        if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;
        auto* out_ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!out_ch) return AVERROR(ENOMEM);
        out_ch->id = in_ch->id;
        out_ch->time_base = in_ch->time_base;
        out_ch->start = std::max<int64_t>(0, in_ch->start - ts_off);
        out_ch->end = std::min(rt, in_ch->end - ts_off);
        if (copy_metadata) av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);
        os->chapters[os->nb_chapters++] = out_ch;
    }
    return 0;
}

// ---- output streams ----

void TCustomFFmpegOpt::choose_encoder(OptionsContext& o, AVFormatContext* s, OutputStream& ost) {
    std::string codec_name;
    match_per_stream_opt(o.codec_names, s, ost.st, codec_name);
    const AVMediaType type = ost.st->codecpar->codec_type;
    // Three cases: no name takes the muxer's default codec, "copy" leaves the encoder null and
    // marks the stream, and any other name must be an encoder of this media type. In the first
    // case the encoder can be null too, when none is built in for that codec.
    if (codec_name.empty()) {
        ost.st->codecpar->codec_id = av_guess_codec(s->oformat, nullptr, s->url, nullptr, type);
        ost.enc = avcodec_find_encoder(ost.st->codecpar->codec_id);
    } else if (codec_name == "copy") {
        ost.stream_copy = 1;
    } else {
        ost.enc = find_codec_or_die(codec_name, type, true);
        ost.st->codecpar->codec_id = ost.enc->id;
    }
}

// The common part of all output streams. The file's record must already be the last of
// output_files, as file_index is taken from there. Apart from a failure raised, the result is
// never null; it belongs to output_streams.
OutputStream* TCustomFFmpegOpt::new_output_stream(OptionsContext& o, AVFormatContext* oc, AVMediaType type,
                                                  int source_index) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st) RaiseError("Could not alloc stream.");
    const size_t streamIndex = oc->nb_streams - 1;
    if (streamIndex < o.streamid_map.size()) st->id = o.streamid_map[streamIndex];

    output_streams.push_back(std::make_unique<OutputStream>());
    OutputStream& ost = *output_streams.back();
    ost.file_index = static_cast<int>(output_files.size()) - 1;
    ost.index = static_cast<int>(streamIndex);
    ost.source_index = source_index;
    ost.st = st;
    // The type has to be set before choose_encoder and the option matching below, which read it
    // from the stream.
    st->codecpar->codec_type = type;
    choose_encoder(o, oc, ost);

    ost.own_enc_ctx.reset(avcodec_alloc_context3(ost.enc));
    if (!ost.own_enc_ctx) RaiseError("Error allocating the encoding context.");
    ost.enc_ctx = ost.own_enc_ctx.get();
    ost.enc_ctx->codec_type = type;
    ost.pkt.reset(av_packet_alloc());
    if (!ost.pkt) RaiseError("av_mallocz() failed");
    ost.encoder_opts =
        filter_codec_opts(o.g->codec_opts.get(), ost.enc ? ost.enc->id : AV_CODEC_ID_NONE, oc, st, ost.enc);

    match_per_stream_opt(o.max_frames, oc, st, ost.max_frames);
    for (const SpecifierOpt& element : o.max_frames)
        if (element.specifier.empty() && type != AVMEDIA_TYPE_VIDEO) {
            FFLogger().LogText(
                this, TLogLevel::llWarning,
                "Applying unspecific -frames to non video streams, maybe you meant -vframes ?");
            break;
        }
    match_per_stream_opt(o.copy_prior_start, oc, st, ost.copy_prior_start);

    std::string bsfs;
    match_per_stream_opt(o.bitstream_filters, oc, st, bsfs);
    ParseBitstreamFilters(ost, bsfs);

    std::string codec_tag;
    match_per_stream_opt(o.codec_tags, oc, st, codec_tag);
    if (!codec_tag.empty()) st->codecpar->codec_tag = ost.enc_ctx->codec_tag = ParseCodecTag(codec_tag);

    double qscale = -1;
    match_per_stream_opt(o.qscale, oc, st, qscale);
    if (qscale >= 0) {
        ost.enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // The encoders count quality in lambda units, of which FF_QP2LAMBDA (118) make one step: a
        // qscale of 2 becomes 236. A negative value means that none was given.
        ost.enc_ctx->global_quality = static_cast<int>(std::lrint(FF_QP2LAMBDA * qscale));
    }
    match_per_stream_opt(o.disposition, oc, st, ost.disposition);
    // Muxers that keep the codec setup in their header need it apart from the stream.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost.enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    int64_t sws_flags = 0;
    if (o.g->sws_opts && av_opt_get_int(o.g->sws_opts.get(), "sws_flags", 0, &sws_flags) >= 0)
        ost.sws_flags = static_cast<int>(sws_flags);
    ost.swr_opts = CopyDict(o.g->swr_opts);
    ost.resample_opts = CopyDict(o.g->resample_opts);
    // 24-bit samples travel in 32-bit ones, so the resampler has to be told how many bits really
    // count.
    if (ost.enc && av_get_exact_bits_per_sample(ost.enc->id) == 24)
        av_dict_set(ost.swr_opts.Ref(), "output_sample_bits", "24", 0);

    if (source_index >= 0) {
        InputStream& ist = *input_streams[source_index];
        ost.sync_ist = &ist;
        // The input stream was set to be discarded when its file was opened; from now on the
        // demuxer delivers it, at the level the user asked for.
        ist.discard = 0;
        ist.st->discard = static_cast<AVDiscard>(ist.user_set_discard);
    }
    ost.last_mux_dts = AV_NOPTS_VALUE;
    return &ost;
}

void TCustomFFmpegOpt::ParseBitstreamFilters(OutputStream& ost, const std::string& list) {
    size_t start = 0;
    while (start < list.size()) {
        // Without a further comma the end is that of the list, and the loop stops after this item.
        // In "h264_mp4toannexb,dump_extra=freq=keyframe" the second item splits at its first "="
        // into "dump_extra" and "freq=keyframe"; the arguments are kept under the filter's name
        // until the filter is set up. Empty items are skipped.
        size_t end = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
        if (!filter) RaiseErrorFmt("Unknown bitstream filter \"%s\"", name.c_str());
        AVBSFContext* ctx = nullptr;
        if (av_bsf_alloc(filter, &ctx) < 0) RaiseError("av_mallocz() failed");
        ost.bsf_ctx.emplace_back(ctx);
        if (eq != std::string::npos) av_dict_set(ost.bsf_args.Ref(), name.c_str(), item.c_str() + eq + 1, 0);
    }
}

// Gives the graph's text or, when fromScript is set, the name of the file that holds it; callers
// must look at the flag before they use the value. Only one of the two options may be given for a
// stream.
std::optional<std::string> TCustomFFmpegOpt::FilterOptionOf(OptionsContext& o, AVFormatContext* oc,
                                                            OutputStream& ost, bool& fromScript) {
    std::string filter, script;
    match_per_stream_opt(o.filter_scripts, oc, ost.st, script);
    match_per_stream_opt(o.filters, oc, ost.st, filter);
    if (!filter.empty() && !script.empty())
        RaiseErrorFmt("Both -filter and -filter_script set for output stream #%d:%d.", ost.file_index,
                      ost.st->index);
    fromScript = !script.empty();
    if (fromScript) return script;
    if (!filter.empty()) return filter;
    return std::nullopt;
}

std::string TCustomFFmpegOpt::get_ost_filters(OptionsContext& o, AVFormatContext* oc, OutputStream& ost) {
    bool fromScript = false;
    const std::optional<std::string> given = FilterOptionOf(o, oc, ost, fromScript);
    const AVMediaType type = ost.st->codecpar->codec_type;
    // Copied streams never reach a filter, so a graph for one is an error. new_video_stream and
    // new_audio_stream call this method for copies too, just for this check, and drop the result.
    if (given && ost.stream_copy)
        RaiseErrorFmt("%s \"%s\" was defined for %s output stream %d:%d but codec copy was selected.\r\n"
                      "Filtering and streamcopy cannot be used together.",
                      fromScript ? "Filtergraph script" : "Filtergraph", given->c_str(),
                      av_get_media_type_string(type), ost.file_index, ost.index);
    // Without a graph the stream passes through a filter that changes nothing, so the code that
    // follows always has a graph.
    if (!given) return type == AVMEDIA_TYPE_VIDEO ? "null" : "anull";
    if (!fromScript) return *given;
    std::string text = read_file(given->c_str());
    // Kept so that FilesReadByOptions can count the script among the files that no output may
    // overwrite.
    ost.avfilter_script = *given;
    return text;
}

OutputStream* TCustomFFmpegOpt::new_video_stream(OptionsContext& o, AVFormatContext* oc, int source_index) {
    OutputStream& ost = *new_output_stream(o, oc, AVMEDIA_TYPE_VIDEO, source_index);
    AVStream* st = ost.st;
    AVCodecContext* video_enc = ost.enc_ctx;

    std::string frame_rate;
    match_per_stream_opt(o.video_frame_rates, oc, st, frame_rate);
    if (!frame_rate.empty() && av_parse_video_rate(&ost.frame_rate, frame_rate.c_str()) < 0)
        RaiseErrorFmt("Invalid framerate value: %s", frame_rate.c_str());
    if (!frame_rate.empty() && video_sync_method == 0)
        FFLogger().LogText(this, TLogLevel::llWarning,
                           "Using -vsync 0 and -r can produce invalid output files");

    if (ost.stream_copy) {
        get_ost_filters(o, oc, ost);
        match_per_stream_opt(o.copy_initial_nonkeyframes, oc, st, ost.copy_initial_nonkeyframes);
        match_per_stream_opt(o.top_field_first, oc, st, ost.top_field_first);
        return &ost;
    }

    std::string frame_size;
    match_per_stream_opt(o.video_frame_sizes, oc, st, frame_size);
    if (!frame_size.empty() &&
        av_parse_video_size(&video_enc->width, &video_enc->height, frame_size.c_str()) < 0)
        RaiseErrorFmt("Invalid frame size: %s.", frame_size.c_str());

    std::string aspect;
    match_per_stream_opt(o.video_aspect_ratios, oc, st, aspect);
    if (!aspect.empty()) {
        AVRational q;
        if (av_parse_ratio(&q, aspect.c_str(), 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
            RaiseErrorFmt("Invalid aspect ratio: %s", aspect.c_str());
        ost.frame_aspect_ratio = q;
    }

    std::string pix_fmt;
    match_per_stream_opt(o.video_pix_fmts, oc, st, pix_fmt);
    // A leading plus asks to keep the format: "+yuv420p" sets the mark and then selects "yuv420p".
    // A lone "+" leaves no name, and only the mark is set.
    if (pix_fmt.starts_with('+')) {
        ost.keep_pix_fmt = 1;
        pix_fmt.erase(0, 1);
    }
    if (!pix_fmt.empty() && (video_enc->pix_fmt = av_get_pix_fmt(pix_fmt.c_str())) == AV_PIX_FMT_NONE)
        RaiseErrorFmt("Unknown pixel format requested: %s.", pix_fmt.c_str());
    st->sample_aspect_ratio = video_enc->sample_aspect_ratio;
    if (intra_only) video_enc->gop_size = 0;

    // The three matrices differ only in the option list, the context field and the message, so one
    // loop serves them all through member pointers. The buffer is stored in the context before
    // parsing, which gives it an owner if the text proves wrong.
    const struct {
        SpecifierOptList OptionsContext::*list;
        uint16_t* AVCodecContext::*matrix;
        const char* allocFailure;
    } matrices[] = {
        {&OptionsContext::intra_matrices, &AVCodecContext::intra_matrix,
         "Could not allocate memory for intra matrix."},
        {&OptionsContext::inter_matrices, &AVCodecContext::inter_matrix,
         "Could not allocate memory for inter matrix."},
        {&OptionsContext::chroma_intra_matrices, &AVCodecContext::chroma_intra_matrix,
         "Could not allocate memory for intra matrix."},
    };
    for (const auto& m : matrices) {
        std::string text;
        match_per_stream_opt(o.*m.list, oc, st, text);
        if (text.empty()) continue;
        uint16_t*& matrix = video_enc->*m.matrix;
        av_freep(&matrix);
        matrix = static_cast<uint16_t*>(av_mallocz(sizeof(uint16_t) * 64));
        if (!matrix) RaiseError(m.allocFailure);
        if (int coeff = ParseMatrixCoeffs(matrix, text.c_str()); coeff >= 0)
            RaiseErrorFmt("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), coeff);
    }

    std::string rc_override;
    match_per_stream_opt(o.rc_overrides, oc, st, rc_override);
    // Entries are separated by slashes. "0,100,5/101,200,-80" gives frames 0 to 100 a fixed qscale
    // of 5, and frames 101 to 200 a quality factor of 0.8 with qscale 0: a positive third number
    // is a quantiser, a negative one a percentage.
    for (const char* p = rc_override.empty() ? nullptr : rc_override.c_str(); p;) {
        int start, end, q;
        if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) RaiseError("error parsing rc_override");
        auto* grown = static_cast<RcOverride*>(
            av_realloc_array(video_enc->rc_override, video_enc->rc_override_count + 1, sizeof(RcOverride)));
        if (!grown) RaiseError("Could not (re)allocate memory for rc_override.");
        // The grown array goes back into the context at once, as the old pointer is no longer
        // good; the count rises only for an entry that is about to be filled.
        video_enc->rc_override = grown;
        RcOverride& entry = grown[video_enc->rc_override_count++];
        entry.start_frame = start;
        entry.end_frame = end;
        entry.qscale = q > 0 ? q : 0;
        entry.quality_factor = q > 0 ? 1.0f : -q / 100.0f;
        p = std::strchr(p, '/');
        if (p) p++;
    }

    if (do_psnr) video_enc->flags |= AV_CODEC_FLAG_PSNR;
    int do_pass = 0;
    match_per_stream_opt(o.passes, oc, st, do_pass);
    // The pass is a set of bits, so 3 turns both on. Each goes into the context, where the methods
    // that list the log files look for it, and into the encoder's options, appended so that
    // "flags" given by the user remain.
    if (do_pass & 1) {
        video_enc->flags |= AV_CODEC_FLAG_PASS1;
        av_dict_set(ost.encoder_opts.Ref(), "flags", "+pass1", AV_DICT_APPEND);
    }
    if (do_pass & 2) {
        video_enc->flags |= AV_CODEC_FLAG_PASS2;
        av_dict_set(ost.encoder_opts.Ref(), "flags", "+pass2", AV_DICT_APPEND);
    }
    match_per_stream_opt(o.passlogfiles, oc, st, ost.logfile_prefix);
    match_per_stream_opt(o.forced_key_frames, oc, st, ost.forced_keyframes);
    match_per_stream_opt(o.force_fps, oc, st, ost.force_fps);
    match_per_stream_opt(o.top_field_first, oc, st, ost.top_field_first);
    ost.avfilter = get_ost_filters(o, oc, ost);
    return &ost;
}

OutputStream* TCustomFFmpegOpt::new_audio_stream(OptionsContext& o, AVFormatContext* oc, int source_index) {
    OutputStream& ost = *new_output_stream(o, oc, AVMEDIA_TYPE_AUDIO, source_index);
    AVStream* st = ost.st;
    AVCodecContext* audio_enc = ost.enc_ctx;
    if (ost.stream_copy) {
        get_ost_filters(o, oc, ost);
        return &ost;
    }
    int channels = 0;
    match_per_stream_opt(o.audio_channels, oc, st, channels);
    if (channels) {
        av_channel_layout_uninit(&audio_enc->ch_layout);
        // Only the number of channels is known here; an unspecified order says that the layout
        // itself is still to be chosen.
        audio_enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        audio_enc->ch_layout.nb_channels = channels;
    }
    std::string sample_fmt;
    match_per_stream_opt(o.sample_fmts, oc, st, sample_fmt);
    if (!sample_fmt.empty() &&
        (audio_enc->sample_fmt = av_get_sample_fmt(sample_fmt.c_str())) == AV_SAMPLE_FMT_NONE)
        RaiseErrorFmt("Invalid sample format \"%s\"", sample_fmt.c_str());
    match_per_stream_opt(o.audio_sample_rate, oc, st, audio_enc->sample_rate);
    match_per_stream_opt(o.apad, oc, st, ost.apad);
    ost.avfilter = get_ost_filters(o, oc, ost);
    MapAudioChannels(o, ost);
    return &ost;
}

void TCustomFFmpegOpt::MapAudioChannels(OptionsContext& o, OutputStream& ost) {
    // The position in audio_channels_map is the output channel, the value the input channel. For a
    // stream fed by input 0, stream 1, two maps of its channels 1 and 0 give {1, 0} and so swap
    // them. An index of -1 for the output file or stream matches any; a channel of -1 makes a
    // silent one.
    for (const AudioChannelMap& map : o.audio_channel_maps) {
        if ((map.ofile_idx != -1 && map.ofile_idx != ost.file_index) ||
            (map.ostream_idx != -1 && map.ostream_idx != ost.st->index))
            continue;
        if (map.channel_idx == -1) {
            ost.audio_channels_map.push_back(-1);
            continue;
        }
        const InputStream* ist = nullptr;
        // A stream fed by a graph has no source, so the first audio stream of the map's file
        // stands in for it.
        if (ost.source_index >= 0) {
            ist = input_streams[ost.source_index].get();
        } else if (map.file_idx >= 0 && map.file_idx < static_cast<int>(input_files.size())) {
            const InputFile& file = *input_files[map.file_idx];
            for (int i = file.ist_index; i < file.ist_index + file.nb_streams && !ist; i++)
                if (input_streams[i]->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                    ist = input_streams[i].get();
        }
        if (!ist)
            RaiseErrorFmt("Cannot determine input stream for channel mapping %d.%d", ost.file_index,
                          ost.st->index);
        if (ist->file_index == map.file_idx && ist->st->index == map.stream_idx)
            ost.audio_channels_map.push_back(map.channel_idx);
    }
}

OutputStream* TCustomFFmpegOpt::new_data_stream(OptionsContext& o, AVFormatContext* oc, int source_index) {
    OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_DATA, source_index);
    // stream_copy comes only from the codec name "copy", so a data stream without it is refused.
    if (!ost->stream_copy) RaiseError("Data stream encoding not supported yet (only streamcopy)");
    return ost;
}

OutputStream* TCustomFFmpegOpt::new_attachment_stream(OptionsContext& o, AVFormatContext* oc,
                                                      int source_index) {
    OutputStream* ost = new_output_stream(o, oc, AVMEDIA_TYPE_ATTACHMENT, source_index);
    ost->stream_copy = 1;
    // No packets will come for an attachment, as its data lie in the header; marked as finished
    // from the start, it is not waited for.
    ost->finished = ENCODER_FINISHED | MUXER_FINISHED;
    return ost;
}

OutputStream* TCustomFFmpegOpt::new_subtitle_stream(OptionsContext& o, AVFormatContext* oc,
                                                    int source_index) {
    OutputStream& ost = *new_output_stream(o, oc, AVMEDIA_TYPE_SUBTITLE, source_index);
    match_per_stream_opt(o.copy_initial_nonkeyframes, oc, ost.st, ost.copy_initial_nonkeyframes);
    if (ost.stream_copy) return &ost;
    std::string frame_size;
    match_per_stream_opt(o.video_frame_sizes, oc, ost.st, frame_size);
    if (!frame_size.empty() &&
        av_parse_video_size(&ost.enc_ctx->width, &ost.enc_ctx->height, frame_size.c_str()) < 0)
        RaiseErrorFmt("Invalid frame size: %s.", frame_size.c_str());
    return &ost;
}

// Needs an output that is still free, as out_tmp is read without a test. It makes the stream,
// binds both to each other and finishes the graph's end. A check that raises after the stream was
// made leaves the clean-up to the caller's rollback.
void TCustomFFmpegOpt::init_output_stream_from_filter(OptionsContext& o, AVFormatContext* oc,
                                                      OutputFilter& ofilter) {
    const AVFilterInOut* out = ofilter.out_tmp.get();
    const AVMediaType type = avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
        RaiseError("Only video and audio filters are supported currently.");
    // Source -1 keeps new_output_stream from turning on an input stream; the inputs of the graph
    // supply the frames.
    OutputStream& ost =
        type == AVMEDIA_TYPE_VIDEO ? *new_video_stream(o, oc, -1) : *new_audio_stream(o, oc, -1);
    ost.source_index = -1;
    ost.filter = &ofilter;
    ofilter.ost = &ost;
    if (ost.stream_copy)
        RaiseErrorFmt(
            "Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
            "Filtering and streamcopy cannot be used together.",
            ost.file_index, ost.index);
    bool fromScript = false;
    if (const std::optional<std::string> given = FilterOptionOf(o, oc, ost, fromScript)) {
        const char* option = fromScript ? "-filter_script" : "-vf/-af/-filter";
        RaiseErrorFmt(
            "%s \"%s\" was specified through the %s option for output stream %d:%d, which is fed from a "
            "complex filtergraph.\r\n%s and -filter_complex cannot be used together for the same stream.",
            fromScript ? "Filtergraph script" : "Filtergraph", given->c_str(), option, ost.file_index,
            ost.index, option);
    }
    if (configure_output_filter(*ofilter.graph, ofilter, ofilter.out_tmp.get()) < 0)
        RaiseError("Error configuring filter.");
    // Marks the output as taken: neither a label in a map nor the search for unlabelled outputs of
    // a later file finds it again.
    ofilter.out_tmp.reset();
}

// ---- join ----

int TCustomFFmpegOpt::JoinInputs(OptionsContext& o) {
    // Each further input gets a file record and a full set of streams of its own, all on the first
    // output's muxer. Three inputs and two streams make three records and six output streams, the
    // group of input i starting at 2 * i when the first starts at 0.
    JoinStreamCount = static_cast<int>(output_files[0]->ctx->nb_streams);
    for (int i = 1; i < static_cast<int>(input_files.size()); i++) {
        if (JoinInput(o, i) >= 0) continue;
        // A failed join leaves no output at all.
        const std::string reason = LastError;
        DiscardOutputsFrom(0, 0);
        JoinMode = false;
        JoinStreamCount = 0;
        LastError = reason;
        return -1;
    }
    int64_t duration = 0;
    // Inputs of unknown length are left out of the sum, and -1 says that no length is known at
    // all.
    for (const auto& file : input_files)
        if (file->ctx->duration != AV_NOPTS_VALUE) duration += file->ctx->duration;
    JoinDuration = duration ? duration : -1;
    return 0;
}

std::unique_ptr<OutputStream> TCustomFFmpegOpt::CopyJoinStream(const OutputStream& base, int fileIndex) {
    // The copy shares the base's muxer stream and encoder context; what the
    // base owns is left behind, and its input and filtergraph are bound later.
    auto ost = std::make_unique<OutputStream>(base);
    ost->file_index = fileIndex;
    ost->source_index = -1;
    ost->sync_ist = nullptr;
    ost->filter = nullptr;
    // Fresh contexts of the same filters in the same order; a filter keeps state between packets,
    // so the groups cannot share one.
    for (const AVBSFContextPtr& filter : base.bsf_ctx) {
        AVBSFContext* ctx = nullptr;
        if (av_bsf_alloc(filter->filter, &ctx) < 0) RaiseError("av_mallocz() failed");
        ost->bsf_ctx.emplace_back(ctx);
    }
    ost->pkt.reset(av_packet_alloc());
    if (!ost->pkt) RaiseError("av_mallocz() failed");
    return ost;
}

OutputStream* TCustomFFmpegOpt::FindJoinStream(int outputFileIndex, AVMediaType type) {
    // A negative source_index marks a stream that is not bound yet. Each binding fills it in, so
    // further streams of the same type go to the next free place in the order of the first group.
    for (auto& ost : output_streams)
        if (ost->file_index == outputFileIndex && ost->source_index < 0 &&
            ost->st->codecpar->codec_type == type)
            return ost.get();
    return nullptr;
}

int TCustomFFmpegOpt::JoinInput(OptionsContext& o, int inputIndex) {
    const OutputFile& first = *output_files[0];
    const int fileIndex = static_cast<int>(output_files.size());
    const size_t firstNew = output_streams.size();
    // The base streams are found through the first record's ost_index. Copying is complete before
    // the list grows, so the reference that is passed stays good.
    for (int j = 0; j < JoinStreamCount; j++)
        output_streams.push_back(CopyJoinStream(*output_streams[first.ost_index + j], fileIndex));

    auto bind = [&](AVMediaType type, int source_index) {
        OutputStream* ost = FindJoinStream(fileIndex, type);
        // The first input made no stream of this type, or all are taken: the extra stream is left
        // unread.
        if (!ost) return;
        InputStream& ist = *input_streams[source_index];
        ost->source_index = source_index;
        ost->sync_ist = &ist;
        ist.discard = 0;
        ist.st->discard = static_cast<AVDiscard>(ist.user_set_discard);
    };
    if (o.stream_maps.empty()) {
        SelectStreamsAutomatically(o, first.ctx, inputIndex, inputIndex, bind);
    } else {
        // The maps of the first input apply to the same streams of this one.
        const InputFile& file = *input_files[inputIndex];
        for (const StreamMap& map : o.stream_maps) {
            // Maps of other inputs and of graph outputs have no counterpart in this one. A stream
            // that this input lacks is skipped as well; the place it leaves unbound makes the
            // check below fail.
            if (map.disabled || !map.linklabel.empty() || map.file_index != 0 ||
                map.stream_index >= file.nb_streams)
                continue;
            const int src = file.ist_index + map.stream_index;
            const AVMediaType type = input_streams[src]->st->codecpar->codec_type;
            if (!TypeDisabled(o, type)) bind(type, src);
        }
    }
    // All streams of the group need a source, since the muxer expects each of them to go on
    // through every input.
    for (size_t i = firstNew; i < output_streams.size(); i++)
        if (output_streams[i]->source_index < 0)
            return Fail("Cannot join files with diffrent steams state", -1);

    auto of = std::make_unique<OutputFile>();
    // Borrowed: own_ctx stays empty, by which CloseOutputFile and the lists of written files know
    // that this record has nothing of its own to close or to name.
    of->ctx = first.ctx;
    of->url = first.url;
    av_dict_copy(of->opts.Ref(), first.opts.get(), 0);
    of->ost_index = static_cast<int>(output_streams.size()) - JoinStreamCount;
    of->recording_time = first.recording_time;
    of->start_time = first.start_time;
    of->limit_filesize = first.limit_filesize;
    of->shortest = first.shortest;
    output_files.push_back(std::move(of));
    return fileIndex;
}

} // namespace rvn
