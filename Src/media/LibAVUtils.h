#pragma once
// Small routines of the media libraries that their headers define instead of
// exporting, and owners of the library objects that the option code keeps.
//
// The headers' own inline routines that call nothing exported (av_make_q,
// av_cmp_q, av_inv_q, av_q2d, av_x_if_null, av_clip, FFSIGN, MKTAG) are used as
// they are: they are the libraries' exact behaviour. Macros that expand to
// exported names (av_int_list_length, av_opt_set_int_list) resolve to our entry
// points inside namespace rvn. Routines that the libraries export (av_mul_q,
// av_div_q, av_add_q, av_d2q, av_malloc_array, av_calloc, av_log2,
// av_guess_frame_rate, av_guess_sample_aspect_ratio,
// av_buffersink_get_frame_rate) are entry points. What is left is here.

#include <cstdint>
#include <string>
#include <vector>

#include "media/AVCodecStubs.h"
#include "media/AVFormatStubs.h"
#include "media/AVUtilStubs.h"

extern "C" {
#include <libavutil/timestamp.h>
}

// The header's timestamp macros build C compound literals, which C++ cannot
// take the address of; the string-returning routines below replace them.
#undef av_ts2str
#undef av_ts2timestr

namespace rvn {

// "NOPTS" for AV_NOPTS_VALUE, else the decimal number.
std::string av_ts2str(int64_t ts);
// "NOPTS" for AV_NOPTS_VALUE, else ts in seconds of the time base as "%.6g",
// always with "." whatever the locale.
std::string av_ts2timestr(int64_t ts, const AVRational* tb);

// The packet time base of a codec context (a field since the 5.x libraries).
inline AVRational av_codec_get_pkt_timebase(const AVCodecContext* avctx) {
    return avctx->pkt_timebase;
}

// v shifted right by n, rounding toward minus infinity as the libraries' own
// arithmetic shifts do.
constexpr int64_t ShrSigned(int64_t v, int n) {
    return v >> n;
}

// Routines whose names the headers already define inline; the header versions
// call exported functions directly, which this program never links.
namespace avu {
// The current position of an I/O context.
int64_t avio_tell(AVIOContext* s);
} // namespace avu

// Owns an AVDictionary. The libraries set and replace dictionaries through the
// address of their pointer, which Ref() gives.
class TAVDict {
  public:
    TAVDict() = default;
    explicit TAVDict(AVDictionary* dict) : dict_(dict) {}
    ~TAVDict() { reset(); }
    TAVDict(TAVDict&& other) noexcept : dict_(other.release()) {}
    TAVDict& operator=(TAVDict&& other) noexcept;
    TAVDict(const TAVDict&) = delete;
    TAVDict& operator=(const TAVDict&) = delete;

    AVDictionary* get() const { return dict_; }
    AVDictionary** Ref() { return &dict_; }
    AVDictionary* release();
    void reset(AVDictionary* dict = nullptr);
    explicit operator bool() const { return dict_ != nullptr; }
    int Count() const;

  private:
    AVDictionary* dict_ = nullptr;
};

// One dictionary per stream, as avformat_find_stream_info takes them: data() is
// the array of pointers (nullptr when empty); every dictionary in it is owned.
class TAVDictArray {
  public:
    TAVDictArray() = default;
    explicit TAVDictArray(size_t count) : dicts_(count, nullptr) {}
    ~TAVDictArray();
    TAVDictArray(TAVDictArray&& other) noexcept = default;
    TAVDictArray& operator=(TAVDictArray&& other) noexcept;
    TAVDictArray(const TAVDictArray&) = delete;
    TAVDictArray& operator=(const TAVDictArray&) = delete;

    AVDictionary** data() { return dicts_.empty() ? nullptr : dicts_.data(); }
    size_t size() const { return dicts_.size(); }
    bool empty() const { return dicts_.empty(); }
    AVDictionary* operator[](size_t index) const { return dicts_[index]; }
    // Stores dict at index, owning it; a dictionary already there is freed.
    void Set(size_t index, TAVDict dict);

  private:
    void FreeAll();
    std::vector<AVDictionary*> dicts_;
};

// The libraries' name of a channel layout ("stereo", "5.1(side)", "3 channels").
std::string ChannelLayoutName(const AVChannelLayout& layout);

// Owns an AVChannelLayout (a custom order holds an allocated channel map).
// Copies are deep.
class TChannelLayout {
  public:
    TChannelLayout() = default;
    ~TChannelLayout() { reset(); }
    TChannelLayout(const TChannelLayout& other) { *this = other; }
    TChannelLayout& operator=(const TChannelLayout& other);
    // Copies layout; an order the libraries cannot copy leaves this one empty.
    void Assign(const AVChannelLayout& layout);
    void reset();

    const AVChannelLayout& get() const { return layout_; }
    AVChannelLayout* Ref() { return &layout_; }
    int Channels() const { return layout_.nb_channels; }
    bool Known() const { return layout_.order != AV_CHANNEL_ORDER_UNSPEC; }

  private:
    AVChannelLayout layout_{};
};

} // namespace rvn
