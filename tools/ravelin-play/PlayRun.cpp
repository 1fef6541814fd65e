#include "PlayRun.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "PlayOutput.h"
#include "controls/MainThreadPump.h"
#include "controls/PlayerHostWidget.h"
#include "media/FFLog.h"
#include "media/LocalFileIO.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/ReadFileGuard.h"
#include "platform/Text.h"
#include "player/FFPlay.h"

namespace rvn::play {
namespace {

using Clock = std::chrono::steady_clock;

const char* StateName(TPlayState state) {
    switch (state) {
    case TPlayState::psPlay:
        return "play";
    case TPlayState::psPause:
        return "pause";
    case TPlayState::psResume:
        return "resume";
    case TPlayState::psStep:
        return "step";
    case TPlayState::psStop:
        return "stop";
    case TPlayState::psEnd:
        return "end";
    }
    return "?";
}

int64_t Microseconds(double seconds) {
    return static_cast<int64_t>(seconds * 1e6 + 0.5);
}

TLogLevel LogLevelByName(const std::string& name) {
    return static_cast<TLogLevel>(std::max(LogLevelIndex(name), 0));
}

// Log lines up to the asked level go to the error stream, from any thread.
void LogToStandardError(const std::string& levelName) {
    const TLogLevel shown = LogLevelByName(levelName);
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetOnLog([shown](const void*, int, TLogLevel level, const std::string& message) {
        if (level <= shown) std::cerr << LogLevelName(level) << ": " << message << '\n';
    });
}

// Notes that the window was closed (the window manager's close button): the
// run then stops playing and ends.
class TCloseWatch : public QObject {
  public:
    bool Closed() const { return closed_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) closed_ = true;
        return QObject::eventFilter(watched, event);
    }

  private:
    bool closed_ = false;
};

// One run of the tool: the player, its event handlers and the main loop.
class TPlayRun {
  public:
    TPlayRun(const TPlaySettings& settings, TLinePrinter& out, TPlayerHostWidget* widget)
        : settings_(settings), out_(out), widget_(widget) {
        if (widget_) {
            widget_->SetPlayer(&player_);
            widget_->installEventFilter(&closeWatch_);
        }
    }
    ~TPlayRun() {
        if (widget_) {
            widget_->removeEventFilter(&closeWatch_);
            widget_->SetPlayer(nullptr);
        }
    }

    int Run();

  private:
    void Configure();
    void BindEvents();
    void WatchForSnapshot();
    bool PlayOnce();
    void TakePictures();
    void TakeSnapshot();
    // The picture asked for was not written: the run fails with the reason.
    void PictureFailed(const char* what, const std::string& reason);
    void Pump(std::chrono::milliseconds slice);
    void Exit(int status, const std::string& message);
    // Microseconds of the tool's own clock since the run began: what the
    // position lines are timed by.
    int64_t SinceStart() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
    }

    const TPlaySettings& settings_;
    TLinePrinter& out_;
    TPlayerHostWidget* widget_;
    TRARiraro player_;
    TThreadCPU cpu_;
    const Clock::time_point started_ = Clock::now();
    Clock::time_point lastSample_{};
    std::string rawAudio_;
    int audioRate_ = 0, audioChannels_ = 0;
    // Set by the event handlers (main thread), read by the loop.
    bool ended_ = false, stopped_ = false, openFailed_ = false;
    TCloseWatch closeWatch_;
    int64_t lastPosition_ = AV_NOPTS_VALUE;
    bool snapshotDone_ = false, screenshotDone_ = false;
    // The first decoded picture at or after the snapshot's time, kept by the
    // video hook on the decoder's thread.
    struct TDecodedPicture {
        TBitmap Bitmap;
        int64_t Pts = AV_NOPTS_VALUE;
    };
    std::mutex snapshotLock_;
    std::optional<TDecodedPicture> snapshotPicture_;
    std::string pictureError_; // why a picture asked for was not written
};

void TPlayRun::Configure() {
    player_.DisableAudio = settings_.NoAudio;
    if (settings_.Sound)
        player_.AudioDriver = TAudioDriver::adDefault;
    else if (!settings_.AudioOut.empty())
        player_.AudioDriver = TAudioDriver::adDisk;
    else
        player_.AudioDriver = TAudioDriver::adDummy;
    if (!settings_.AudioOut.empty()) {
        rawAudio_ = settings_.AudioOut + ".raw";
        setenv("SDL_DISKAUDIOFILE", rawAudio_.c_str(), 1);
        // The player paces the disk device by each buffer's length: SDL adds no wait of its own.
        setenv("SDL_DISKAUDIODELAY", "0", 1);
    }
    player_.VideoDriver = widget_ ? TVideoDriver::vdDefault : TVideoDriver::vdDummy;
    if (widget_) player_.window_title = widget_->windowTitle().toStdString(); // SDL names the window too
    player_.SetAudioVolume(settings_.Volume);
    player_.Mute = settings_.Mute;
    player_.SetAspectRatio(static_cast<float>(settings_.Aspect));
    player_.SetSyncType(settings_.SyncType.value_or(TSyncType::AudioMaster));
    player_.SetPlaybackSpeed(settings_.Speed);
    if (settings_.ReadTimeoutMs) player_.SetReadTimeout(*settings_.ReadTimeoutMs);
}

void TPlayRun::BindEvents() {
    player_.OnFileOpen = [this](void*, int64_t duration, int width, int height, int& screenWidth,
                                int& screenHeight) {
        if (screenWidth == 0 || screenHeight == 0) {
            screenWidth = widget_ ? widget_->PixelWidth() : player_.default_width;
            screenHeight = widget_ ? widget_->PixelHeight() : player_.default_height;
        }
        player_.AudioFormat(audioRate_, audioChannels_);
        out_.Line(StrFmt("open duration=%" PRId64 " width=%d height=%d screen=%dx%d", duration, width, height,
                         screenWidth, screenHeight));
    };
    player_.OnState = [this](void*, TPlayState state) {
        out_.Line(StrFmt("state name=%s", StateName(state)));
        if (state == TPlayState::psEnd) ended_ = true;
        if (state == TPlayState::psStop) stopped_ = true;
    };
    player_.OnPosition = [this](void*, int64_t pts) {
        out_.Line(StrFmt("position pts=%" PRId64 " clock=%" PRId64, pts, SinceStart()));
        lastPosition_ = pts;
    };
    player_.OnOpenFailed = [this](void*) {
        openFailed_ = true;
        out_.Line("openfailed message=" + JsonString(player_.LastError()));
    };
}

void TPlayRun::Pump(std::chrono::milliseconds slice) {
    if (widget_) QApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(slice.count()));
    CheckSynchronize(widget_ ? std::chrono::milliseconds(1) : slice);
    const Clock::time_point now = Clock::now();
    if (now - lastSample_ >= std::chrono::milliseconds(100)) {
        cpu_.Sample();
        lastSample_ = now;
    }
}

void TPlayRun::PictureFailed(const char* what, const std::string& reason) {
    if (pictureError_.empty()) pictureError_ = StrFmt("the %s was not written: %s", what, reason.c_str());
}

// Pictures asked for at a position are taken once playback has reached it; a
// file that reports no position (a single picture) is at its start.
void TPlayRun::TakePictures() {
    const int64_t position = lastPosition_ == AV_NOPTS_VALUE ? 0 : lastPosition_;
    if (settings_.Snapshot && !snapshotDone_ && position >= Microseconds(settings_.Snapshot->AtSeconds))
        TakeSnapshot();
    if (lastPosition_ == AV_NOPTS_VALUE) return;
    if (settings_.Screenshot && !screenshotDone_ &&
        lastPosition_ >= Microseconds(settings_.Screenshot->AtSeconds)) {
        screenshotDone_ = true;
        TBitmap surface;
        if (!player_.Screenshot(surface))
            PictureFailed("screenshot", "no picture was shown");
        else if (!SaveBMP(surface, settings_.Screenshot->File))
            PictureFailed("screenshot", settings_.Screenshot->File + ": " + SysErrorMessage(errno));
        else
            out_.Line(StrFmt("screenshot width=%d height=%d file=%s", surface.Width, surface.Height,
                             JsonString(settings_.Screenshot->File).c_str()));
    }
}

// The picture newest in the decoder moves on between two passes of the loop:
// the snapshot is the picture the video hook kept as it was decoded, taken
// once playback has reached its time (until it is decoded, at a later pass).
void TPlayRun::WatchForSnapshot() {
    if (!settings_.Snapshot) return;
    const int64_t at = Microseconds(settings_.Snapshot->AtSeconds);
    player_.SetOnVideoHook([this, at](void*, TBitmap& bitmap, int64_t pts, bool& update) {
        update = false;
        if (pts == AV_NOPTS_VALUE || pts < at) return;
        {
            std::lock_guard guard(snapshotLock_);
            if (!snapshotPicture_) snapshotPicture_ = TDecodedPicture{bitmap, pts};
        }
        player_.VideoHook = false; // no picture is converted for it any more
    });
    player_.VideoHook = true;
}

void TPlayRun::TakeSnapshot() {
    std::optional<TDecodedPicture> picture;
    {
        std::lock_guard guard(snapshotLock_);
        picture = snapshotPicture_;
    }
    if (!picture) return;
    snapshotDone_ = true;
    if (!SaveBMP(picture->Bitmap, settings_.Snapshot->File)) {
        PictureFailed("snapshot", settings_.Snapshot->File + ": " + SysErrorMessage(errno));
        return;
    }
    out_.Line(StrFmt("snapshot pts=%" PRId64 " width=%d height=%d file=%s", picture->Pts,
                     picture->Bitmap.Width, picture->Bitmap.Height,
                     JsonString(settings_.Snapshot->File).c_str()));
}

bool TPlayRun::PlayOnce() {
    ended_ = stopped_ = openFailed_ = false;
    lastPosition_ = AV_NOPTS_VALUE;
    if (settings_.SeekSeconds) player_.play_start = Microseconds(*settings_.SeekSeconds);
    if (!player_.Open(settings_.File, widget_, settings_.Paused)) {
        if (!openFailed_) out_.Line("openfailed message=" + JsonString(player_.LastError()));
        return false;
    }
    const Clock::time_point start = Clock::now();
    const auto durationDone = [&] {
        return settings_.DurationSeconds &&
               Clock::now() - start >= std::chrono::duration<double>(*settings_.DurationSeconds);
    };
    while (!ended_ && !stopped_ && !durationDone() && !closeWatch_.Closed() && pictureError_.empty()) {
        Pump(std::chrono::milliseconds(10));
        TakePictures();
    }
    // The last picture stays shown at the end: a snapshot due by then is taken now.
    TakePictures();
    if (settings_.Snapshot && !snapshotDone_)
        PictureFailed("snapshot",
                      StrFmt("no picture was shown at or after %g s", settings_.Snapshot->AtSeconds));
    const bool played = ended_ || (!stopped_ && (settings_.DurationSeconds || closeWatch_.Closed()));
    player_.Stop(true);
    const Clock::time_point stopAt = Clock::now();
    while (!stopped_ && Clock::now() - stopAt < std::chrono::seconds(5))
        Pump(std::chrono::milliseconds(10));
    return played && player_.LastError().empty() && pictureError_.empty();
}

void TPlayRun::Exit(int status, const std::string& message) {
    cpu_.Sample();
    const TFrameCounts counts = player_.FrameCounts();
    out_.Line(StrFmt("exit status=%d shown=%" PRId64 " early=%" PRId64 " late=%" PRId64
                     " cpu_own=%.3f cpu_decode=%.3f message=%s",
                     status, counts.Shown, counts.Early, counts.Late, cpu_.OwnSeconds(), cpu_.DecodeSeconds(),
                     JsonString(message).c_str()));
}

int TPlayRun::Run() {
    // Nothing that the playback reads is written over, by the tool's own
    // outputs or by anything else, until it ends: the file and what it names
    // (a playlist's later segments) are kept from the start.
    const ReadFileGuard::TRun guardRun(ReadFileGuard::TReadScope::AllThreads);
    AddLocalInputs(settings_.File);
    if (!player_.LoadAVLib(std::string(), true)) {
        Exit(1, player_.LastError());
        return 1;
    }
    FFLogger().SetLogLevel(LogLevelByName(settings_.LogLevel));
    Configure();
    BindEvents();
    WatchForSnapshot();
    bool ok = true;
    for (int cycle = 0; cycle < settings_.Cycles && ok && !closeWatch_.Closed(); cycle++)
        ok = PlayOnce();
    if (!rawAudio_.empty()) {
        const int64_t frames = RawToWAV(rawAudio_, settings_.AudioOut, audioRate_, audioChannels_);
        std::filesystem::remove(rawAudio_);
        if (frames >= 0)
            out_.Line(StrFmt("audio rate=%d channels=%d frames=%" PRId64 " file=%s", audioRate_,
                             audioChannels_, frames, JsonString(settings_.AudioOut).c_str()));
    }
    // A refused write of the input says more than the failure it caused.
    const std::vector<std::string> refusals = ReadFileGuard::TakeAllRefusals();
    const int status = ok && refusals.empty() ? 0 : 1;
    const std::string& reason = !refusals.empty() ? refusals.front() : pictureError_;
    Exit(status, reason.empty() ? player_.LastError() : reason);
    return status;
}

} // namespace

int RunPlayer(const TPlaySettings& settings, int argc, char** argv) {
    LogToStandardError(settings.LogLevel);
    TLinePrinter out(std::cout);
    if (!settings.Window) return TPlayRun(settings, out, nullptr).Run();

    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const TMainThreadPump pump;
    TPlayerHostWidget widget;
    widget.setWindowTitle("ravelin-play");
    const qreal ratio = widget.devicePixelRatioF();
    widget.resize(static_cast<int>(settings.Window->first / ratio),
                  static_cast<int>(settings.Window->second / ratio));
    widget.show();
    const Clock::time_point shown = Clock::now();
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) &&
           Clock::now() - shown < std::chrono::seconds(5))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return TPlayRun(settings, out, &widget).Run();
}

} // namespace rvn::play
