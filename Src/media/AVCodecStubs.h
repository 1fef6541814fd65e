#pragma once
// Entry points of AVCodec: one pointer per function we call, named as the export.

#include "media/EntryPoints.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
}

// Applies X to one name after another with nothing between the expansions, so X must bring any
// semicolon or comma it needs. Given a macro F, the result begins F(av_bsf_get_by_name)
// F(av_bsf_alloc). A new function goes in under its exact library name. Every line but the last
// needs the closing backslash, since the macro ends at the first line without one. A // comment
// inside the list would swallow the names after it, because lines are joined before comments are
// removed. Functions that allocate are listed with their releasing partners, such as
// av_packet_alloc with av_packet_free and av_rdft_init with av_rdft_end.
#define RVN_AVCODEC_ENTRIES(X)                                                                               \
    X(av_bsf_get_by_name)                                                                                    \
    X(av_bsf_alloc)                                                                                          \
    X(av_bsf_init)                                                                                           \
    X(av_bsf_send_packet)                                                                                    \
    X(av_bsf_receive_packet)                                                                                 \
    X(av_bsf_free)                                                                                           \
    X(av_bsf_flush)                                                                                          \
    X(av_bsf_list_parse_str)                                                                                 \
    X(av_bsf_get_null_filter)                                                                                \
    X(av_get_audio_frame_duration)                                                                           \
    X(av_get_audio_frame_duration2)                                                                          \
    X(av_get_bits_per_sample)                                                                                \
    X(av_get_exact_bits_per_sample)                                                                          \
    X(av_packet_get_side_data)                                                                               \
    X(av_packet_new_side_data)                                                                               \
    X(av_packet_rescale_ts)                                                                                  \
    X(av_packet_alloc)                                                                                       \
    X(av_packet_free)                                                                                        \
    X(av_packet_ref)                                                                                         \
    X(av_packet_unref)                                                                                       \
    X(av_packet_move_ref)                                                                                    \
    X(av_packet_clone)                                                                                       \
    X(av_packet_make_refcounted)                                                                             \
    X(av_packet_copy_props)                                                                                  \
    X(av_new_packet)                                                                                         \
    X(av_shrink_packet)                                                                                      \
    X(av_parser_close)                                                                                       \
    X(av_parser_init)                                                                                        \
    X(av_parser_parse2)                                                                                      \
    X(av_codec_iterate)                                                                                      \
    X(av_codec_is_encoder)                                                                                   \
    X(av_codec_is_decoder)                                                                                   \
    X(avcodec_alloc_context3)                                                                                \
    X(avcodec_close)                                                                                         \
    X(avcodec_free_context)                                                                                  \
    X(avcodec_open2)                                                                                         \
    X(avcodec_send_packet)                                                                                   \
    X(avcodec_receive_frame)                                                                                 \
    X(avcodec_send_frame)                                                                                    \
    X(avcodec_receive_packet)                                                                                \
    X(avcodec_decode_subtitle2)                                                                              \
    X(avcodec_encode_subtitle)                                                                               \
    X(avcodec_parameters_alloc)                                                                              \
    X(avcodec_parameters_free)                                                                               \
    X(avcodec_parameters_copy)                                                                               \
    X(avcodec_parameters_from_context)                                                                       \
    X(avcodec_parameters_to_context)                                                                         \
    X(avcodec_default_get_buffer2)                                                                           \
    X(avcodec_descriptor_get)                                                                                \
    X(avcodec_descriptor_get_by_name)                                                                        \
    X(avcodec_find_best_pix_fmt_of_list)                                                                     \
    X(avcodec_find_decoder)                                                                                  \
    X(avcodec_find_decoder_by_name)                                                                          \
    X(avcodec_find_encoder)                                                                                  \
    X(avcodec_find_encoder_by_name)                                                                          \
    X(avcodec_flush_buffers)                                                                                 \
    X(avcodec_get_class)                                                                                     \
    X(avcodec_get_frame_class)                                                                               \
    X(avcodec_get_name)                                                                                      \
    X(avcodec_string)                                                                                        \
    X(avcodec_version)                                                                                       \
    X(avcodec_profile_name)                                                                                  \
    X(av_get_profile_name)                                                                                   \
    X(avsubtitle_free)                                                                                       \
    X(av_rdft_init)                                                                                          \
    X(av_rdft_calc)                                                                                          \
    X(av_rdft_end)

// Of them, those that the library deprecates.
#define RVN_AVCODEC_DEPRECATED_ENTRIES(X) X(avcodec_get_frame_class)

namespace rvn {
RVN_DECLARE_TABLE(AVCodecStubs, RVN_AVCODEC_ENTRIES)
RVN_AVCODEC_DEPRECATED_ENTRIES(RVN_DEPRECATE_ENTRY)
} // namespace rvn
#pragma GCC diagnostic pop
