#pragma once
// The clip window: plays the selected source file and lets the user mark the
// part of it that the compression keeps, with a slider that shows the position
// and the selection, play/pause, slow motion, stepping, start and end points,
// mute and volume.

#include "controls/ControlNames.h"
#include "media/FFBaseComponent.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;

namespace rvn {

class TXPTrackBar;
enum class TSyncType; // player/FFPlay.h

// What the clip window asks of its player. In the program the player component
// stands behind it; tests give a stand-in that records the calls.
class TClipPlayer {
  public:
    virtual ~TClipPlayer() = default;
    // Loads the player's libraries from the folder; the answer is not needed.
    virtual bool LoadAVLib(const std::string& folder) = 0;
    // Opens the file and starts playing it into a native child of panel.
    virtual bool Open(const std::string& fileName, QWidget* panel) = 0;
    virtual bool Paused() const = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // pts: microseconds from the start of the file.
    virtual void Seek(TSeekFlags flags, int64_t pts) = 0;
    // Microseconds; -1 while no position is known.
    virtual int64_t CurrentPTS() const = 0;
    virtual bool Mute() const = 0;
    virtual void SetMute(bool mute) = 0;
    // 0..128.
    virtual int AudioVolume() const = 0;
    virtual void SetAudioVolume(int volume) = 0;
    virtual double PlaybackSpeed() const = 0;
    virtual void SetPlaybackSpeed(double speed) = 0;
    virtual void SetSyncType(TSyncType syncType) = 0;
    // The video's frame rate as num / den; 0 / 0 when none is known.
    virtual std::pair<int, int> FrameRate() const = 0;

    // Raised in the main thread: the file is open (its duration in
    // microseconds), the play position (microseconds) from time to time, and a
    // click on the picture.
    std::function<void(int64_t duration)> OnFileOpen;
    std::function<void(int64_t pts)> OnPosition;
    std::function<void()> OnClick;
};

// The player component behind TClipPlayer, playing into a host widget.
std::unique_ptr<TClipPlayer> MakeClipPlayer();

// The window's controls, each declared once (RVN_CONTROL_MEMBER, RVN_NAME_CONTROL).
#define RVN_VIDEO_CLIP_CONTROLS(X)                                                                           \
    X(QWidget, VideoPanel)                                                                                   \
    X(TXPTrackBar, Slider)                                                                                   \
    X(QToolButton, MuteBtn)                                                                                  \
    X(TXPTrackBar, VolumeSlider)                                                                             \
    X(QLabel, TotalLabel)                                                                                    \
    X(QLabel, SelectedLabel)                                                                                 \
    X(QLabel, WarningLabel) /* says why Done keeps the window open */

class TVideoClipForm : public QDialog {
    Q_OBJECT

  public:
    // player: null for the program's player (MakeClipPlayer).
    explicit TVideoClipForm(QWidget* owner, std::unique_ptr<TClipPlayer> player = nullptr);
    ~TVideoClipForm() override;

    // Set by the opener before showing, read after the window closed. Both
    // points 0: no selection.
    int64_t StartMs = 0;
    int64_t EndMs = 0;
    std::string ExePath; // the program's folder, with a trailing "/"
    std::string SourceFile;
    bool Mute = false;
    int Volume = 100; // 0..100

    static constexpr int PanelWidth = 768;
    static constexpr int PanelHeight = 432;
    static constexpr int DefaultFrameStepMs = 43;
    static constexpr int64_t DragQuietMs = 500;

    TClipPlayer& VideoPlayer() { return *player_; }
    // Milliseconds of a steady clock; tests may replace it.
    std::function<int64_t()> Now;

    void VideoPlayerFileOpen(int64_t duration);
    void VideoPlayerPosition(int64_t pts);
    void SliderChange();
    void LeftBtnClick();
    void RightBtnClick();
    void PlayBtnClick();
    void SpeedBtnClick();
    void StartBtnClick();
    void EndBtnClick();
    void MuteBtnClick();
    void VolumeSliderChange();
    void OKBtnClick();
    // The Cancel button: pauses or resumes as the play button does, then closes
    // the window with result 2.
    void CancelBtnClick();
    // The old name of CancelBtnClick.
    void BitBtn1Click() { CancelBtnClick(); }

    int FrameStepMs() const { return frameStepMs_; }
    bool AutoMuted() const { return autoMuted_; }

    void done(int result) override;
    // Esc and the close button cancel (result 2).
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OpenVideo();
    void StepBy(int milliseconds);
    void UpdateLabels();
    // Both points were set and the end is not after the start.
    bool SelectionReversed() const;
    void UpdateAudioControls();
    void SetSliderQuietly(const std::function<void()>& change);
    // The slider position (ms) of a play position (µs).
    int SliderPositionOf(int64_t pts) const;
    void NameFormControls();

    std::unique_ptr<TClipPlayer> player_;
    RVN_VIDEO_CLIP_CONTROLS(RVN_CONTROL_MEMBER)

    int64_t durationUs_ = 0;
    int64_t startUs_ = 0;
    int64_t endUs_ = 0;
    int frameStepMs_ = DefaultFrameStepMs;
    bool sliderUpdating_ = false;
    bool autoMuted_ = false;
    int64_t lastDragTick_ = 0;
    bool opened_ = false;
};

} // namespace rvn
