// The display: pictures copied into the YUV overlay of their queue slot and
// shown scaled into the window with borders; subtitles blended in; the
// waveform and spectrum of the sound; the close of a file's state.

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/AVCodecStubs.h"
#include "media/AVUtilStubs.h"
#include "media/FFLog.h"
#include "media/SwScaleStubs.h"
#include "player/FFPlay.h"

namespace rvn {

namespace {

uint32_t background(TCustomPlayer* player) {
    const uint8_t* c = player->background_color;
    return player->SDL.SDL_MapRGB(player->screen->format, c[0], c[1], c[2]);
}

void update_rect(TCustomPlayer* player, int x, int y, int w, int h) {
    std::lock_guard lock(player->DisplayLock);
    player->SDL.SDL_UpdateRect(player->screen, x, y, static_cast<Uint32>(w), static_cast<Uint32>(h));
}

// The overlay's planes as a YUV 4:2:0 picture: YV12 keeps V before U.
TPicture overlay_picture(const SDL_Overlay* bmp) {
    TPicture pict;
    pict.data[0] = bmp->pixels[0];
    pict.data[1] = bmp->pixels[2];
    pict.data[2] = bmp->pixels[1];
    pict.linesize[0] = bmp->pitches[0];
    pict.linesize[1] = bmp->pitches[2];
    pict.linesize[2] = bmp->pitches[1];
    return pict;
}

// The scaler's format of a surface's pixels (little-endian words) when the
// player may write them without locking the surface; none otherwise, and SDL
// converts the overlay.
AVPixelFormat writable_screen_pix_fmt(const SDL_Surface* screen) {
    struct Layout {
        int bytes;
        Uint32 r, g, b;
        AVPixelFormat pix_fmt;
    };
    static constexpr Layout layouts[] = {
        {4, 0xFF0000, 0xFF00, 0xFF, AV_PIX_FMT_BGRA},  {4, 0xFF, 0xFF00, 0xFF0000, AV_PIX_FMT_RGBA},
        {3, 0xFF0000, 0xFF00, 0xFF, AV_PIX_FMT_BGR24}, {3, 0xFF, 0xFF00, 0xFF0000, AV_PIX_FMT_RGB24},
        {2, 0xF800, 0x7E0, 0x1F, AV_PIX_FMT_RGB565LE}, {2, 0x7C00, 0x3E0, 0x1F, AV_PIX_FMT_RGB555LE},
    };
    if (!screen || SDL_MUSTLOCK(screen)) return AV_PIX_FMT_NONE;
    const SDL_PixelFormat* f = screen->format;
    for (const Layout& l : layouts)
        if (f->BytesPerPixel == l.bytes && f->Rmask == l.r && f->Gmask == l.g && f->Bmask == l.b)
            return l.pix_fmt;
    return AV_PIX_FMT_NONE;
}

// SDL's dummy driver offers 8 bits for "any depth", where overlays cannot be made.
int video_mode_bits(TCustomPlayer* player) {
    char name[32] = {};
    if (player->SDL.SDL_VideoDriverName(name, sizeof(name)) && std::strcmp(name, "dummy") == 0) return 32;
    return 0;
}

} // namespace

void fill_rectangle(TCustomPlayer* player, SDL_Surface* screen, int x, int y, int w, int h, uint32_t color,
                    bool update) {
    SDL_Rect rect{static_cast<Sint16>(x), static_cast<Sint16>(y), static_cast<Uint16>(std::max(w, 0)),
                  static_cast<Uint16>(std::max(h, 0))};
    player->SDL.SDL_FillRect(screen, &rect, color);
    if (update && w > 0 && h > 0) update_rect(player, x, y, w, h);
}

void fill_border(TCustomPlayer* player, int xleft, int ytop, int width, int height, int x, int y, int w,
                 int h, uint32_t color, bool update) {
    const int left = std::max(x, 0);
    const int right = std::max(width - (x + w), 0);
    const int top = std::max(y, 0);
    const int bottom = std::max(height - (y + h), 0);
    fill_rectangle(player, player->screen, xleft, ytop, left, height, color, update);
    fill_rectangle(player, player->screen, xleft + width - right, ytop, right, height, color, update);
    fill_rectangle(player, player->screen, xleft + left, ytop, width - left - right, top, color, update);
    fill_rectangle(player, player->screen, xleft + left, ytop + height - bottom, width - left - right, bottom,
                   color, update);
}

void calculate_display_rect(SDL_Rect* rect, int scr_xleft, int scr_ytop, float aspect, AVRational sar,
                            int pic_width, int pic_height, int scr_height, int scr_width) {
    double aspect_ratio;
    if (aspect > 0) {
        aspect_ratio = aspect;
    } else {
        aspect_ratio = sar.num == 0 ? 0 : av_q2d(sar);
        if (aspect_ratio <= 0.0) aspect_ratio = 1.0;
        aspect_ratio *= static_cast<double>(pic_width) / pic_height;
    }
    int height = scr_height;
    int width = static_cast<int>(std::lrint(height * aspect_ratio)) & ~1;
    if (width > scr_width) {
        width = scr_width;
        height = static_cast<int>(std::lrint(width / aspect_ratio)) & ~1;
    }
    const int x = (scr_width - width) / 2;
    const int y = (scr_height - height) / 2;
    rect->x = static_cast<Sint16>(scr_xleft + x);
    rect->y = static_cast<Sint16>(scr_ytop + y);
    rect->w = static_cast<Uint16>(std::max(width, 1));
    rect->h = static_cast<Uint16>(std::max(height, 1));
}

void set_default_window_size(TCustomPlayer* player, int width, int height, AVRational sar) {
    SDL_Rect rect;
    calculate_display_rect(&rect, 0, 0, 0, sar, width, height, height, 32767);
    player->default_width = rect.w / 2 * 2;
    player->default_height = rect.h / 2 * 2;
}

int video_open(TCustomPlayer* player, VideoState* is, bool force_set_video_mode, QueuedFrame* vp) {
    if (vp && vp->width > 0) set_default_window_size(player, vp->width, vp->height, vp->sar);
    int w, h;
    if (player->is_full_screen && player->fs_screen_width > 0) {
        w = player->fs_screen_width;
        h = player->fs_screen_height;
    } else if (!player->is_full_screen && player->ScreenWidth > 0 && player->ScreenHeight > 0) {
        w = player->ScreenWidth;
        h = player->ScreenHeight;
    } else {
        w = player->default_width;
        h = player->default_height;
    }
    w = std::min(w, MAX_WINDOW_WIDTH);
    h = std::min(h, MAX_WINDOW_HEIGHT);
    SDL_Surface* screen = player->screen;
    if (screen && is->width == screen->w && screen->w == w && is->height == screen->h && screen->h == h &&
        !force_set_video_mode)
        return 0;
    Uint32 flags = SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL;
    flags |= player->is_full_screen ? SDL_FULLSCREEN : SDL_RESIZABLE;
    screen = player->SDL.SDL_SetVideoMode(w, h, video_mode_bits(player), flags);
    if (!screen) {
        player->ReportError("SDL: could not set video mode.");
        return -1;
    }
    player->screen = screen;
    const char* title = player->window_title.empty() ? DEFAULT_WINDOW_CAPTION : player->window_title.c_str();
    player->SDL.SDL_WM_SetCaption(title, title);
    is->width = screen->w;
    is->height = screen->h;
    fill_rectangle(player, screen, is->xleft, is->ytop, is->width, is->height, background(player), true);
    return 0;
}

void video_display(TCustomPlayer* player, VideoState* is) {
    if (!player->screen && video_open(player, is, false, nullptr) < 0) return;
    if (is->audio_st && is->show_mode != TShowMode::Video)
        video_audio_display(player, is);
    else if (is->video_st)
        video_image_display(player, is);
}

namespace {

float display_aspect(TCustomPlayer* player, VideoState* is) {
    if (player->AspectRatio < 0 && is->width > 0 && is->height > 0)
        return static_cast<float>(is->width) / static_cast<float>(is->height);
    if (player->AspectRatio > 0) return player->AspectRatio;
    return 0;
}

// Blends the due subtitle into the picture, once per picture: a redisplay of
// the same picture (expose, pause) does not blend it again.
void blend_subtitle(TCustomPlayer* player, VideoState* is, QueuedFrame* vp) {
    if (!is->subtitle_st || vp->sub_blended || frame_queue_nb_remaining(&is->subpq) == 0) return;
    QueuedFrame* sp = frame_queue_peek(&is->subpq);
    if (!(vp->pts >= sp->pts + sp->sub.start_display_time / 1000.0)) return;
    SDL_Overlay* bmp = vp->bmp.get();
    player->SDL.SDL_LockYUVOverlay(bmp);
    const TPicture pict = overlay_picture(bmp);
    for (unsigned i = 0; i < sp->sub.num_rects; i++)
        blend_subrect(pict, sp->sub.rects[i], bmp->w, bmp->h);
    player->SDL.SDL_UnlockYUVOverlay(bmp);
    vp->sub_blended = true;
}

// The surface's rectangle as a picture of the scaler.
TPicture screen_picture(SDL_Surface* screen, const SDL_Rect& rect) {
    TPicture pict;
    pict.data[0] = static_cast<uint8_t*>(screen->pixels) + static_cast<ptrdiff_t>(rect.y) * screen->pitch +
                   static_cast<ptrdiff_t>(rect.x) * screen->format->BytesPerPixel;
    pict.linesize[0] = screen->pitch;
    return pict;
}

// The scaler's direct converter, which a picture shown at its own size takes,
// writes whole blocks of 8 pixels with 16-byte stores: the surface takes them
// as they are when the rectangle is made of such blocks and its rows are so
// aligned. Other pictures go through the conversion's own padded picture.
bool converts_into_screen(const QueuedFrame* vp, const SDL_Rect& rect, const TPicture& screen) {
    return rect.w == vp->width && rect.h == vp->height && rect.w % 8 == 0 &&
           reinterpret_cast<uintptr_t>(screen.data[0]) % 16 == 0 && screen.linesize[0] % 16 == 0;
}

// Converts the overlay into the screen's rectangle through the scaler, with
// the picture's own matrix and range and the scaler's vector code: SDL's
// software conversion knows BT.601 in full range only, in plain C. False when
// the overlay is left to SDL.
bool display_through_scaler(TCustomPlayer* player, VideoState* is, QueuedFrame* vp, const SDL_Rect& rect) {
    SDL_Surface* screen = player->screen;
    const AVPixelFormat format = vp->screen_pix_fmt;
    if (format == AV_PIX_FMT_NONE || writable_screen_pix_fmt(screen) != format || rect.w <= 0 || rect.h <= 0)
        return false;
    ScreenConversion& c = is->screen_conversion;
    // A stretched picture is filtered, unlike SDL's nearest pixels.
    c.context.reset(sws_getCachedContext(c.context.release(), vp->width, vp->height, AV_PIX_FMT_YUV420P,
                                         rect.w, rect.h, format, SWS_BILINEAR, nullptr, nullptr, nullptr));
    const TPicture target = screen_picture(screen, rect);
    const bool direct = converts_into_screen(vp, rect, target);
    if (!c.context || (!direct && !c.rgb.Make(format, rect.w, rect.h))) return false;
    const TPicture& rgb = direct ? target : c.rgb.Picture;
    SetScalerColours(c.context.get(), vp->colours, AV_PIX_FMT_YUV420P);
    SDL_Overlay* bmp = vp->bmp.get();
    std::lock_guard lock(player->DisplayLock);
    player->SDL.SDL_LockYUVOverlay(bmp);
    const TPicture yuv = overlay_picture(bmp);
    sws_scale(c.context.get(), yuv.data, yuv.linesize, 0, vp->height, rgb.data, rgb.linesize);
    player->SDL.SDL_UnlockYUVOverlay(bmp);
    if (!direct) {
        const size_t row = static_cast<size_t>(rect.w) * screen->format->BytesPerPixel;
        for (int y = 0; y < rect.h; y++)
            std::memcpy(target.data[0] + static_cast<ptrdiff_t>(y) * target.linesize[0],
                        rgb.data[0] + static_cast<ptrdiff_t>(y) * rgb.linesize[0], row);
    }
    player->SDL.SDL_UpdateRect(screen, rect.x, rect.y, static_cast<Uint32>(rect.w),
                               static_cast<Uint32>(rect.h));
    return true;
}

} // namespace

void video_image_display(TCustomPlayer* player, VideoState* is) {
    QueuedFrame* vp = frame_queue_peek(&is->pictq);
    if (!vp->bmp) return;
    blend_subtitle(player, is, vp);
    SDL_Rect rect;
    calculate_display_rect(&rect, is->xleft, is->ytop, display_aspect(player, is), vp->sar, vp->width,
                           vp->height, is->height, is->width);
    player->UpdateDisplayRect(rect);
    if (!display_through_scaler(player, is, vp, rect)) {
        std::lock_guard lock(player->DisplayLock);
        player->SDL.SDL_DisplayYUVOverlay(vp->bmp.get(), &rect);
    }
    const SDL_Rect& last = is->last_display_rect;
    if (rect.x != last.x || rect.y != last.y || rect.w != last.w || rect.h != last.h || is->force_refresh) {
        fill_border(player, is->xleft, is->ytop, is->width, is->height, rect.x, rect.y, rect.w, rect.h,
                    background(player), true);
        is->last_display_rect = rect;
    }
}

// ---------------------------------------------------------------------------
// Pictures into overlays

void alloc_picture(TCustomPlayer* player, VideoState* is) {
    QueuedFrame* vp = &is->pictq.queue[is->pictq.windex];
    vp->bmp.reset();
    video_open(player, is, false, vp);
    player->SetVideoSize(vp->width, vp->height);
    if (player->screen)
        vp->bmp = SDLOverlayPtr(
            player->SDL.SDL_CreateYUVOverlay(vp->width, vp->height, SDL_YV12_OVERLAY, player->screen),
            SDLOverlayDeleter{player->SDL.SDL_FreeYUVOverlay});
    SDL_Overlay* bmp = vp->bmp.get();
    int64_t bufferdiff = 0;
    if (bmp) {
        player->SDL.SDL_LockYUVOverlay(bmp);
        bufferdiff = std::llabs(bmp->pixels[0] - bmp->pixels[1]);
        player->SDL.SDL_UnlockYUVOverlay(bmp);
    }
    if (!bmp || bmp->pitches[0] < vp->width ||
        bufferdiff < static_cast<int64_t>(vp->height) * bmp->pitches[0]) {
        // The decoder waiting for this slot sees alloc_failed; the event loop
        // closes the file the normal way.
        player->ReportError(
            bmp ? StrFmt("Error: the video system does not support an image size of %dx%d pixels. "
                         "Try using -lowres or -vf \"scale=w:h\" to reduce the image size.",
                         vp->width, vp->height)
                : StrFmt("SDL_CreateYUVOverlay() error: %s", player->SDL.SDL_GetError()));
        std::lock_guard lock(is->pictq.mutex);
        vp->alloc_failed = 1;
        is->pictq.cond.notify_all();
        push_quit_event(player, is);
        return;
    }
    std::lock_guard lock(is->pictq.mutex);
    vp->screen_pix_fmt = bmp->hw_overlay ? AV_PIX_FMT_NONE : writable_screen_pix_fmt(player->screen);
    vp->allocated = 1;
    is->pictq.cond.notify_all();
}

namespace {

// Has the play thread make the slot's overlay, and waits for it. False when
// the queue was aborted or no overlay could be made. The waits are woken on
// the picture queue's condition by alloc_picture, by the video queue's abort
// (frame_queue_signal after packet_queue_abort) and by request_abort.
bool wait_for_overlay(TCustomPlayer* player, VideoState* is, QueuedFrame* vp) {
    SDL_Event event{};
    event.type = FF_ALLOC_EVENT;
    event.user.data1 = is;
    player->SDL.SDL_PushEvent(&event);
    std::unique_lock lock(is->pictq.mutex);
    while (!vp->allocated && !vp->alloc_failed && !is->videoq.abort_request)
        is->pictq.cond.wait(lock);
    // Aborted while the event is pending: when it cannot be taken back, the play
    // thread is about to make the overlay, so wait for that to end (or for the
    // state's abort, should the play thread leave without making it).
    if (is->videoq.abort_request && !vp->allocated &&
        player->SDL.SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(FF_ALLOC_EVENT)) != 1) {
        while (!vp->allocated && !vp->alloc_failed && !is->abort_request)
            is->pictq.cond.wait(lock);
    }
    return vp->allocated && !is->videoq.abort_request;
}

// Copies the frame into the overlay picture, turned upside down when asked.
int copy_into_overlay(TCustomPlayer* player, VideoState* is, AVFrame* src_frame, QueuedFrame* vp,
                      TPicture pict, double pts) {
    TPicture src = TPicture::FromFrame(*src_frame);
    if (player->flip_vertical) {
        for (int i = 0; i < 3; i++) {
            const int rows = i == 0 ? src_frame->height : src_frame->height / 2;
            src.data[i] += src.linesize[i] * (rows - 1);
            src.linesize[i] = -src.linesize[i];
        }
    }
    const auto format = static_cast<AVPixelFormat>(src_frame->format);
    const TColourDetails colours = TColourDetails::FromFrame(*src_frame);
    if (!player->no_video_filter) {
        av_image_copy(pict.data, pict.linesize, const_cast<const uint8_t**>(src.data), src.linesize, format,
                      vp->width, vp->height);
        player->DoVideoHook(is, src, format, colours, vp->width, vp->height, pts, pict);
        return 0;
    }
    if (player->DoVideoHook(is, src, format, colours, vp->width, vp->height, pts, pict)) return 0;
    is->img_convert_ctx.reset(sws_getCachedContext(
        is->img_convert_ctx.release(), src_frame->width, src_frame->height, format, vp->width, vp->height,
        AV_PIX_FMT_YUV420P, static_cast<int>(player->sws_flags), nullptr, nullptr, nullptr));
    if (!is->img_convert_ctx) {
        player->ReportError("Cannot initialize the conversion context.");
        return -1;
    }
    sws_scale(is->img_convert_ctx.get(), src.data, src.linesize, 0, src_frame->height, pict.data,
              pict.linesize);
    return 0;
}

// The colours the overlay is to hold: the picture's own when the player
// converts it to the screen; else BT.601, in full range for SDL's software
// conversion, which takes samples so (a hardware overlay converts video range
// itself).
TColourDetails overlay_colours(const QueuedFrame* vp, const TColourDetails& source) {
    const AVColorRange range = source.Range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (vp->screen_pix_fmt != AV_PIX_FMT_NONE) return {source.Space, range};
    return {OVERLAY_COLOR_SPACE, vp->bmp->hw_overlay ? range : AVCOL_RANGE_JPEG};
}

// The remap from the frame's colours into the overlay's, made again only when
// either changes.
const TYUVRemap& overlay_remap(VideoState* is, const TColourDetails& source, const TColourDetails& target) {
    OverlayColours& c = is->overlay_colours;
    if (!c.made || c.source.Space != source.Space || c.source.Range != source.Range ||
        c.target.Range != target.Range) {
        c = {source, target, make_yuv_remap(source, target), true};
    }
    return c.remap;
}

// Where samples sit in a range: black and the spans of luma and chroma.
struct SampleRange {
    double black, luma_span, chroma_span;
};
SampleRange sample_range(const TColourDetails& colours) {
    return colours.FullRange(AV_PIX_FMT_YUV420P) ? SampleRange{0, 255, 255} : SampleRange{16, 219, 224};
}

// The RGB weights of a matrix, from the scaler's coefficients (made for
// limited-range chroma): r = y + rv v, g = y - gu u - gv v, b = y + bu u with
// y in 0..1 and u, v in -0.5..0.5.
struct RGBWeights {
    double rv, bu, gu, gv;
    explicit RGBWeights(const int* c)
        : rv(c[0] * scale), bu(c[1] * scale), gu(c[2] * scale), gv(c[3] * scale) {}
    double kr() const { return 1 - rv / 2; }
    double kb() const { return 1 - bu / 2; }

  private:
    static constexpr double scale = 224.0 / 255.0 / 65536.0;
};

int32_t fixed(double value) {
    return static_cast<int32_t>(std::lround(value * 65536.0));
}

uint8_t clip_fixed(int32_t value) {
    return static_cast<uint8_t>(std::clamp(value >> 16, 0, 255));
}

} // namespace

TYUVRemap make_yuv_remap(const TColourDetails& from, const TColourDetails& to) {
    TYUVRemap m;
    const int* fromCoefficients = from.Coefficients();
    const int* toCoefficients = to.Coefficients();
    m.same_matrix = std::equal(fromCoefficients, fromCoefficients + 4, toCoefficients);
    const SampleRange in = sample_range(from), out = sample_range(to);
    m.identity = m.same_matrix && in.black == out.black;
    const RGBWeights f(fromCoefficients), t(toCoefficients);
    // The target's luma of the source's RGB: y' = y + au u + av v.
    const double kr = t.kr(), kb = t.kb(), kg = 1 - kr - kb;
    const double au = m.same_matrix ? 0 : kb * f.bu - kg * f.gu;
    const double av = m.same_matrix ? 0 : kr * f.rv - kg * f.gv;
    for (int v = 0; v < 256; v++) {
        const auto i = static_cast<size_t>(v);
        const double y = (v - in.black) / in.luma_span, c = (v - 128) / in.chroma_span;
        m.luma[i] = fixed(out.black + out.luma_span * y + 0.5);
        m.luma_cb[i] = fixed(out.luma_span * au * c);
        m.luma_cr[i] = fixed(out.luma_span * av * c);
        m.cb_cb[i] = fixed(128 + out.chroma_span * (f.bu - au) / t.bu * c + 0.5);
        m.cb_cr[i] = fixed(-out.chroma_span * av / t.bu * c);
        m.cr_cr[i] = fixed(128 + out.chroma_span * (f.rv - av) / t.rv * c + 0.5);
        m.cr_cb[i] = fixed(-out.chroma_span * au / t.rv * c);
        m.luma8[i] = clip_fixed(m.luma[i]);
        m.cb8[i] = clip_fixed(m.cb_cb[i]);
        m.cr8[i] = clip_fixed(m.cr_cr[i]);
    }
    return m;
}

namespace {

void remap_plane(uint8_t* data, int linesize, int width, int height, const std::array<uint8_t, 256>& table) {
    for (int y = 0; y < height; y++) {
        uint8_t* row = data + static_cast<ptrdiff_t>(y) * linesize;
        for (int x = 0; x < width; x++)
            row[x] = table[row[x]];
    }
}

} // namespace

void remap_yuv(const TPicture& pict, int width, int height, const TYUVRemap& m) {
    const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
    if (m.same_matrix) {
        remap_plane(pict.data[0], pict.linesize[0], width, height, m.luma8);
        remap_plane(pict.data[1], pict.linesize[1], chroma_width, chroma_height, m.cb8);
        remap_plane(pict.data[2], pict.linesize[2], chroma_width, chroma_height, m.cr8);
        return;
    }
    std::vector<int32_t> luma_shift(static_cast<size_t>(chroma_width));
    for (int cy = 0; cy < chroma_height; cy++) {
        uint8_t* cb = pict.data[1] + static_cast<ptrdiff_t>(cy) * pict.linesize[1];
        uint8_t* cr = pict.data[2] + static_cast<ptrdiff_t>(cy) * pict.linesize[2];
        for (int x = 0; x < chroma_width; x++) {
            const size_t u = cb[x], v = cr[x];
            luma_shift[static_cast<size_t>(x)] = m.luma_cb[u] + m.luma_cr[v];
            cb[x] = clip_fixed(m.cb_cb[u] + m.cb_cr[v]);
            cr[x] = clip_fixed(m.cr_cb[u] + m.cr_cr[v]);
        }
        for (int y = cy * 2; y < std::min(cy * 2 + 2, height); y++) {
            uint8_t* row = pict.data[0] + static_cast<ptrdiff_t>(y) * pict.linesize[0];
            for (int x = 0; x < width; x++)
                row[x] = clip_fixed(m.luma[row[x]] + luma_shift[static_cast<size_t>(x / 2)]);
        }
    }
}

int queue_picture(TCustomPlayer* player, VideoState* is, AVFrame* src_frame, double pts, double duration,
                  int64_t pos, int serial) {
    QueuedFrame* vp = frame_queue_peek_writable(&is->pictq);
    if (!vp) return -1;
    vp->sar = src_frame->sample_aspect_ratio;
    const int width = round_to_even(src_frame->width);
    const int height = round_to_even(src_frame->height);
    if (!vp->bmp || !vp->allocated || vp->width != width || vp->height != height) {
        vp->allocated = 0;
        vp->alloc_failed = 0;
        vp->width = width;
        vp->height = height;
        if (!wait_for_overlay(player, is, vp)) return -1;
    }
    SDL_Overlay* bmp = vp->bmp.get();
    player->SDL.SDL_LockYUVOverlay(bmp);
    const TPicture pict = overlay_picture(bmp);
    int ret = copy_into_overlay(player, is, src_frame, vp, pict, pts);
    const TColourDetails source = TColourDetails::FromFrame(*src_frame);
    vp->colours = overlay_colours(vp, source);
    if (ret == 0) {
        player->DoFrameHook(is, pict, AV_PIX_FMT_YUV420P, vp->width, vp->height, pts);
        const TYUVRemap& remap = overlay_remap(is, source, vp->colours);
        if (!remap.identity) remap_yuv(pict, vp->width, vp->height, remap);
        duplicate_right_border_pixels(bmp);
    }
    player->SDL.SDL_UnlockYUVOverlay(bmp);
    if (ret < 0) return ret;
    vp->pts = pts;
    vp->duration = duration;
    vp->pos = pos;
    vp->serial = serial;
    vp->sub_blended = false;
    frame_queue_push(&is->pictq);
    is->pictures_queued++;
    return 0;
}

void duplicate_right_border_pixels(SDL_Overlay* bmp) {
    for (int i = 0; i < 3; i++) {
        const int width = i > 0 ? bmp->w >> 1 : bmp->w;
        const int height = i > 0 ? bmp->h >> 1 : bmp->h;
        if (bmp->pitches[i] <= width) continue;
        const uint8_t* maxp = bmp->pixels[i] + bmp->pitches[i] * height - 1;
        for (uint8_t* p = bmp->pixels[i] + width - 1; p < maxp; p += bmp->pitches[i])
            p[1] = p[0];
    }
}

namespace {

// ((old << s) * (255 - a) + sum * a) / (255 << s): a sum of 2^s samples over old.
int alpha_blend(int a, int oldp, int sum, int s) {
    return (((oldp << s) * (255 - a)) + sum * a) / (255 << s);
}

} // namespace

void blend_subrect(const TPicture& dst, const AVSubtitleRect* rect, int imgw, int imgh) {
    // The part of the rectangle inside the picture; the rest is left out.
    const int x0 = std::clamp(rect->x, 0, imgw), y0 = std::clamp(rect->y, 0, imgh);
    const int x1 = std::clamp(rect->x + rect->w, 0, imgw), y1 = std::clamp(rect->y + rect->h, 0, imgh);
    if (x1 <= x0 || y1 <= y0) return;
    const auto* pal = reinterpret_cast<const uint32_t*>(rect->data[1]);
    const auto ayuv = [&](int x, int y) {
        return pal[rect->data[0][(y - rect->y) * rect->linesize[0] + x - rect->x]];
    };
    for (int y = y0; y < y1; y++) {
        uint8_t* lum = dst.data[0] + y * dst.linesize[0];
        for (int x = x0; x < x1; x++) {
            const uint32_t c = ayuv(x, y);
            lum[x] =
                static_cast<uint8_t>(alpha_blend(static_cast<int>(c >> 24), lum[x], (c >> 16) & 0xFF, 0));
        }
    }
    // Chroma per 2x2 block, over the pixels of the block that the rectangle covers (1, 2 or 4).
    for (int cy = y0 >> 1; cy <= (y1 - 1) >> 1; cy++) {
        for (int cx = x0 >> 1; cx <= (x1 - 1) >> 1; cx++) {
            int count = 0, sum_a = 0, sum_u = 0, sum_v = 0;
            for (int y = std::max(cy * 2, y0); y < std::min(cy * 2 + 2, y1); y++)
                for (int x = std::max(cx * 2, x0); x < std::min(cx * 2 + 2, x1); x++) {
                    const uint32_t c = ayuv(x, y);
                    sum_a += static_cast<int>(c >> 24);
                    sum_u += (c >> 8) & 0xFF;
                    sum_v += c & 0xFF;
                    count++;
                }
            const int s = count == 4 ? 2 : count == 2 ? 1 : 0;
            uint8_t* cb = dst.data[1] + cy * dst.linesize[1] + cx;
            uint8_t* cr = dst.data[2] + cy * dst.linesize[2] + cx;
            *cb = static_cast<uint8_t>(alpha_blend(sum_a >> 2, *cb, sum_u, s));
            *cr = static_cast<uint8_t>(alpha_blend(sum_a >> 2, *cr, sum_v, s));
        }
    }
}

// ---------------------------------------------------------------------------
// Sound as pictures

namespace {

int compute_mod(int a, int b) {
    return a < 0 ? a % b + b : a % b;
}

// Where the shown samples start in the ring: what is being heard now, and for
// waves the start of a rising zero crossing near it. The sample lock is held.
int audio_display_start(TCustomPlayer* player, VideoState* is, int channels, int data_used) {
    int delay = is->audio_write_buf_size / (2 * channels);
    const int64_t callback_time = player->last_audio_callback_time;
    if (callback_time) {
        const int64_t time_diff = static_cast<int64_t>(player->Now() * 1000000.0) - callback_time;
        delay -= static_cast<int>((time_diff * is->audio_tgt.freq) / 1000000);
    }
    delay += 2 * data_used;
    delay = std::max(delay, data_used);
    int i_start = compute_mod(is->sample_array_index - delay * channels, SAMPLE_ARRAY_SIZE);
    if (is->show_mode == TShowMode::Waves) {
        const int x = i_start;
        int h = INT_MIN;
        const int16_t* s = is->sample_array;
        for (int i = 0; i < 1000; i += channels) {
            const int idx = (SAMPLE_ARRAY_SIZE + x - i) % SAMPLE_ARRAY_SIZE;
            const int a = s[idx];
            const int b = s[(idx + 4 * channels) % SAMPLE_ARRAY_SIZE];
            const int c = s[(idx + 5 * channels) % SAMPLE_ARRAY_SIZE];
            const int d = s[(idx + 9 * channels) % SAMPLE_ARRAY_SIZE];
            const int score = a - d;
            if (h < score && (b ^ c) < 0) {
                h = score;
                i_start = idx;
            }
        }
    }
    return i_start;
}

void draw_waves(TCustomPlayer* player, VideoState* is, int channels, int i_start) {
    SDL_Surface* screen = player->screen;
    fill_rectangle(player, screen, is->xleft, is->ytop, is->width, is->height,
                   player->SDL.SDL_MapRGB(screen->format, 0, 0, 0), false);
    const uint32_t fgcolor = player->SDL.SDL_MapRGB(screen->format, 0xff, 0xff, 0xff);
    const int h = is->height / channels;
    const int h2 = (h * 9) / 20;
    for (int ch = 0; ch < channels; ch++) {
        int i = i_start + ch;
        const int y1 = is->ytop + ch * h + (h / 2);
        for (int x = 0; x < is->width; x++) {
            int y = (is->sample_array[i] * h2) >> 15;
            int ys = y1;
            if (y < 0) {
                y = -y;
                ys = y1 - y;
            }
            fill_rectangle(player, screen, is->xleft + x, ys, 1, y, fgcolor, false);
            i += channels;
            if (i >= SAMPLE_ARRAY_SIZE) i -= SAMPLE_ARRAY_SIZE;
        }
    }
    const uint32_t blue = player->SDL.SDL_MapRGB(screen->format, 0x00, 0x00, 0xff);
    for (int ch = 1; ch < channels; ch++)
        fill_rectangle(player, screen, is->xleft, is->ytop + ch * h, is->width, 1, blue, false);
    update_rect(player, is->xleft, is->ytop, is->width, is->height);
}

// False when the transform could not be had.
bool draw_spectrum(TCustomPlayer* player, VideoState* is, int channels, int i_start, int rdft_bits) {
    const int nb_freq = 1 << (rdft_bits - 1);
    if (rdft_bits != is->rdft_bits) {
        is->rdft.reset(av_rdft_init(rdft_bits, DFT_R2C));
        is->rdft_data.reset(static_cast<uint8_t*>(av_malloc_array(nb_freq, 4 * sizeof(FFTSample))));
        is->rdft_bits = rdft_bits;
    }
    if (!is->rdft || !is->rdft_data) return false;
    const int nb_display_channels = std::min(channels, 2);
    FFTSample* data[2];
    for (int ch = 0; ch < nb_display_channels; ch++) {
        data[ch] = reinterpret_cast<FFTSample*>(is->rdft_data.get()) + 2 * nb_freq * ch;
        int i = i_start + ch;
        for (int x = 0; x < 2 * nb_freq; x++) {
            const double w = (x - nb_freq) * (1.0 / nb_freq);
            data[ch][x] = static_cast<FFTSample>(is->sample_array[i] * (1.0 - w * w));
            i += channels;
            if (i >= SAMPLE_ARRAY_SIZE) i -= SAMPLE_ARRAY_SIZE;
        }
        av_rdft_calc(is->rdft.get(), data[ch]);
    }
    SDL_Surface* screen = player->screen;
    const double m = 1 / std::sqrt(static_cast<double>(nb_freq));
    for (int y = 0; y < is->height; y++) {
        const auto level = [&](const FFTSample* d) {
            return std::min(255L, std::lrint(std::sqrt(m * std::hypot(d[2 * y], d[2 * y + 1]))));
        };
        const long a = level(data[0]);
        const long b = nb_display_channels == 2 ? level(data[1]) : a;
        const uint32_t color = player->SDL.SDL_MapRGB(screen->format, static_cast<Uint8>(a),
                                                      static_cast<Uint8>(b), static_cast<Uint8>((a + b) / 2));
        fill_rectangle(player, screen, is->xpos, is->height - y, 1, 1, color, false);
    }
    update_rect(player, is->xpos, is->ytop, 1, is->height);
    if (!is->paused) is->xpos++;
    if (is->xpos >= is->width) is->xpos = is->xleft;
    return true;
}

} // namespace

void video_audio_display(TCustomPlayer* player, VideoState* is) {
    if (is->height < 5 || is->show_mode == TShowMode::Nb) return;
    int rdft_bits = 1;
    while ((1 << rdft_bits) < 2 * is->height)
        rdft_bits++;
    const int nb_freq = 1 << (rdft_bits - 1);
    const int channels = std::max(is->audio_tgt.channels(), 1);
    std::lock_guard lock(is->sample_lock);
    int i_start;
    if (!is->paused) {
        const int data_used = is->show_mode == TShowMode::Waves ? is->width : 2 * nb_freq;
        i_start = audio_display_start(player, is, channels, data_used);
        is->last_i_start = i_start;
    } else {
        i_start = is->last_i_start;
    }
    if (is->show_mode == TShowMode::Waves) {
        draw_waves(player, is, channels, i_start);
    } else if (!draw_spectrum(player, is, channels, i_start, rdft_bits)) {
        FFLogger().LogText(player, TLogLevel::llError,
                           "Failed to allocate buffers for RDFT, switching to waves display");
        is->show_mode = TShowMode::Waves;
    }
}

// ---------------------------------------------------------------------------
// Closing

void request_abort(VideoState* is) {
    is->abort_request = true;
    frame_queue_signal(&is->pictq);
}

void stream_close(TCustomPlayer* player, VideoState* is) {
    request_abort(is);
    // No reader waits for packets or frames any more, so that SDL's audio
    // thread can end its callback: it must be done with the state before it goes.
    for (auto [q, fq] :
         {std::pair{&is->videoq, &is->pictq}, {&is->audioq, &is->sampq}, {&is->subtitleq, &is->subpq}}) {
        packet_queue_abort(q);
        frame_queue_signal(fq);
    }
    close_audio_device(player, is);
    {
        std::lock_guard lock(is->continue_read_mutex);
        is->continue_read_thread.notify_all();
    }
    if (is->read_tid.joinable()) is->read_tid.join();
    // Decoders that the read thread's close left running end here.
    for (auto [d, fq] :
         {std::pair{&is->viddec, &is->pictq}, {&is->auddec, &is->sampq}, {&is->subdec, &is->subpq}})
        if (d->queue) decoder_abort(d, fq);
    packet_queue_destroy(&is->videoq);
    packet_queue_destroy(&is->audioq);
    packet_queue_destroy(&is->subtitleq);
    frame_queue_destroy(&is->pictq);
    frame_queue_destroy(&is->sampq);
    frame_queue_destroy(&is->subpq);
    is->img_convert_ctx.reset();
    is->screen_conversion = {};
}

void do_exit(TCustomPlayer* player) {
    // The component forgets the state first, under its lock: a host call that
    // comes meanwhile sees no file instead of queues being destroyed.
    VideoState* is;
    player->PlayerLock.Acquire();
    is = player->CurrentState();
    player->SetCurrentState(nullptr);
    player->PlayerLock.Release();
    if (is) {
        stream_close(player, is);
        delete is;
        player->screen = nullptr;
        player->QuitSDL();
    }
    av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

} // namespace rvn
