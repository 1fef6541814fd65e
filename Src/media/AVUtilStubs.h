/*
 * Declares the table of AVUtil functions from one list of names, which AVUtilStubs.cpp passes to
 * the defining macro too, so a function is added or removed in one place. A second, shorter list
 * picks out the rows that get a deprecation mark after the table is declared. The C headers need
 * the extern "C" block to get C linkage. The warning state is pushed before them and popped after
 * the table, so that the headers and the lists can name deprecated functions quietly while
 * includers keep their own settings.
 */
#pragma once
// Entry points of AVUtil: one pointer per function we call, named as the export.

#include "media/EntryPoints.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/bprint.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/eval.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libavutil/timecode.h>
}

// Only exported functions can have a row: av_q2d, av_cmp_q and av_make_q are inline in rational.h,
// so they are used straight from the header. Two generations of channel-layout calls stand side by
// side: av_get_channel_layout and its kin work on bit masks, the av_channel_layout_ functions on
// the AVChannelLayout struct. The allocating calls and av_free or av_freep belong together, since
// memory from av_malloc, av_strdup or av_asprintf must not go to free or delete. Some rows, such
// as av_log, av_asprintf, av_bprintf and av_strlcatf, take variable arguments. A row needs its
// trailing backslash unless it is the last.
#define RVN_AVUTIL_ENTRIES(X)                                                                                \
    X(av_asprintf)                                                                                           \
    X(av_bprint_finalize)                                                                                    \
    X(av_bprint_init)                                                                                        \
    X(av_bprintf)                                                                                            \
    X(av_buffer_create)                                                                                      \
    X(av_buffer_default_free)                                                                                \
    X(av_buffer_ref)                                                                                         \
    X(av_buffer_unref)                                                                                       \
    X(av_compare_ts)                                                                                         \
    X(av_default_item_name)                                                                                  \
    X(av_dict_copy)                                                                                          \
    X(av_dict_count)                                                                                         \
    X(av_dict_free)                                                                                          \
    X(av_dict_get)                                                                                           \
    X(av_dict_parse_string)                                                                                  \
    X(av_dict_set)                                                                                           \
    X(av_dict_set_int)                                                                                       \
    X(av_display_rotation_get)                                                                               \
    X(av_expr_eval)                                                                                          \
    X(av_expr_free)                                                                                          \
    X(av_expr_parse)                                                                                         \
    X(av_fast_malloc)                                                                                        \
    X(av_find_nearest_q_idx)                                                                                 \
    X(av_force_cpu_flags)                                                                                    \
    X(av_frame_alloc)                                                                                        \
    X(av_frame_free)                                                                                         \
    X(av_frame_get_buffer)                                                                                   \
    X(av_frame_move_ref)                                                                                     \
    X(av_frame_ref)                                                                                          \
    X(av_frame_unref)                                                                                        \
    X(av_frame_clone)                                                                                        \
    X(av_frame_copy_props)                                                                                   \
    X(av_frame_make_writable)                                                                                \
    X(av_frame_get_side_data)                                                                                \
    X(av_frame_new_side_data)                                                                                \
    X(av_free)                                                                                               \
    X(av_freep)                                                                                              \
    X(av_gcd)                                                                                                \
    X(av_get_bytes_per_sample)                                                                               \
    X(av_get_channel_layout)                                                                                 \
    X(av_get_channel_layout_nb_channels)                                                                     \
    X(av_get_channel_layout_string)                                                                          \
    X(av_channel_layout_default)                                                                             \
    X(av_channel_layout_copy)                                                                                \
    X(av_channel_layout_uninit)                                                                              \
    X(av_channel_layout_describe)                                                                            \
    X(av_channel_layout_from_mask)                                                                           \
    X(av_channel_layout_from_string)                                                                         \
    X(av_channel_layout_compare)                                                                             \
    X(av_channel_layout_check)                                                                               \
    X(av_get_cpu_flags)                                                                                      \
    X(av_get_default_channel_layout)                                                                         \
    X(av_get_media_type_string)                                                                              \
    X(av_get_packed_sample_fmt)                                                                              \
    X(av_get_planar_sample_fmt)                                                                              \
    X(av_sample_fmt_is_planar)                                                                               \
    X(av_get_picture_type_char)                                                                              \
    X(av_get_pix_fmt)                                                                                        \
    X(av_get_pix_fmt_name)                                                                                   \
    X(av_get_sample_fmt)                                                                                     \
    X(av_get_sample_fmt_name)                                                                                \
    X(av_get_token)                                                                                          \
    X(av_gettime)                                                                                            \
    X(av_gettime_relative)                                                                                   \
    X(av_int_list_length_for_size)                                                                           \
    X(av_log)                                                                                                \
    X(av_log2)                                                                                               \
    X(av_log_default_callback)                                                                               \
    X(av_log_get_flags)                                                                                      \
    X(av_log_get_level)                                                                                      \
    X(av_log_set_callback)                                                                                   \
    X(av_log_set_flags)                                                                                      \
    X(av_log_set_level)                                                                                      \
    X(av_malloc)                                                                                             \
    X(av_mallocz)                                                                                            \
    X(av_malloc_array)                                                                                       \
    X(av_mallocz_array)                                                                                      \
    X(av_calloc)                                                                                             \
    X(av_max_alloc)                                                                                          \
    X(av_opt_eval_flags)                                                                                     \
    X(av_opt_eval_int)                                                                                       \
    X(av_opt_find)                                                                                           \
    X(av_opt_free)                                                                                           \
    X(av_opt_get)                                                                                            \
    X(av_opt_get_double)                                                                                     \
    X(av_opt_get_int)                                                                                        \
    X(av_opt_ptr)                                                                                            \
    X(av_opt_set)                                                                                            \
    X(av_opt_set_bin)                                                                                        \
    X(av_opt_set_dict)                                                                                       \
    X(av_opt_set_dict2)                                                                                      \
    X(av_opt_set_int)                                                                                        \
    X(av_opt_next)                                                                                           \
    X(av_parse_cpu_caps)                                                                                     \
    X(av_parse_ratio)                                                                                        \
    X(av_parse_time)                                                                                         \
    X(av_parse_video_rate)                                                                                   \
    X(av_parse_video_size)                                                                                   \
    X(av_pix_fmt_desc_get)                                                                                   \
    X(av_pix_fmt_desc_next)                                                                                  \
    X(av_get_padded_bits_per_pixel)                                                                          \
    X(av_find_best_pix_fmt_of_2)                                                                             \
    X(av_realloc)                                                                                            \
    X(av_realloc_array)                                                                                      \
    X(av_realloc_f)                                                                                          \
    X(av_reallocp_array)                                                                                     \
    X(av_reduce)                                                                                             \
    X(av_rescale)                                                                                            \
    X(av_rescale_rnd)                                                                                        \
    X(av_rescale_delta)                                                                                      \
    X(av_rescale_q)                                                                                          \
    X(av_rescale_q_rnd)                                                                                      \
    X(av_d2q)                                                                                                \
    X(av_mul_q)                                                                                              \
    X(av_div_q)                                                                                              \
    X(av_add_q)                                                                                              \
    X(av_sub_q)                                                                                              \
    X(av_nearer_q)                                                                                           \
    X(av_samples_get_buffer_size)                                                                            \
    X(av_samples_alloc)                                                                                      \
    X(av_samples_copy)                                                                                       \
    X(av_samples_set_silence)                                                                                \
    X(av_image_copy)                                                                                         \
    X(av_image_fill_arrays)                                                                                  \
    X(av_image_get_buffer_size)                                                                              \
    X(av_image_alloc)                                                                                        \
    X(av_image_fill_linesizes)                                                                               \
    X(av_strcasecmp)                                                                                         \
    X(av_strncasecmp)                                                                                        \
    X(av_strdup)                                                                                             \
    X(av_strerror)                                                                                           \
    X(av_strlcat)                                                                                            \
    X(av_strlcatf)                                                                                           \
    X(av_strlcpy)                                                                                            \
    X(av_strstart)                                                                                           \
    X(av_strtod)                                                                                             \
    X(av_match_name)                                                                                         \
    X(av_usleep)                                                                                             \
    X(av_get_time_base_q)                                                                                    \
    X(av_timecode_init_from_string)                                                                          \
    X(av_timecode_make_string)                                                                               \
    X(av_cpu_count)

// Of them, those that the library deprecates.
#define RVN_AVUTIL_DEPRECATED_ENTRIES(X)                                                                     \
    X(av_get_channel_layout)                                                                                 \
    X(av_get_channel_layout_nb_channels)                                                                     \
    X(av_get_channel_layout_string)                                                                          \
    X(av_get_default_channel_layout)                                                                         \
    X(av_mallocz_array)

namespace rvn {
// The full list comes first, then RVN_DEPRECATE_ENTRY is applied to the shorter one. The names of
// the shorter list are rows of the full list as well, so a function dropped there has to be
// dropped from both, and a name put only in the shorter list would get no entry in the table. For
// example, av_mallocz_array is in both, while av_calloc, which does the same job, is only in the
// full list and stays unmarked. Both lines must stay above the pop, because the lists name
// functions that the library's own headers deprecate.
RVN_DECLARE_TABLE(AVUtilStubs, RVN_AVUTIL_ENTRIES)
RVN_AVUTIL_DEPRECATED_ENTRIES(RVN_DEPRECATE_ENTRY)
} // namespace rvn
#pragma GCC diagnostic pop
