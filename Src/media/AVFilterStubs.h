/*
 * Declares the AVFilterStubs table from one list of libavfilter names, which AVFilterStubs.cpp
 * expands again for the definition. The names cover the whole way of a frame through a filter
 * graph: the av_buffersrc functions feed frames in, the avfilter_graph functions build, configure
 * and free the graph, and the av_buffersink functions take the finished frames out. Both ends have
 * headers of their own, so buffersrc.h and buffersink.h are needed beside avfilter.h. As the
 * headers are plain C, they are included with C linkage.
 */
#pragma once
// Entry points of AVFilter: one pointer per function we call, named as the export.

#include "media/EntryPoints.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

// The names are grouped by prefix, not by order of use. A graph is allocated with
// avfilter_graph_alloc, filled by avfilter_graph_create_filter or one of the parse functions, and
// must pass avfilter_graph_config before frames can run through it. avfilter_graph_free also frees
// the filters in the graph, so the list holds no separate call for them. The result of
// av_buffersrc_parameters_alloc is released with av_free, which belongs to libavutil and so is not
// among these names.
#define RVN_AVFILTER_ENTRIES(X)                                                                              \
    X(av_buffersink_get_frame_flags)                                                                         \
    X(av_buffersink_get_frame)                                                                               \
    X(av_buffersink_set_frame_size)                                                                          \
    X(av_buffersink_get_type)                                                                                \
    X(av_buffersink_get_time_base)                                                                           \
    X(av_buffersink_get_format)                                                                              \
    X(av_buffersink_get_frame_rate)                                                                          \
    X(av_buffersink_get_w)                                                                                   \
    X(av_buffersink_get_h)                                                                                   \
    X(av_buffersink_get_sample_aspect_ratio)                                                                 \
    X(av_buffersink_get_channels)                                                                            \
    X(av_buffersink_get_ch_layout)                                                                           \
    X(av_buffersink_get_sample_rate)                                                                         \
    X(av_buffersrc_add_frame)                                                                                \
    X(av_buffersrc_add_frame_flags)                                                                          \
    X(av_buffersrc_write_frame)                                                                              \
    X(av_buffersrc_close)                                                                                    \
    X(av_buffersrc_get_nb_failed_requests)                                                                   \
    X(av_buffersrc_parameters_alloc)                                                                         \
    X(av_buffersrc_parameters_set)                                                                           \
    X(av_filter_iterate)                                                                                     \
    X(avfilter_get_by_name)                                                                                  \
    X(avfilter_graph_alloc)                                                                                  \
    X(avfilter_graph_alloc_filter)                                                                           \
    X(avfilter_graph_config)                                                                                 \
    X(avfilter_graph_create_filter)                                                                          \
    X(avfilter_graph_free)                                                                                   \
    X(avfilter_graph_parse2)                                                                                 \
    X(avfilter_graph_parse_ptr)                                                                              \
    X(avfilter_graph_queue_command)                                                                          \
    X(avfilter_graph_request_oldest)                                                                         \
    X(avfilter_graph_send_command)                                                                           \
    X(avfilter_graph_set_auto_convert)                                                                       \
    X(avfilter_graph_get_filter)                                                                             \
    X(avfilter_graph_dump)                                                                                   \
    X(avfilter_init_str)                                                                                     \
    X(avfilter_inout_alloc)                                                                                  \
    X(avfilter_inout_free)                                                                                   \
    X(avfilter_link)                                                                                         \
    X(avfilter_pad_get_name)                                                                                 \
    X(avfilter_pad_get_type)                                                                                 \
    X(avfilter_filter_pad_count)                                                                             \
    X(avfilter_version)                                                                                      \
    X(avfilter_get_class)

namespace rvn {
RVN_DECLARE_TABLE(AVFilterStubs, RVN_AVFILTER_ENTRIES)
} // namespace rvn
#pragma GCC diagnostic pop
