// Toolbar buttons offscreen: groups, drop-downs, repeating, glyphs, actions and
// what a down or hot button looks like.

#include <QApplication>
#include <QtTest>

#include "controls/SysColors.h"
#include "controls/TB97Ctls.h"

using namespace rvn;

namespace {

// Delivers the event straight to the widget and returns when it has been handled. It neither moves
// the real cursor nor cares whether the widget is visible or covered by another.
void Press(QWidget* w, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
}

// The held buttons are empty, since the left one is up by the time of a release. The point may lie
// outside the widget.
void Release(QWidget* w, QPoint at) {
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

void ClickAt(QWidget* w, QPoint at = QPoint(5, 5)) {
    Press(w, at);
    Release(w, at);
}

} // namespace

// The tests send mouse events straight to buttons, or call their setters, and then look at three
// things: the state, the calls of the On... handlers, and pixels painted by grab(). Most of this
// happens without an event loop; repeating, keys and window activation are what need a shown
// window. Buttons made with new belong to their parent widget, which frees them at the end of the
// test.
class TB97CtlsTest : public QObject {
    Q_OBJECT

  private slots:
    void buttonGroups_data() {
        QTest::addColumn<int>("groupIndex");
        QTest::addColumn<bool>("allowAllUp");
        QTest::addColumn<QString>("clicks"); // buttons clicked in turn: a, b, c
        QTest::addColumn<QString>("down");   // the buttons down afterwards
        // Clicking a puts it down; clicking b puts b down and raises a.
        QTest::newRow("one down at a time") << 1 << false << "ab"
                                            << "b";
        QTest::newRow("the last one stays down") << 1 << false << "bb"
                                                 << "b";
        QTest::newRow("all may be up") << 1 << true << "bb"
                                       << "";
        // The first click puts a down, the second raises it, and c then goes down alone.
        QTest::newRow("all up, then another") << 1 << true << "aac"
                                              << "c";
        QTest::newRow("no group: never down") << 0 << false << "abc"
                                              << "";
    }

    void buttonGroups() {
        QFETCH(int, groupIndex);
        QFETCH(bool, allowAllUp);
        QFETCH(QString, clicks);
        QFETCH(QString, down);
        QWidget parent;
        std::map<QChar, TToolbarButton97*> buttons;
        for (QChar name : QString("abc")) {
            // The three buttons lie on top of one another, which doesn't matter as the clicks are
            // sent to each directly.
            buttons[name] = new TToolbarButton97(&parent);
            buttons[name]->SetGroupIndex(groupIndex);
        }
        // Comes after the group index is set on all three, as without a group there is nothing to
        // copy it to.
        buttons['a']->SetAllowAllUp(allowAllUp); // copied to the group
        for (QChar name : clicks)
            ClickAt(buttons[name]);
        QString isDown;
        // The map goes through the names in order, so isDown is alphabetical whatever the order of
        // the clicks.
        for (auto& [name, button] : buttons) {
            if (button->Down()) isDown += name;
            // In a group the value set on a must be found on b and c too; with group 0 it concerns
            // a alone.
            QCOMPARE(button->AllowAllUp(), groupIndex ? allowAllUp : name == 'a' && allowAllUp);
            // Down takes precedence over the mouse: a button that is down reports bsExclusive even
            // while hot, and bsMouseIn is for one that is up.
            QCOMPARE(button->State(), button->Down()             ? bsExclusive
                                      : button->MouseInControl() ? bsMouseIn
                                                                 : bsUp);
        }
        QCOMPARE(isDown, down);
    }

    void settingDownRaisesTheOthersOfTheGroupOnTheSameParent() {
        QWidget parent, elsewhere;
        auto* a = new TToolbarButton97(&parent);
        auto* b = new TToolbarButton97(&parent);
        auto* other = new TToolbarButton97(&elsewhere);
        for (auto* button : {a, b, other})
            button->SetGroupIndex(3);
        a->SetDown(true);
        // Same index but another parent, so this is a group of its own: neither a nor b affects
        // it.
        other->SetDown(true);
        b->SetDown(true);
        QVERIFY(!a->Down());
        QVERIFY(b->Down());
        QVERIFY(other->Down());
        b->SetDown(false); // AllowAllUp is False
        // The last button down can't be raised from code either, just as a second click can't
        // raise it.
        QVERIFY(b->Down());
        auto* loose = new TToolbarButton97(&parent);
        // Its group index is still 0, and without a group the call has no effect.
        loose->SetDown(true);
        QVERIFY(!loose->Down());
    }

    void comboButtonsOpenTheirMenuFromTheArrowPart_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("combo");
        QTest::addColumn<QString>("events");
        // The combo is 53 wide and its arrow part takes 12 + 2, so it begins at column 39. The
        // next row uses column 38, the last one of the main part.
        QTest::newRow("combo, arrow part") << 39 << true << "dropdown";
        QTest::newRow("combo, main part") << 38 << true << "click";
        // Without the combo the whole button does both, the click first and then the menu.
        QTest::newRow("drop-down button") << 5 << false << "click dropdown";
    }

    void comboButtonsOpenTheirMenuFromTheArrowPart() {
        QFETCH(int, x);
        QFETCH(bool, combo);
        QFETCH(QString, events);
        QWidget parent;
        auto* button = new TToolbarButton97(&parent);
        // Declared after the parent, so it is destroyed while the button still refers to it; the
        // button has to forget it.
        QMenu menu;
        // Turning the combo on adds 14 to the width, so 39 grows to 53 and both kinds of button
        // end up equally wide.
        button->resize(combo ? 39 : 53, 38);
        button->SetDropdownArrowWidth(12);
        button->SetDropdownCombo(combo);
        QCOMPARE(button->width(), 53);
        button->SetDropdownMenu(&menu);
        QStringList seen;
        button->OnClick = [&](QObject*) { seen << "click"; };
        button->OnDropdown = [&](QObject*, bool& showMenu, bool&) {
            seen << "dropdown";
            // showMenu arrives as true because a menu is set; the handler may clear it to keep the
            // menu closed.
            QVERIFY(showMenu);
            showMenu = false; // no modal menu in the test
        };
        ClickAt(button, QPoint(x, 10));
        QCOMPARE(seen.join(' '), events);
    }

    void dropdownAlwaysWithoutAMenu() {
        TToolbarButton97 button;
        button.SetDropdownAlways(true);
        bool asked = false;
        // The handler is asked even without a menu, but showMenu then arrives as false.
        button.OnDropdown = [&](QObject*, bool& showMenu, bool&) {
            asked = true;
            QVERIFY(!showMenu); // no menu to show
        };
        ClickAt(&button);
        QVERIFY(asked);
        // With nothing opened, the button must not stay pressed or believe that its menu is down.
        QVERIFY(button.State() != bsDown && !button.MenuIsDown());
    }

    void aDoubleClickOnADownButtonIsADoubleClick_data() {
        QTest::addColumn<int>("groupIndex");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("doubles");
        // Qt sends the second press of a double click as MouseButtonDblClick. A button that is up
        // takes it as an ordinary press, so the release after it makes a second click.
        QTest::newRow("stays up: the second click presses it again") << 0 << 2 << 0;
        // The first click leaves the button down, so the event calls OnDblClick, and the release
        // after it adds no click.
        QTest::newRow("down after the first click") << 1 << 1 << 1;
    }

    void aDoubleClickOnADownButtonIsADoubleClick() {
        QFETCH(int, groupIndex);
        QFETCH(int, clicks);
        QFETCH(int, doubles);
        QWidget parent;
        auto* button = new TToolbarButton97(&parent);
        button->SetGroupIndex(groupIndex);
        int clicked = 0, doubled = 0;
        button->OnClick = [&](QObject*) { ++clicked; };
        button->OnDblClick = [&](QObject*) { ++doubled; };
        ClickAt(button);
        // Stands in for the second press, so the order is press, release, double click, release,
        // as Qt delivers it.
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                          Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(button, &event);
        Release(button, QPoint(5, 5));
        QCOMPARE(clicked, clicks);
        QCOMPARE(doubled, doubles);
    }

    void comboWidthFollowsTheArrow() {
        TToolbarButton97 button;
        button.resize(40, 22);
        button.SetDropdownCombo(true);
        // 9 is the arrow's width by default and 2 is a fixed addition.
        QCOMPARE(button.width(), 40 + 9 + 2);
        button.SetDropdownArrowWidth(3); // at least 7
        QCOMPARE(button.DropdownArrowWidth(), 7);
        // A new arrow width replaces the old one in the total: 40 + 7 + 2.
        QCOMPARE(button.width(), 49);
        button.SetDropdownCombo(false);
        QCOMPARE(button.width(), 40);
        // Turning the combo on and off must take away just what it added, even when the button is
        // narrower than the arrow part.
        button.resize(2, 22);
        button.SetDropdownCombo(true);
        button.SetDropdownCombo(false);
        QCOMPARE(button.width(), 2);
    }

    void releasingOutsideDoesNotClick() {
        QWidget parent;
        auto* button = new TToolbarButton97(&parent);
        int clicks = 0;
        button->OnClick = [&](QObject*) { ++clicks; };
        Press(button, QPoint(5, 5));
        QCOMPARE(button->State(), bsDown);
        // Outside the button, which is 23x22 by default.
        Release(button, QPoint(50, 50));
        QCOMPARE(clicks, 0);
        // The abandoned press must leave nothing behind: one full click counts once.
        ClickAt(button);
        QCOMPARE(clicks, 1);
    }

    void repeatingClicksAtOnceThenWhileHeld() {
        QWidget parent;
        parent.resize(100, 100);
        auto* button = new TToolbarButton97(&parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // The events of Press don't move the real cursor, so it is put over the button as it would
        // be in a real press.
        QCursor::setPos(button->mapToGlobal(QPoint(5, 5)));
        button->SetRepeating(true);
        // Both times are in milliseconds: the wait before the first repeat, then the gap between
        // repeats.
        button->SetRepeatDelay(60);
        button->SetRepeatInterval(20);
        int clicks = 0;
        button->OnClick = [&](QObject*) { ++clicks; };
        Press(button, QPoint(5, 5));
        // The first click comes during the press itself, before a timer has had a chance to run.
        QCOMPARE(clicks, 1);
        // Three more clicks need about 60 + 20 + 20 milliseconds; the generous limit is for slow
        // machines.
        QTRY_VERIFY_WITH_TIMEOUT(clicks >= 4, 2000);
        Release(button, QPoint(5, 5));
        const int atRelease = clicks;
        // Longer than the delay and the interval, so a timer that was still running would add a
        // click.
        QTest::qWait(80);
        QCOMPARE(clicks, atRelease);
    }

    void numberOfGlyphs_data() {
        QTest::addColumn<QSize>("bitmap");
        // 0 leaves the number as SetGlyph worked it out, and -1 asks for a call with 0, which
        // couldn't be told apart otherwise.
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("numGlyphs");
        // The number is the width divided by the height: 88 / 22 = 4.
        QTest::newRow("a strip of four") << QSize(88, 22) << 0 << 4;
        // 160 / 16 = 10 is more than a button can have, so the strip counts as a single glyph.
        QTest::newRow("ten: taken as one") << QSize(160, 16) << 0 << 1;
        // A height of zero must not lead to a division.
        QTest::newRow("empty bitmap") << QSize(0, 0) << 0 << 1;
        QTest::newRow("set 0") << QSize(16, 16) << -1 << 1;
        // Explicit numbers are brought into the range 1 to 5: 9 becomes 5, and the 0 of the row
        // above becomes 1.
        QTest::newRow("set 9") << QSize(16, 16) << 9 << 5;
    }

    void numberOfGlyphs() {
        QFETCH(QSize, bitmap);
        QFETCH(int, set);
        QFETCH(int, numGlyphs);
        TToolbarButton97 button;
        QImage image(bitmap, QImage::Format_RGB32);
        image.fill(Qt::red);
        button.SetGlyph(image);
        if (set != 0) button.SetNumGlyphs(set == -1 ? 0 : set);
        QCOMPARE(button.NumGlyphs(), numGlyphs);
    }

    void aDownButtonShowsTheHighlightPattern_data() {
        QTest::addColumn<bool>("highlightWhenDown");
        QTest::addColumn<bool>("flat");
        QTest::newRow("flat, highlighted") << true << true;
        QTest::newRow("flat, plain") << false << true;
        QTest::newRow("raised, highlighted") << true << false;
    }

    void aDownButtonShowsTheHighlightPattern() {
        QFETCH(bool, highlightWhenDown);
        QFETCH(bool, flat);
        QWidget parent;
        auto* button = new TToolbarButton97(&parent);
        button->SetFlat(flat);
        // Has to come before SetDown, which does nothing for a button without a group.
        button->SetGroupIndex(1);
        button->SetDown(true);
        // Set while the button is already down, so the painting must go by the present value.
        button->SetHighlightWhenDown(highlightWhenDown);
        const QImage image = button->grab().toImage();
        const QRgb face = SysColor(TSysColor::BtnFace).rgb(), light = SysColor(TSysColor::BtnHighlight).rgb();
        // Inside the face: even column+row highlight, odd face; plain: face only.
        QCOMPARE(image.pixel(6, 6), highlightWhenDown ? light : face);
        QCOMPARE(image.pixel(7, 6), face);
        QCOMPARE(image.pixel(9, 11), highlightWhenDown ? light : face);
        // Sunken: shadow on the top-left edge.
        QCOMPARE(image.pixel(0, 0),
                 flat ? SysColor(TSysColor::BtnShadow).rgb() : SysColor(TSysColor::WindowText).rgb());
    }

    void aFlatButtonShowsItsBorderOnlyWhileHot() {
        QWidget parent;
        auto* a = new TToolbarButton97(&parent);
        auto* b = new TToolbarButton97(&parent);
        // Clear of a, which is 23 wide.
        b->move(30, 0);
        std::vector<QString> events;
        for (auto* button : {a, b}) {
            // The parent is never shown and so isn't the active window; without this the border of
            // a hot button might stay away.
            button->SetShowBorderWhenInactive(true);
            // The button is captured by value, because the loop variable is gone when the handler
            // runs.
            button->OnMouseEnter = [&, button](QObject*) {
                events.push_back(button == a ? "enter a" : "enter b");
            };
            button->OnMouseExit = [&, button](QObject*) {
                events.push_back(button == a ? "exit a" : "exit b");
            };
        }
        const QRgb face = SysColor(TSysColor::BtnFace).rgb(), light = SysColor(TSysColor::BtnHighlight).rgb();
        // Not hot yet, so the corner where the border would be has the colour of the face.
        QCOMPARE(a->grab().toImage().pixel(0, 0), face);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(a, &enter);
        QVERIFY(a->MouseInControl());
        QCOMPARE(a->grab().toImage().pixel(0, 0), light);
        // No leave event goes to a. Entering b must itself take the mouse from a, and so "exit a"
        // comes before "enter b".
        QApplication::sendEvent(b, &enter);
        QVERIFY(!a->MouseInControl());
        QVERIFY(b->MouseInControl());
        QCOMPARE(a->grab().toImage().pixel(0, 0), face);
        QCOMPARE(events, (std::vector<QString>{"enter a", "exit a", "enter b"}));
        // Disabling a hot button ends its hot state at once, without a mouse event.
        b->setEnabled(false);
        QVERIFY(!b->MouseInControl());
        QCOMPARE(b->State(), bsDisabled);
    }

    void actionsDriveTheButton() {
        TAction action(QString("Open"));
        action.setCheckable(true);
        action.SetImageIndex(3);
        action.SetHelpContext(12);
        QWidget parent;
        auto* button = new TToolbarButton97(&parent);
        // The button needs a group to follow the action's checked state, and AllowAllUp lets it
        // come up again.
        button->SetGroupIndex(1);
        button->SetAllowAllUp(true);
        button->SetAction(&action);
        QCOMPARE(button->Caption(), QString("Open"));
        QCOMPARE(button->ImageIndex(), 3);
        QCOMPARE(button->HelpContext(), 12);
        action.setChecked(true);
        QVERIFY(button->Down());
        action.setEnabled(false);
        QVERIFY(!button->isEnabled());
        // Enabled again so that the click below can trigger the action.
        action.setEnabled(true);
        action.SetImageIndex(5);
        QCOMPARE(button->ImageIndex(), 5);
        int triggered = 0;
        QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
        // The click goes through the action, and triggered must come once, not once for the button
        // and once for the action.
        button->Click();
        QCOMPARE(triggered, 1);
        {
            // Destroyed at the end of the inner block while it is still the button's action.
            TAction shortLived(QString("Gone"));
            button->SetAction(&shortLived);
        }
        QVERIFY(button->Action() == nullptr); // a freed action is forgotten
    }

    void imagesFromAListWithTheirDisabledLook() {
        // Declared before the parent, so the list outlives the button that draws from it.
        TImageList images(16, 16);
        QImage strip(32, 16, QImage::Format_ARGB32);
        strip.fill(Qt::blue);
        // The strip is 32 wide and an image 16, which makes two images and so index 1 valid.
        images.AddStrip(strip);
        QWidget parent;
        auto* button = new TToolbarButton97(&parent);
        // Leaves the caption out, so the image is centred by itself.
        button->SetDisplayMode(dmGlyphOnly);
        button->SetImages(&images);
        button->SetImageIndex(1);
        const QImage enabled = button->grab().toImage();
        // 23x22, flat: the 16x16 image centred in the 21x20 face from (1, 1).
        QCOMPARE(enabled.pixel(4 + 8, 3 + 8), qRgb(0, 0, 255));
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        // The same point as before, pixel (8, 8) of the image. The grabbed pixel is opaque, so the
        // alpha bits are set on the expected one before the two are compared.
        QCOMPARE(disabled.pixel(12, 11), images.DisabledImage(1).pixel(8, 8) | 0xFF000000);
    }

    void keysClickDefaultCancelAndAcceleratedButtons_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<bool>("isCancel");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("clicked");
        QTest::newRow("Enter on Default") << "" << true << false << int(Qt::Key_Return) << 0 << true;
        QTest::newRow("Esc on Cancel") << "" << false << true << int(Qt::Key_Escape) << 0 << true;
        // Enter reaches the form here too, but a button that is neither Default nor Cancel must
        // ignore it.
        QTest::newRow("Enter on a plain button") << "" << false << false << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("accelerator") << "&Open" << false << false << int(Qt::Key_O) << int(Qt::AltModifier)
                                     << true;
        QTest::newRow("another letter")
            << "&Open" << false << false << int(Qt::Key_P) << int(Qt::AltModifier) << false;
    }

    void keysClickDefaultCancelAndAcceleratedButtons() {
        QFETCH(QString, caption);
        QFETCH(bool, isDefault);
        QFETCH(bool, isCancel);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, clicked);
        QWidget form;
        auto* button = new TToolbarButton97(&form);
        button->SetCaption(caption);
        button->SetDefault(isDefault);
        button->SetCancel(isCancel);
        int clicks = 0;
        button->OnClick = [&](QObject*) { ++clicks; };
        form.show();
        form.activateWindow();
        // The buttons are found from keys sent to the form, so the form has to be the active
        // window first.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Sent to the form and not to the button, which has to react without having the focus.
        QTest::keyClick(&form, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(clicks, clicked ? 1 : 0);
    }

    void freedMenusAndImageListsAreForgotten() {
        TToolbarButton97 button;
        auto* menu = new QMenu;
        auto* images = new TImageList(16, 16);
        button.SetDropdownMenu(menu);
        button.SetImages(images);
        QVERIFY(button.UsesDropdown());
        // Both objects are deleted while the button still points to them; it has to notice this by
        // itself, since no setter is called.
        delete menu;
        delete images;
        QVERIFY(button.DropdownMenu() == nullptr);
        // Follows from the menu's end: with no menu left, a click has nothing to drop down.
        QVERIFY(!button.UsesDropdown());
        QVERIFY(button.Images() == nullptr);
        button.grab(); // paints without them
    }

    void theLinkTellsWhichValuesComeFromTheAction() {
        TAction action(QString("Save"));
        action.SetImageIndex(2);
        TToolbarButton97 button;
        // Set before the action, so the button already has an index that isn't the default when
        // the action arrives.
        button.SetImageIndex(7);
        button.SetAction(&action);
        // Only defaults were applied: the button's own index stays.
        QCOMPARE(button.ImageIndex(), 7);
        // A second link over the same pair, made to ask the questions. The button has 7 and the
        // action 2, so the image index doesn't count as linked.
        TToolbarButton97ActionLink link(&button, &action);
        QVERIFY(!link.IsImageIndexLinked());
        QVERIFY(link.IsCheckedLinked());
        action.SetImageIndex(4);
        // A later change of the action does reach the button and replaces its own 7. The two
        // values then agree, and the index counts as linked.
        QCOMPARE(button.ImageIndex(), 4);
        QVERIFY(link.IsImageIndexLinked());
    }

    void bitmapGlyphsAreTransparentWhereTheirMaskSays() {
        // A 16x16 red glyph whose bottom-left pixel is green: green is transparent.
        QImage glyph(16, 16, QImage::Format_RGB32);
        glyph.fill(Qt::red);
        // The bottom-left pixel decides which colour is transparent. The pixel at (1, 1) gets the
        // same colour, to show that the rule holds elsewhere in the glyph.
        glyph.setPixel(0, 15, qRgb(0, 255, 0));
        glyph.setPixel(1, 1, qRgb(0, 255, 0));
        QWidget parent;
        auto* button = new TToolbarButton97(&parent);
        button->SetDisplayMode(dmGlyphOnly);
        button->SetGlyph(glyph);
        // Across, (21 - 16) / 2 is 2.5, rounded up to 3, plus 1 gives 4; down, (20 - 16) / 2 + 1
        // gives 3.
        const QPoint origin(4, 3); // centred in the 21x20 face from (1, 1)
        const QRgb face = SysColor(TSysColor::BtnFace).rgb();
        QImage shown = button->grab().toImage();
        // The green pixel lets the face through, while the red one beside it is drawn.
        QCOMPARE(shown.pixel(origin + QPoint(1, 1)), face);
        QCOMPARE(shown.pixel(origin + QPoint(5, 5)), qRgb(255, 0, 0));
        // A mask instead: its white pixels are clear, the green one now shows.
        QImage mask(16, 16, QImage::Format_RGB32);
        mask.fill(Qt::black);
        mask.setPixel(5, 5, qRgb(255, 255, 255));
        // A mask takes the place of the colour rule, so the two points swap roles: (1, 1) is drawn
        // green and (5, 5) shows the face.
        button->SetGlyphMask(mask);
        shown = button->grab().toImage();
        QCOMPARE(shown.pixel(origin + QPoint(1, 1)), qRgb(0, 255, 0));
        QCOMPARE(shown.pixel(origin + QPoint(5, 5)), face);
    }

    void glyphListsCheckSizesAndShareSlots() {
        TGlyphList list(16, 16);
        try {
            // 8 wide in a list of 16 wide images: the size must match exactly, and the failed call
            // must not use up a slot, as the next image gets 0.
            list.AddMasked(QImage(8, 16, QImage::Format_RGB32), QImage());
            QFAIL("no error");
        } catch (const EInvalidOperation& e) {
            QCOMPARE(std::string(e.what()), std::string("Invalid image size"));
        }
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::green);
        QCOMPARE(list.AddMasked(image, QImage()), 0);
        // The same picture again gets a slot of its own; the list doesn't look for duplicates.
        QCOMPARE(list.AddMasked(image, QImage()), 1);
        // Frees the slot without moving the others, so an index handed out earlier stays valid.
        // Count() gives the slots in use, here 1.
        list.Delete(0);
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.AddMasked(image, QImage()), 0); // the freed slot again
        TGlyphCache cache;
        TGlyphList* a = cache.GetList(16, 16);
        QVERIFY(cache.GetList(16, 16) == a);
        // Lists are kept by exact size, so a height one less means another list.
        QVERIFY(cache.GetList(16, 15) != a);
        cache.ReturnList(a);
        // The list a holds no glyphs and leaves the cache on this one return, although GetList
        // gave it out twice. What remains is the list for 16x15.
        QCOMPARE(cache.ListCount(), 1);
    }
};

QTEST_MAIN(TB97CtlsTest)
#include "TB97Ctls_test.moc"
