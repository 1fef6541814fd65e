/*
 * Declares the table of AVFormat functions from a single list of names, which AVFormatStubs.cpp
 * hands to the defining macro as well, so the declared and the defined set cannot drift apart. The
 * library's C headers are wrapped in extern "C" because they carry no C++ guards of their own.
 * Deprecation warnings are silenced from the push down to the pop at the end, which covers both
 * the headers and the table. The pop gives includers their own warning state back, which is why
 * AVFormatStubs.cpp has to silence the warning again before it expands the list.
 */
#pragma once
// Entry points of AVFormat: one pointer per function we call, named as the export.

#include "media/EntryPoints.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

// A macro that takes a macro: with F for X it expands to F(av_codec_get_id) F(av_codec_get_tag2)
// and so on, with no separators, so F has to bring its own punctuation. Lines are joined before
// comments are stripped, so a // comment on a row would swallow the rows below it. The last row
// has no backslash; a row added after it needs one on the row above. Only real exports belong
// here: avio_tell, for one, is an inline function in avio.h and has nothing to bind. The network
// init and deinit rows are used by the hooks in AVFormatStubs.cpp.
#define RVN_AVFORMAT_ENTRIES(X)                                                                              \
    X(av_codec_get_id)                                                                                       \
    X(av_codec_get_tag2)                                                                                     \
    X(av_dump_format)                                                                                        \
    X(av_filename_number_test)                                                                               \
    X(av_find_best_stream)                                                                                   \
    X(av_find_input_format)                                                                                  \
    X(av_find_program_from_stream)                                                                           \
    X(av_format_inject_global_side_data)                                                                     \
    X(av_guess_codec)                                                                                        \
    X(av_guess_format)                                                                                       \
    X(av_demuxer_iterate)                                                                                    \
    X(av_muxer_iterate)                                                                                      \
    X(av_interleaved_write_frame)                                                                            \
    X(av_write_frame)                                                                                        \
    X(av_pkt_dump_log2)                                                                                      \
    X(av_read_frame)                                                                                         \
    X(av_read_pause)                                                                                         \
    X(av_read_play)                                                                                          \
    X(av_sdp_create)                                                                                         \
    X(av_seek_frame)                                                                                         \
    X(av_stream_get_end_pts)                                                                                 \
    X(av_stream_get_parser)                                                                                  \
    X(av_write_trailer)                                                                                      \
    X(av_guess_frame_rate)                                                                                   \
    X(av_guess_sample_aspect_ratio)                                                                          \
    X(av_match_ext)                                                                                          \
    X(av_stream_get_side_data)                                                                               \
    X(av_stream_new_side_data)                                                                               \
    X(avformat_alloc_context)                                                                                \
    X(avformat_alloc_output_context2)                                                                        \
    X(avformat_close_input)                                                                                  \
    X(avformat_find_stream_info)                                                                             \
    X(avformat_free_context)                                                                                 \
    X(avformat_get_class)                                                                                    \
    X(avformat_match_stream_specifier)                                                                       \
    X(avformat_network_deinit)                                                                               \
    X(avformat_network_init)                                                                                 \
    X(avformat_new_stream)                                                                                   \
    X(avformat_open_input)                                                                                   \
    X(avformat_query_codec)                                                                                  \
    X(avformat_seek_file)                                                                                    \
    X(avformat_write_header)                                                                                 \
    X(avformat_init_output)                                                                                  \
    X(avformat_version)                                                                                      \
    X(avformat_flush)                                                                                        \
    X(avio_alloc_context)                                                                                    \
    X(avio_check)                                                                                            \
    X(avio_close)                                                                                            \
    X(avio_close_dyn_buf)                                                                                    \
    X(avio_closep)                                                                                           \
    X(avio_context_free)                                                                                     \
    X(avio_feof)                                                                                             \
    X(avio_find_protocol_name)                                                                               \
    X(avio_flush)                                                                                            \
    X(avio_open)                                                                                             \
    X(avio_open2)                                                                                            \
    X(avio_open_dyn_buf)                                                                                     \
    X(avio_printf)                                                                                           \
    X(avio_read)                                                                                             \
    X(avio_seek)                                                                                             \
    X(avio_size)                                                                                             \
    X(avio_w8)                                                                                               \
    X(avio_write)                                                                                            \
    X(avio_enum_protocols)

namespace rvn {
// This is the declaring half; RVN_DEFINE_TABLE in AVFormatStubs.cpp is the other and must be given
// the same table name and the same list. The table is declared inside rvn, while the library's
// prototypes sit in the global namespace. Code in rvn that writes a listed name without
// qualification therefore finds the entry first, as the inner scope hides the outer one. A library
// function that is not listed is still found globally, and a call to it then needs the library at
// link time.
RVN_DECLARE_TABLE(AVFormatStubs, RVN_AVFORMAT_ENTRIES)
} // namespace rvn
#pragma GCC diagnostic pop
