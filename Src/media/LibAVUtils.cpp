/*
 * Formats timestamps and channel layouts as text and keeps the dictionaries and layouts of the
 * option code owned. Dictionaries are freed through TAVDict::reset; TAVDictArray stores bare
 * pointers, so it wraps each in a temporary TAVDict to free it. Layouts are copied and cleared
 * through TChannelLayout.
 */
#include "media/LibAVUtils.h"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

namespace rvn {

std::string av_ts2str(int64_t ts) {
    if (ts == AV_NOPTS_VALUE) return "NOPTS";
    return std::to_string(ts);
}

std::string av_ts2timestr(int64_t ts, const AVRational* tb) {
    if (ts == AV_NOPTS_VALUE) return "NOPTS";
    std::array<char, 64> text{};
    // With tb 1/1000, ts 1234567 is 1234.567 seconds, which six significant digits turn into
    // "1234.57".
    const double seconds = av_q2d(*tb) * static_cast<double>(ts);
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::general, 6);
    return std::string(text.data(), result.ptr);
}

namespace avu {
int64_t avio_tell(AVIOContext* s) {
    return avio_seek(s, 0, SEEK_CUR);
}
} // namespace avu

TAVDict& TAVDict::operator=(TAVDict&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

AVDictionary* TAVDict::release() {
    return std::exchange(dict_, nullptr);
}

void TAVDict::reset(AVDictionary* dict) {
    AVDictionary* old = std::exchange(dict_, dict);
    // Entries can only exist while avutil is loaded; it is unloaded only at the
    // end, after every owner is gone.
    if (old && av_dict_free) av_dict_free(&old);
}

int TAVDict::Count() const {
    return dict_ ? av_dict_count(dict_) : 0;
}

TAVDictArray::~TAVDictArray() {
    FreeAll();
}

TAVDictArray& TAVDictArray::operator=(TAVDictArray&& other) noexcept {
    if (this != &other) {
        // Assigning the vector would drop its bare pointers without freeing what they point to.
        FreeAll();
        dicts_ = std::exchange(other.dicts_, {});
    }
    return *this;
}

void TAVDictArray::Set(size_t index, TAVDict dict) {
    // The replaced dictionary is freed when old leaves scope; an empty dict just clears the slot.
    TAVDict old(std::exchange(dicts_.at(index), dict.release()));
}

void TAVDictArray::FreeAll() {
    for (AVDictionary* dict : dicts_)
        TAVDict old(dict);
    dicts_.clear();
}

std::string ChannelLayoutName(const AVChannelLayout& layout) {
    std::string name(64, '\0');
    const int length = av_channel_layout_describe(&layout, name.data(), name.size());
    if (length < 0) return {};
    // A result of 80 does not fit in 64 bytes, so the name is written again into 81.
    if (static_cast<size_t>(length) >= name.size()) {
        name.assign(static_cast<size_t>(length) + 1, '\0');
        av_channel_layout_describe(&layout, name.data(), name.size());
    }
    name.resize(std::strlen(name.c_str()));
    return name;
}

TChannelLayout& TChannelLayout::operator=(const TChannelLayout& other) {
    if (this != &other) Assign(other.layout_);
    return *this;
}

void TChannelLayout::Assign(const AVChannelLayout& layout) {
    // This clears layout_ before the copy, so layout must not refer to it; operator= rules out
    // self-assignment first.
    reset();
    if (av_channel_layout_copy(&layout_, &layout) < 0) reset();
}

void TChannelLayout::reset() {
    // The entry point is null until avutil is loaded, and an empty layout may be destroyed before
    // then.
    if (av_channel_layout_uninit) av_channel_layout_uninit(&layout_);
    layout_ = AVChannelLayout{};
}

} // namespace rvn
