/*
 * Checks the notice box that ShowInfoCBox opens: its button rows and answers, its size for
 * different widths, fonts and texts, and the stored value that keeps it from showing again. Most
 * tests go through ShowAndAnswer, which arms a callback, opens the box, copies its geometry while
 * it is visible and then answers it. Each test starts with a new settings folder and an 8-point
 * font, since both affect what the box does.
 */
#include "app/InfoCBox.h"

#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

// The key under which the box stores its "do not show" values; the ini file has it in a section
// heading.
const std::string Key = "Software\\Tolvane\\RVN\\";

// findChildren follows the object tree and not the screen, so the buttons are sorted by x to make
// index 0 the leftmost. The form must already be showing, or isVisible() is false for all of them.
QList<QPushButton*> VisibleButtons(rvn::TInfoCBoxForm* form) {
    QList<QPushButton*> buttons;
    for (QPushButton* button : form->findChildren<QPushButton*>())
        if (button->isVisible()) buttons << button;
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return buttons;
}

// A copy of what the box looked like, so that tests can compare it after the box has closed. Shown
// stays false if the callback never ran.
struct TShown {
    bool Shown = false;
    QStringList Captions;
    QList<int> Lefts;
    QRect Text;
    QRect FirstButton;
    QRect CheckBox;
    QSize Size;
    QString Caption;
};

// Shows a box and answers it: clicks button number `click` (from the left), or
// presses Esc when it is -1, ticking the check box first when asked.
TShown ShowAndAnswer(int layout, int click, int width = 0, const QString& text = QStringLiteral("A notice."),
                     bool tick = false, const std::string& value = "TestNotice", int* result = nullptr) {
    TShown shown;
    // Has to be armed before ShowInfoCBox, which returns only when the box is answered.
    rvn::test::WhenModalShows<rvn::TInfoCBoxForm>([&](rvn::TInfoCBoxForm* form) {
        shown.Shown = true;
        shown.Caption = form->windowTitle();
        shown.Size = form->size();
        const QList<QPushButton*> buttons = VisibleButtons(form);
        for (QPushButton* button : buttons) {
            shown.Captions << button->text();
            shown.Lefts << button->x();
        }
        shown.Text = form->findChild<QLabel*>("TextLabel")->geometry();
        shown.FirstButton = form->findChild<QPushButton*>("Button1")->geometry();
        auto* check = form->findChild<QCheckBox*>("ShowMesCheckBox");
        shown.CheckBox = check->geometry();
        // Ticking comes after the measurements and before the answer, because the answer closes
        // the box.
        if (tick) QTest::mouseClick(check, Qt::LeftButton);
        if (click < 0)
            QTest::keyClick(form, Qt::Key_Escape);
        else
            QTest::mouseClick(buttons.at(click), Qt::LeftButton);
    });
    // The 0 after Key is the vertical shift of the text, unused here. A width of 0 asks for the
    // designed width.
    const int answer = rvn::ShowInfoCBox(nullptr, text, Key, 0, width, layout, rvn::icbIconWarning, value);
    if (result) *result = answer;
    return shown;
}

// Changes only the size and keeps the family and style of the application's font.
void UseFontSize(int points) {
    QFont font = QApplication::font();
    font.setPointSize(points);
    QApplication::setFont(font);
}

} // namespace

class InfoCBoxTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        settings_ = std::make_unique<rvn::test::TSettingsFolder>();
        // At 8 points widths are not scaled. Setting it before each test also undoes the 9 points
        // that a width test may have left in the application.
        UseFontSize(8);
    }
    void cleanup() { settings_.reset(); }

    void layoutsShowTheirButtonsInACentredRow_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<QList<int>>("lefts");
        // Results use the Windows numbers: 1 OK, 2 Cancel, 6 Yes, 7 No.
        QTest::newRow("0 OK") << 0 << 0 << QStringList{"&OK"} << QList{1} << QList{169};
        // A centred row moves by half the added width: 520 is 90 more than the designed 430, so
        // the button goes from 169 to 169 + 45 = 214.
        QTest::newRow("0 OK, 520 wide") << 0 << 520 << QStringList{"&OK"} << QList{1} << QList{214};
        QTest::newRow("1 OK Cancel") << 1 << 0 << QStringList{"&OK", "&Cancel"} << QList{1, 2}
                                     << QList{120, 217};
        QTest::newRow("2 designed") << 2 << 0 << QStringList{"&OK"} << QList{1} << QList{169};
        // Layout 2 does not centre: its button stays at the designed 169 even in a wider box.
        QTest::newRow("2 designed, 520 wide") << 2 << 520 << QStringList{"&OK"} << QList{1} << QList{169};
        QTest::newRow("3 Yes No Cancel")
            << 3 << 0 << QStringList{"&Yes", "&No", "&Cancel"} << QList{6, 7, 2} << QList{72, 169, 266};
        QTest::newRow("4 Yes No") << 4 << 0 << QStringList{"&Yes", "&No"} << QList{6, 7} << QList{120, 217};
        QTest::newRow("4 Yes No, 520 wide")
            << 4 << 520 << QStringList{"&Yes", "&No"} << QList{6, 7} << QList{165, 262};
    }
    void layoutsShowTheirButtonsInACentredRow() {
        QFETCH(int, layout);
        QFETCH(int, width);
        QFETCH(QStringList, captions);
        QFETCH(QList<int>, results);
        QFETCH(QList<int>, lefts);
        // Starts at -1, which is Esc, then clicks each button from the left. The box is opened
        // anew for each answer.
        for (int click = -1; click < captions.size(); ++click) {
            // No layout answers -100, so a result that was never written cannot pass for a real
            // one.
            int result = -100;
            const TShown shown = ShowAndAnswer(layout, click, width, QStringLiteral("A notice."), false,
                                               "TestNotice", &result);
            QVERIFY(shown.Shown);
            QCOMPARE(shown.Caption, QStringLiteral("Ravelin"));
            QCOMPARE(shown.Captions, captions);
            QCOMPARE(shown.Lefts, lefts);
            QCOMPARE(result, click < 0 ? 2 : results.at(click)); // Esc answers Cancel in every layout
        }
    }

    void widthGrowsTwelvePercentPerPointAboveEight_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("expected");
        QTest::newRow("8 points") << 8 << 520 << 520;
        // One point above eight adds 12 percent: 520 * 1.12 = 582.4, cut to 582.
        QTest::newRow("9 points") << 9 << 520 << 582;
        // The designed width is not scaled and stays 430 at 9 points as well.
        QTest::newRow("9 points, designed width") << 9 << 0 << 430;
    }
    void widthGrowsTwelvePercentPerPointAboveEight() {
        QFETCH(int, points);
        QFETCH(int, width);
        QFETCH(int, expected);
        UseFontSize(points);
        const TShown shown = ShowAndAnswer(0, 0, width);
        QCOMPARE(shown.Size.width(), expected);
        // The text keeps the designed margins: 58 on the left, 12 on the right.
        QCOMPARE(shown.Text.left(), 58);
        // QRect::right() is the last pixel inside, hence the + 1. For a 582 wide box the text ends
        // at 570.
        QCOMPARE(shown.Text.right() + 1, expected - 12);
    }

    void theButtonsSitBelowTheWrappedText() {
        const TShown one = ShowAndAnswer(4, 0, 0, QStringLiteral("Short."));
        const QString longText = QString(QStringLiteral("word ")).repeated(60); // 300 characters
        const TShown many = ShowAndAnswer(4, 0, 0, longText);
        // A line of text ends beside the icon (11 + 32): the buttons go below the icon.
        QCOMPARE(one.FirstButton.top(), 11 + 32 + 3);
        // bottom() + 1 is the first row below the text. Once the text reaches past the icon, the
        // buttons follow the text and no longer the icon.
        QCOMPARE(many.FirstButton.top(), many.Text.bottom() + 1 + 3 + 8);
        // The part below the text keeps its shape: the button's top is 45 pixels and the check
        // box's top 20 pixels above the lower edge, however tall the text is.
        for (const TShown* shown : {&one, &many}) {
            QCOMPARE(shown->Size.height() - shown->FirstButton.top(), 119 - 74);
            QCOMPARE(shown->Size.height() - shown->CheckBox.top(), 119 - 99);
        }
        QVERIFY(many.Text.height() > 3 * one.Text.height());
        QVERIFY(many.FirstButton.top() > one.FirstButton.top());
    }

    void aTickedBoxIsNotShownAgain_data() {
        QTest::addColumn<int>("click"); // -1: Esc
        QTest::newRow("Yes") << 0;
        QTest::newRow("No") << 1;
        QTest::newRow("Cancel") << 2;
        QTest::newRow("Esc") << -1;
    }
    void aTickedBoxIsNotShownAgain() {
        QFETCH(int, click);
        // Unticked, it keeps coming; the value is written each time.
        for (int i = 0; i < 2; ++i) {
            // Layout 3 has Yes, No and Cancel, so click indexes 0 to 2 are all valid. The second
            // round shows that a stored 0 does not suppress the box.
            QVERIFY(ShowAndAnswer(3, click, 0, QStringLiteral("Notice"), false, "NoticeA").Shown);
            QVERIFY(settings_->IniText().contains(QStringLiteral("NoticeA=0")));
        }
        // The tick is saved whichever way the box is closed, Cancel and Esc included.
        QVERIFY(ShowAndAnswer(3, click, 0, QStringLiteral("Notice"), true, "NoticeA").Shown);
        const QString ini = settings_->IniText();
        QVERIFY2(ini.contains(QStringLiteral("[Software\\Tolvane\\RVN")), qPrintable(ini));
        QVERIFY(ini.contains(QStringLiteral("NoticeA=1")));
        // From now on nothing shows (a shown box would fail the program after its wait).
        QCOMPARE(rvn::ShowInfoCBox(nullptr, "Notice", Key, 0, 0, 3, 1, "NoticeA"), 0);
        // The suppressed call above returned 0, which is no button's result, so a caller can tell
        // it from an answer.
        QVERIFY(!QApplication::activeModalWidget());
        // Another value still shows.
        QVERIFY(ShowAndAnswer(0, 0, 0, QStringLiteral("Other"), false, "NoticeB").Shown);
    }

    void theTextCanBeShiftedAndBreaksLines() {
        QString label;
        QRect geometry;
        // Opens the box directly instead of through ShowAndAnswer, because the shift and the icon
        // number must differ from the ones fixed there.
        rvn::test::WhenModalShows<rvn::TInfoCBoxForm>([&](rvn::TInfoCBoxForm* form) {
            label = form->findChild<QLabel*>("TextLabel")->text();
            geometry = form->findChild<QLabel*>("TextLabel")->geometry();
            QCOMPARE(form->IconIndex(), 4);
            QVERIFY(!form->findChild<QLabel*>("IconBox")->pixmap().isNull());
            rvn::test::SaveScreenshot(form, QStringLiteral("InfoCBox-shifted"));
            // Rejecting closes the box as Cancel would; label and geometry have been copied by
            // then.
            form->reject();
        });
        rvn::ShowInfoCBox(nullptr, "First line\r\nSecond line", Key, -5, 0, 0, 4, "Shifted");
        QCOMPARE(label, QStringLiteral("First line\nSecond line"));
        QCOMPARE(geometry.top(), 11);
    }

    void screenshotsOfTheLayouts() {
        const QString text = QString::fromStdString(
            "Source and resulting file names are identical. This may cause: \r\n\r\n1     Source files will "
            "be "
            "replaced by processed files. The size, quality, or other values of original files may be "
            "lost\r\n2  "
            "   The destination folder will contain processed files mixed amid source files\r\n\r\nWould you "
            "like to proceed?");
        // Only layout 4 gets the long text, with the wider box and the shift of -5. Each layout
        // uses its own value name, so no box depends on what another one stored.
        for (int layout = 0; layout <= 4; ++layout) {
            rvn::test::WhenModalShows<rvn::TInfoCBoxForm>([layout](rvn::TInfoCBoxForm* form) {
                rvn::test::SaveScreenshot(form, QStringLiteral("InfoCBox-layout%1").arg(layout));
                form->reject();
            });
            QCOMPARE(rvn::ShowInfoCBox(nullptr, layout == 4 ? text : QStringLiteral("A short notice."), Key,
                                       layout == 4 ? -5 : 0, layout == 4 ? 520 : 0, layout, layout % 5,
                                       "Layout" + std::to_string(layout)),
                     2);
        }
    }

  private:
    // Held by pointer so that init can build a new folder and cleanup can drop it between tests of
    // the same object.
    std::unique_ptr<rvn::test::TSettingsFolder> settings_;
};

QTEST_MAIN(InfoCBoxTest)
#include "InfoCBox_test.moc"
