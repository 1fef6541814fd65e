// Every control that a form's list declares is found by its declared name, with
// its declared type, exactly once: the name the tests and stored settings use is
// the member's own.
#include "app/BatProcOptions.h"
#include "app/InfoCBox.h"
#include "app/Prefs.h"
#include "app/about.h"

#include "controls/TB97.h"
#include "controls/TB97Ctls.h"
#include "controls/TB97Tlbr.h"
#include "controls/XPTrackBar.h"

#include "MainFormTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

using rvn::test::VerifyEachFoundOnce;

// The forms are built but not shown by these tests, so the controls have to exist under their
// names once construction is done.
class ControlNamesTest : public QObject {
    Q_OBJECT

  private slots:
    void theMainWindowsControlsHaveTheirMembersNames() {
        using namespace rvn;
        test::TMainFormScope scope;
        const TMainForm& form = scope.Form();
        // The lists stand side by side with no commas between them, so each entry has to bring its
        // own. RVN_COUNT_NAMED is applied to the entries and picks up the local variable form by
        // name, which is why the window under test is called that in every block.
        VerifyEachFoundOnce({RVN_SETTINGS_CONTROLS(RVN_COUNT_NAMED) RVN_RESULT_NAME_CONTROLS(
            RVN_COUNT_NAMED) RVN_SIZE_BAR_CONTROLS(RVN_COUNT_NAMED) RVN_SOURCE_INFO_LABELS(RVN_COUNT_NAMED)
                                 RVN_MAIN_ACTIONS(RVN_COUNT_NAMED) RVN_MAIN_MENU_ITEMS(RVN_COUNT_NAMED)
                                     RVN_MAIN_FORM_CONTROLS(RVN_COUNT_NAMED)});
    }

    void theDialogsControlsHaveTheirMembersNames() {
        using namespace rvn;
        {
            // Each dialog has its own scope: the name form can be reused, and one dialog is
            // destroyed before the next is built.
            const TBatchOptionsForm form(nullptr);
            VerifyEachFoundOnce({RVN_BATCH_OPTIONS_CONTROLS(RVN_COUNT_NAMED)});
        }
        {
            const TPrefsForm form(nullptr);
            VerifyEachFoundOnce({RVN_PREFS_CONTROLS(RVN_COUNT_NAMED)});
        }
        {
            const TInfoCBoxForm form(nullptr);
            VerifyEachFoundOnce({RVN_INFO_CBOX_CONTROLS(RVN_COUNT_NAMED)});
        }
        {
            auto* about = new TAboutBox(nullptr, false);
            // The box is held by pointer, so this reference supplies the name form that the macro
            // expects.
            const TAboutBox& form = *about;
            VerifyEachFoundOnce({RVN_ABOUT_CONTROLS(RVN_COUNT_NAMED)});
            delete about;
        }
    }
};

QTEST_MAIN(ControlNamesTest)
#include "ControlNames_test.moc"
