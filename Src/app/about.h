#pragma once
// The splash and about window: at start-up the program's picture, borderless
// and on top in the middle of the screen; from the help menu the same picture
// in a small tool window with the about text scrolling up like film credits,
// and links to the maker's e-mail address and web site.

#include "controls/ControlNames.h"
#include <QDialog>

class QLabel;
class QTimer;

namespace rvn {

// The maker's addresses.
inline constexpr char MakerEmail[] = "support@tolvane.example";
inline constexpr char MakerWebHost[] = "www.tolvane.example";
inline constexpr char MakerWebSite[] = "https://www.tolvane.example/";

// The window's controls, each declared once (RVN_CONTROL_MEMBER, RVN_NAME_CONTROL).
#define RVN_ABOUT_CONTROLS(X)                                                                                \
    X(QLabel, SplashImage)                                                                                   \
    X(QWidget, AboutPanel)                                                                                   \
    X(QLabel, ShadImage)                                                                                     \
    X(QLabel, AboutText0)                                                                                    \
    X(QLabel, AboutText1)                                                                                    \
    X(QLabel, AboutText2)                                                                                    \
    X(QLabel, AboutEmailText)                                                                                \
    X(QLabel, AboutWebText)                                                                                  \
    X(QLabel, AboutEmailLabel)                                                                               \
    X(QLabel, AboutWebLabel)

class TAboutBox : public QDialog {
    Q_OBJECT

  public:
    // The window frees itself when it closes: create it with new.
    TAboutBox(QWidget* owner, bool splash);
    ~TAboutBox() override;

    static constexpr int SplashWidth = 361;
    static constexpr int SplashHeight = 261;
    static constexpr int ScrollInterval = 45; // ms

    bool SplashMode() const { return splashMode_; }

    // The start-up display: the colour warning on screens of 1 to 14 bits, then,
    // unless switched off ("DisplaySplash"), the splash centred on the primary
    // screen, faded in over 200 ms where the window system can.
    void ShowSplash();

    // One step of the credits: every text moves up a pixel; once the last line
    // has left the top of the panel they start again below its bottom edge.
    void ScrollStep();

    void SplashImageClick();
    void AboutEmailLabelClick();
    void AboutWebLabelClick();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void MakeAboutForm();
    void MakeShade(const QPixmap& picture);
    void MakeTexts();
    void RestartCredits();
    void FadeIn();
    void NameFormControls();

    bool splashMode_;
    RVN_ABOUT_CONTROLS(RVN_CONTROL_MEMBER)
    QTimer* scrollTimer_ = nullptr;
};

// The window shown as the splash, while it is; else null.
TAboutBox* SplashForm();

// Whether the screen has colours enough for the windows: on 1 to 14 bits the
// colour box warns, and Qt cannot paint there at all.
bool ScreenHasEnoughColours();

} // namespace rvn
