/*
 * Plays one video in a dialog and lets the user mark a start and an end point in it. TPlayerClip
 * adapts the player component to TClipPlayer, so the form can work with another player handed to
 * it. The first show schedules OpenVideo; the player answers through OnFileOpen, which scales the
 * slider, and through position reports that move the thumb. The other way round, a slider change
 * becomes a seek, and SetSliderQuietly keeps the two directions from feeding each other. The
 * points are held in microseconds and, for the slider and labels, in milliseconds; the point
 * buttons set both.
 */
#include "app/ClipVideo.h"

#include "controls/PlayerHostWidget.h"
#include "controls/UiFont.h"
#include "controls/XPTrackBar.h"
#include "engine/CommLib.h"
#include "player/FFPlay.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace rvn {

namespace {

// Step of the arrow buttons while the video plays; when paused they move by frameStepMs_ instead.
constexpr int PlayingStepMs = 1000;
constexpr int SliderPageMs = 1000;
// The sound goes off closer than 0.5 s to the end and returns only beyond 1 s. The gap keeps it
// from switching back and forth around a single limit.
constexpr int64_t AutoMuteNearEndUs = 500000;
constexpr int64_t UnmuteBeforeEndUs = 1000000;
// Speeds from here up count as normal, so the test does not hang on an exact comparison with 1.0.
constexpr double NormalSpeedLeast = 0.9;
constexpr double SlowSpeed = 0.2;
constexpr int PlayerFullVolume = 128;

int64_t Rounded(double value) {
    return std::llround(value);
}

// Scales 0 to 100 percent onto the player's 0 to 128: 50 becomes 64 and 33 becomes 42.
int ToPlayerVolume(int volume) {
    return static_cast<int>(Rounded(volume * double(PlayerFullVolume) / 100));
}

// Reverses ToPlayerVolume. The player's scale is the finer one, so a percentage survives the round
// trip: 33 goes to 42, and 42 is 32.8, which rounds to 33.
int FromPlayerVolume(int volume) {
    return static_cast<int>(Rounded(volume * 100.0 / PlayerFullVolume));
}

// Milliseconds on a clock that does not jump when the system time is set, which suits measuring
// the pause after a drag. The value has meaning only as a difference.
int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QPushButton* Button(const QString& caption, const QString& hint, const char* name) {
    auto* button = new QPushButton(caption);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setAutoDefault(false);
    return button;
}

// A label's caption up to and including its first ":", then the value.
void SetLabelValue(QLabel* label, const QString& value) {
    const QString caption = label->text();
    // Only the first colon counts, so the colons of an earlier time value go with it: "Selected:
    // 00:00:05.000" given "nil" becomes "Selected: nil".
    label->setText(caption.left(caption.indexOf(QLatin1Char(':')) + 1) + QLatin1Char(' ') + value);
}

// The player component behind the clip window, drawing into a host widget
// that fills the video panel.
class TPlayerClip : public TClipPlayer {
  public:
    // The callbacks are looked up at the time of each report, so the form can set them after
    // construction and clear them again before the player goes.
    TPlayerClip() {
        player_.OnFileOpen = [this](void*, int64_t duration, int, int, int&, int&) {
            if (OnFileOpen) OnFileOpen(duration);
        };
        player_.OnPosition = [this](void*, int64_t pts) {
            if (OnPosition) OnPosition(pts);
        };
    }
    // Playback stops before the host widget lets go of the player. The host belongs to the panel
    // and may already be gone, hence the check.
    ~TPlayerClip() override {
        player_.Stop(true);
        if (host_) host_->SetPlayer(nullptr);
    }

    bool LoadAVLib(const std::string& folder) override { return player_.LoadAVLib(folder, true); }
    bool Open(const std::string& fileName, QWidget* panel) override {
        // The host is created once, at the first open, and reused by later ones. Its geometry is
        // taken from the panel at that moment and is not adjusted afterwards, which fits a panel
        // of fixed size.
        if (!host_) {
            host_ = new TPlayerHostWidget(panel);
            host_->setObjectName(QStringLiteral("PlayerHost"));
            host_->setGeometry(panel->rect());
            host_->SetPlayer(&player_);
            QObject::connect(host_, &TPlayerHostWidget::clicked, [this] {
                if (OnClick) OnClick();
            });
            host_->show();
        }
        return player_.Open(fileName, host_, false);
    }
    bool Paused() const override { return player_.Paused(); }
    void Pause() override { player_.Pause(); }
    void Resume() override { player_.Resume(); }
    void Seek(TSeekFlags flags, int64_t pts) override { player_.Seek(flags, false, pts); }
    // -1 stands for "no position"; the form's handlers test for a negative value before using it.
    int64_t CurrentPTS() const override { return player_.FileOpen() ? player_.CurrentPTS() : -1; }
    bool Mute() const override { return player_.Mute; }
    void SetMute(bool mute) override { player_.Mute = mute; }
    int AudioVolume() const override { return player_.AudioVolume; }
    void SetAudioVolume(int volume) override { player_.SetAudioVolume(volume); }
    double PlaybackSpeed() const override { return player_.PlaybackSpeed(); }
    void SetPlaybackSpeed(double speed) override { player_.SetPlaybackSpeed(speed); }
    void SetSyncType(TSyncType syncType) override { player_.SetSyncType(syncType); }
    // Gives the rate as a fraction, or 0/0 when there is no open context or no valid video stream;
    // VideoPlayerFileOpen then stays with its default step.
    std::pair<int, int> FrameRate() const override {
        const TFFDecoder& decoder = player_.Decoder();
        const AVFormatContext* context = decoder.FormatContext();
        const int index = decoder.FirstVideoStreamIndex();
        if (!context || index < 0 || index >= static_cast<int>(context->nb_streams)) return {0, 0};
        const AVStream* stream = context->streams[index];
        // The average rate is preferred, but FFmpeg leaves it at zero when it is unknown, and
        // r_frame_rate is used then.
        const AVRational rate = stream->avg_frame_rate.num != 0 && stream->avg_frame_rate.den != 0
                                    ? stream->avg_frame_rate
                                    : stream->r_frame_rate;
        return {rate.num, rate.den};
    }

  private:
    TRARiraro player_;
    QPointer<TPlayerHostWidget> host_; // a child of the panel
};

} // namespace

std::unique_ptr<TClipPlayer> MakeClipPlayer() {
    return std::make_unique<TPlayerClip>();
}

// A null player means the built-in one; a caller can pass its own to run the window without the
// real component. The widgets start without a parent and get one when the layouts at the end take
// them in.
TVideoClipForm::TVideoClipForm(QWidget* owner, std::unique_ptr<TClipPlayer> player)
    : QDialog(owner), Now(SteadyMs), player_(player ? std::move(player) : MakeClipPlayer()),
      VideoPanel(new QWidget), Slider(new TXPTrackBar), MuteBtn(new QToolButton),
      VolumeSlider(new TXPTrackBar), TotalLabel(new QLabel(QStringLiteral("Total duration: "))),
      SelectedLabel(new QLabel(QStringLiteral("Selected: "))), WarningLabel(new QLabel) {
    setObjectName(QStringLiteral("VideoClipForm"));
    NameFormControls();
    setWindowTitle(QStringLiteral("Select a part of this video"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    WarningLabel->setText(QStringLiteral("The end point is not after the start point: set them again."));
    WarningLabel->setStyleSheet(QStringLiteral("color: #c00000"));
    QSizePolicy keepRoom = WarningLabel->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true); // the window keeps its size when it shows
    WarningLabel->setSizePolicy(keepRoom);
    WarningLabel->setVisible(false);
    VideoPanel->setFixedSize(PanelWidth, PanelHeight);
    // Without this Qt would not paint the panel's palette colour, and the area would not be black
    // before the video appears.
    VideoPanel->setAutoFillBackground(true);
    QPalette black = VideoPanel->palette();
    black.setColor(QPalette::Window, Qt::black);
    VideoPanel->setPalette(black);
    VideoPanel->installEventFilter(this);

    Slider->SetOrientation(Qt::Horizontal);
    // With a maximum of 0 SliderChange ignores the bar, so nothing seeks until VideoPlayerFileOpen
    // has set the real length.
    Slider->SetMax(0);
    Slider->SetSliderVisible(false);
    Slider->OnChange = [this](TXPTrackBar&) { SliderChange(); };

    auto* playBtn =
        Button(QStringLiteral("Play/Pause"), QStringLiteral("Plays or pauses a video"), "PlayBtn");
    auto* speedBtn =
        Button(QStringLiteral("Slow/Normal"),
               QStringLiteral("Switches between a normal and slow speed of video playback"), "SpeedBtn");
    auto* leftBtn = Button(QStringLiteral("<<<"), QStringLiteral("Go to the previous frame(s)"), "LeftBtn");
    auto* rightBtn = Button(QStringLiteral(">>>"), QStringLiteral("Go to the next frame(s)"), "RightBtn");
    auto* startBtn =
        Button(QStringLiteral("Start Point"), QStringLiteral("Sets the start point"), "StartBtn");
    auto* endBtn = Button(QStringLiteral("End Point"), QStringLiteral("Sets the end point"), "EndBtn");
    auto* okBtn =
        Button(QStringLiteral("Done."),
               QStringLiteral("Confirms that the currently selected part of this video will be included "
                              "in the result"),
               "OKBtn");
    auto* cancelBtn =
        Button(QStringLiteral("Cancel"), QStringLiteral("Closes this window without any changes"), "BitBtn1");
    connect(playBtn, &QPushButton::clicked, this, &TVideoClipForm::PlayBtnClick);
    connect(speedBtn, &QPushButton::clicked, this, &TVideoClipForm::SpeedBtnClick);
    connect(leftBtn, &QPushButton::clicked, this, &TVideoClipForm::LeftBtnClick);
    connect(rightBtn, &QPushButton::clicked, this, &TVideoClipForm::RightBtnClick);
    connect(startBtn, &QPushButton::clicked, this, &TVideoClipForm::StartBtnClick);
    connect(endBtn, &QPushButton::clicked, this, &TVideoClipForm::EndBtnClick);
    connect(okBtn, &QPushButton::clicked, this, &TVideoClipForm::OKBtnClick);
    connect(cancelBtn, &QPushButton::clicked, this, &TVideoClipForm::CancelBtnClick);

    MuteBtn->setToolTip(QStringLiteral("Mute"));
    MuteBtn->setCheckable(true);
    MuteBtn->setAutoRaise(true);
    QIcon speaker;
    // The Off and On states follow the button's checked state, so setChecked alone swaps the
    // picture.
    speaker.addPixmap(style()->standardPixmap(QStyle::SP_MediaVolume), QIcon::Normal, QIcon::Off);
    speaker.addPixmap(style()->standardPixmap(QStyle::SP_MediaVolumeMuted), QIcon::Normal, QIcon::On);
    MuteBtn->setIcon(speaker);
    connect(MuteBtn, &QToolButton::clicked, this, &TVideoClipForm::MuteBtnClick);
    VolumeSlider->setToolTip(QStringLiteral("Volume"));
    VolumeSlider->SetOrientation(Qt::Horizontal);
    VolumeSlider->SetMin(0);
    VolumeSlider->SetMax(100);
    VolumeSlider->setFixedWidth(110);
    VolumeSlider->OnChange = [this](TXPTrackBar&) { VolumeSliderChange(); };

    // The interface font: its name and size on the buttons that close the
    // window, its name on the labels.
    for (QPushButton* button : {okBtn, cancelBtn})
        button->setFont(GetUiMessageFont());
    for (QLabel* label : {TotalLabel, SelectedLabel}) {
        QFont font = label->font();
        font.setFamily(GetUiMessageFont().family());
        label->setFont(font);
    }

    // Room for the longest values, so that nothing moves while they change.
    for (QLabel* label : {TotalLabel, SelectedLabel}) {
        // Measured in bold because UpdateLabels makes a selected time bold, which is usually
        // wider.
        QFont bold = label->font();
        bold.setBold(true);
        label->setMinimumWidth(
            QFontMetrics(bold).horizontalAdvance(label->text() + QStringLiteral("00:00:00.000 ")));
    }

    auto* controls = new QHBoxLayout;
    for (QPushButton* button : {playBtn, speedBtn, leftBtn, rightBtn, startBtn, endBtn})
        controls->addWidget(button);
    controls->addStretch();
    controls->addWidget(MuteBtn);
    controls->addWidget(VolumeSlider);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(TotalLabel);
    bottom->addSpacing(24);
    bottom->addWidget(SelectedLabel);
    bottom->addStretch();
    bottom->addWidget(okBtn);
    bottom->addWidget(cancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(VideoPanel);
    layout->addWidget(Slider);
    layout->addLayout(controls);
    layout->addLayout(bottom);
    layout->addWidget(WarningLabel);
    // The window is sized by its layout alone, so the fixed panel size and the reserved label
    // widths decide how large it is.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The player gets its callbacks before OpenVideo can run, so the report of the opened file is
    // not missed.
    player_->OnFileOpen = [this](int64_t duration) { VideoPlayerFileOpen(duration); };
    player_->OnPosition = [this](int64_t pts) { VideoPlayerPosition(pts); };
    player_->OnClick = [this] { PlayBtnClick(); };
}

TVideoClipForm::~TVideoClipForm() {
    // The player stops before the panel it draws into goes; reports it still
    // delivers while it stops find no window.
    player_->OnFileOpen = nullptr;
    player_->OnPosition = nullptr;
    player_->OnClick = nullptr;
    player_.reset();
}

void TVideoClipForm::NameFormControls() {
    TVideoClipForm& controls = *this;
    RVN_VIDEO_CLIP_CONTROLS(RVN_NAME_CONTROL)
}

// Applies the sound settings and brings both forms of the selection into line. Microsecond points
// win when there are any, because they are the exact ones; otherwise they are derived from the
// caller's StartMs and EndMs, so 1500 ms becomes 1500000.
void TVideoClipForm::showEvent(QShowEvent* event) {
    player_->SetMute(Mute);
    MuteBtn->setChecked(Mute);
    VolumeSlider->setEnabled(!Mute);
    player_->SetAudioVolume(ToPlayerVolume(Volume));
    VolumeSlider->SetPosition(Volume);
    if (startUs_ + endUs_ > 0) {
        StartMs = Rounded(startUs_ * 0.001);
        EndMs = Rounded(endUs_ * 0.001);
    } else {
        startUs_ = StartMs * 1000;
        endUs_ = EndMs * 1000;
    }
    QDialog::showEvent(event);
    // Once, after the first show: the panel's native window exists by then.
    if (!opened_) {
        opened_ = true;
        // A zero timer runs after the current events are handled. With the form as context the
        // call is dropped if the form is destroyed first.
        QTimer::singleShot(0, this, &TVideoClipForm::OpenVideo);
    }
}

void TVideoClipForm::OpenVideo() {
    if (!isVisible()) return; // closed before it came to play
    // The library folder has to be loaded before Open, which depends on it for decoding.
    player_->LoadAVLib(ExePath + "RVNLib");
    player_->Open(SourceFile, VideoPanel);
}

// Both ways of closing pass through here, so Mute and Volume are kept after a cancel too. Mute
// comes from the button and not from the player, which may be silent only because of the automatic
// mute.
void TVideoClipForm::done(int result) {
    Mute = MuteBtn->isChecked();
    Volume = FromPlayerVolume(player_->AudioVolume());
    // Four zeros stand for "no part selected". Equal or reversed points end up the same way when
    // the window is closed without OK.
    if (endUs_ <= startUs_) StartMs = EndMs = startUs_ = endUs_ = 0;
    QDialog::done(result);
}

void TVideoClipForm::reject() {
    done(2);
}

void TVideoClipForm::OKBtnClick() {
    // A reversed selection is not dropped unseen: the window says so and stays.
    if (SelectionReversed()) {
        UpdateLabels();
        return;
    }
    // Points in the right order can still meet after rounding: 1000100 and 1000300 microseconds
    // are both 1000 ms, and such a pair is handed out as no selection.
    if (StartMs >= EndMs) StartMs = EndMs = 0;
    done(1);
}

// True once a point is set and the end is not after the start, so equal points count as well. Both
// at 0 means nothing was chosen, which is not an error.
bool TVideoClipForm::SelectionReversed() const {
    return startUs_ + endUs_ > 0 && endUs_ <= startUs_;
}

void TVideoClipForm::CancelBtnClick() {
    PlayBtnClick();
    done(2);
}

// Lets code move the slider without causing a seek: SliderChange returns while the flag is set.
// Calls must not be nested, because the inner one would clear the flag for the rest of the outer
// one.
void TVideoClipForm::SetSliderQuietly(const std::function<void()>& change) {
    sliderUpdating_ = true;
    change();
    sliderUpdating_ = false;
}

// Called when the file is open and its length known. The slider counts milliseconds, so 90500000
// microseconds give a maximum of 90500.
void TVideoClipForm::VideoPlayerFileOpen(int64_t duration) {
    durationUs_ = duration;
    // An unknown or empty duration leaves nothing to select or seek in.
    const int max = duration > 0 ? static_cast<int>(Rounded(duration * 0.001)) : 0;
    SetSliderQuietly([&] {
        Slider->SetMax(max);
        Slider->SetSelStart(static_cast<int>(StartMs));
        // An end of 0 means none was set, and the marked range then reaches to the end of the
        // video.
        Slider->SetSelEnd(EndMs != 0 ? static_cast<int>(EndMs) : max);
        Slider->SetPageSize(SliderPageMs);
        Slider->SetFrequency(Slider->Frequency());
        Slider->SetSliderVisible(duration > 0);
    });
    UpdateLabels();
    UpdateAudioControls();
    // An earlier selection is resumed at its start point.
    if (StartMs > 0) player_->Seek({}, startUs_);
    frameStepMs_ = DefaultFrameStepMs;
    const auto [num, den] = player_->FrameRate();
    // The product is taken in 64 bits and is 0 if either part is. The extra millisecond makes a
    // step a little longer than a frame: 25/1 gives 41, and 30000/1001 gives 33.37, so 34, where
    // 33 would fall short.
    if (int64_t{num} * den > 0) frameStepMs_ = static_cast<int>(Rounded(1000.0 / num * den)) + 1;
}

// Moves the thumb along with playback and handles the automatic mute. Everything here is skipped
// while paused, so an automatic mute also waits for playback to go on.
void TVideoClipForm::VideoPlayerPosition(int64_t pts) {
    // Held on the thumb or off it: the position is the user's until the
    // release has sought it, and reports of the old place wait.
    const bool held = Slider->Held();
    // The tick is renewed during a drag, so that for DragQuietMs after the release reports from
    // before the seek cannot pull the thumb back.
    if (held && !player_->Paused()) lastDragTick_ = Now();
    if (pts < 0 || durationUs_ <= 0 || player_->Paused() || held ||
        std::abs(lastDragTick_ - Now()) <= DragQuietMs)
        return;
    SetSliderQuietly([&] { Slider->SetPosition(SliderPositionOf(pts)); });
    const int64_t toEnd = std::abs(pts - durationUs_);
    // The sound goes off for the last half second (no click at the end), and
    // comes back with the user's setting once normal speed plays clear of it.
    if (toEnd < AutoMuteNearEndUs) {
        player_->SetMute(true);
        // The mute button is left as it is, since it holds the user's own choice for later. In a
        // 10 s video a report at 9.6 s mutes, and one at 8.9 s after a seek back restores that
        // choice.
        autoMuted_ = true;
    }
    if (autoMuted_ && player_->PlaybackSpeed() > NormalSpeedLeast && toEnd > UnmuteBeforeEndUs) {
        autoMuted_ = false;
        player_->SetMute(MuteBtn->isChecked());
    }
}

// Turns a change of the bar into a seek, unless it came through SetSliderQuietly. The position is
// scaled by the exact duration: 2500 of 10000 in a 10 s video seeks to 2500000 microseconds.
void TVideoClipForm::SliderChange() {
    // A press seeks at its release, once, where the bar then stands.
    if (sliderUpdating_ || Slider->Held() || Slider->Max() <= 0) return;
    player_->Seek({TSeekFlag::sfBackward, TSeekFlag::sfAny},
                  Rounded(double(durationUs_) * Slider->Position() / Slider->Max()));
}

// There is no seek here because the changed position reaches SliderChange through OnChange. That
// is why this must not go through SetSliderQuietly.
void TVideoClipForm::StepBy(int milliseconds) {
    Slider->SetPosition(Slider->Position() + milliseconds);
}

void TVideoClipForm::LeftBtnClick() {
    StepBy(player_->Paused() ? -frameStepMs_ : -PlayingStepMs);
}

void TVideoClipForm::RightBtnClick() {
    StepBy(player_->Paused() ? frameStepMs_ : PlayingStepMs);
}

// Serves the button as well as clicks on the picture and the panel.
void TVideoClipForm::PlayBtnClick() {
    if (player_->Paused()) {
        player_->Resume();
        return;
    }
    player_->Pause();
    // The reports come every few hundredths of a second: the thumb goes to
    // the picture the pause holds, so that steps start from there.
    const int64_t pts = player_->CurrentPTS();
    if (pts >= 0 && durationUs_ > 0 && !Slider->Held())
        SetSliderQuietly([&] { Slider->SetPosition(SliderPositionOf(pts)); });
}

// Converts microseconds to a place on the bar. The duration must be above 0, as it is the divisor;
// both callers check that first.
int TVideoClipForm::SliderPositionOf(int64_t pts) const {
    return static_cast<int>(Rounded(double(Slider->Max()) * pts / durationUs_));
}

// Toggles between 0.2 and 1.0. Returning to normal does not switch the sound on here: autoMuted_
// stays set, and the next position report more than a second from the end restores the user's
// setting.
void TVideoClipForm::SpeedBtnClick() {
    if (player_->PlaybackSpeed() >= NormalSpeedLeast) {
        // Slow motion is always silent.
        autoMuted_ = true;
        player_->SetMute(true);
        player_->SetPlaybackSpeed(SlowSpeed);
        // With the sound off the external clock sets the pace; normal speed goes back to following
        // the audio.
        player_->SetSyncType(TSyncType::ExternalClock);
    } else {
        player_->SetPlaybackSpeed(1.0);
        player_->SetSyncType(TSyncType::AudioMaster);
    }
}

void TVideoClipForm::StartBtnClick() {
    const int64_t pts = player_->CurrentPTS();
    if (pts < 0) return; // no position yet
    startUs_ = pts;
    StartMs = Rounded(pts * 0.001);
    // A first start point without an end selects through to the end of the video. The slider needs
    // no new end mark for it, as VideoPlayerFileOpen already put it at the maximum.
    if (endUs_ == 0) {
        endUs_ = durationUs_;
        EndMs = Rounded(durationUs_ * 0.001);
    }
    Slider->SetSelStart(static_cast<int>(StartMs));
    UpdateLabels();
}

void TVideoClipForm::EndBtnClick() {
    const int64_t pts = player_->CurrentPTS();
    if (pts < 0) return; // no position yet
    // A reported position can lie past the stated duration, so both forms of the end are capped.
    // The start may still be 0, which selects from the beginning.
    endUs_ = std::min(durationUs_, pts);
    EndMs = std::min<int64_t>(Rounded(pts * 0.001), Slider->Max());
    Slider->SetSelEnd(static_cast<int>(EndMs));
    UpdateLabels();
}

// Qt has already flipped the checkable button when clicked arrives. Normally the player is toggled
// and the button set to match it; during an automatic mute the button's new state simply waits
// until VideoPlayerPosition applies it.
void TVideoClipForm::MuteBtnClick() {
    if (!autoMuted_) {
        // The player stays muted until the auto-mute ends; only the volume follows the button then.
        player_->SetMute(!player_->Mute());
        MuteBtn->setChecked(player_->Mute());
    }
    VolumeSlider->setEnabled(!MuteBtn->isChecked());
}

void TVideoClipForm::VolumeSliderChange() {
    player_->SetAudioVolume(ToPlayerVolume(VolumeSlider->Position()));
}

// Takes the controls from the player's actual state, once the file is open.
void TVideoClipForm::UpdateAudioControls() {
    MuteBtn->setChecked(player_->Mute());
    VolumeSlider->setEnabled(!player_->Mute());
    VolumeSlider->SetPosition(FromPlayerVolume(player_->AudioVolume()));
}

// Works from the slider's marks, so the text agrees with the range drawn on the bar. A reversed
// range has a negative length and reads "nil", with the warning beside it.
void TVideoClipForm::UpdateLabels() {
    const int selection = Slider->SelEnd() - Slider->SelStart();
    // "nil" is tested first, because with a maximum of 0 an empty range would otherwise match
    // "all".
    const QString text = selection <= 0               ? QStringLiteral("nil")
                         : selection == Slider->Max() ? QStringLiteral("all")
                                                      : QString::fromStdString(FormatMsecHMSZ(selection));
    QFont font = SelectedLabel->font();
    // Only a time contains a colon, so "nil" and "all" stay in normal weight.
    font.setBold(text.contains(QLatin1Char(':')));
    SelectedLabel->setFont(font);
    SetLabelValue(SelectedLabel, text);
    SetLabelValue(TotalLabel, QString::fromStdString(FormatMsecHMSZ(Rounded(durationUs_ * 0.001))));
    WarningLabel->setVisible(SelectionReversed());
}

bool TVideoClipForm::eventFilter(QObject* watched, QEvent* event) {
    // Handles clicks delivered to the panel itself; the host widget that later covers it reports
    // its own through OnClick. The event is passed on in either case.
    if (watched == VideoPanel && event->type() == QEvent::MouseButtonRelease) PlayBtnClick();
    return QDialog::eventFilter(watched, event);
}

} // namespace rvn
