#pragma once
// Helpers of the window tests: answering a modal window that the code under
// test opens, a settings folder of the test's own, and screenshots.

#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <QtTest/QtTest>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rvn::test {

// Calls handle with the modal window of type T as soon as it shows; handle must
// close it. A window that never comes fails the test program.
template <class T> void WhenModalShows(std::function<void(T*)> handle) {
    auto* poll = new QTimer;
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, waited, handle] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
            window && window->isVisible()) {
            poll->stop();
            poll->deleteLater();
            handle(window);
        } else if (++*waited > 1000) {
            poll->stop();
            qFatal("no %s was shown", T::staticMetaObject.className());
        }
    });
    poll->start(10);
}

// The settings of the program in a folder of the test's own for the life of
// the object: XDG_CONFIG_HOME points there.
class TSettingsFolder {
  public:
    TSettingsFolder() : dir_(MakeTempDir()), config_("XDG_CONFIG_HOME", dir_) {}
    ~TSettingsFolder() { QDir(QString::fromStdString(dir_)).removeRecursively(); }
    TSettingsFolder(const TSettingsFolder&) = delete;
    TSettingsFolder& operator=(const TSettingsFolder&) = delete;

    std::string IniPath() const { return dir_ + "/Tolvane/RVN/settings.ini"; }
    QString IniText() const {
        QFile file(QString::fromStdString(IniPath()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

  private:
    std::string dir_;
    TEnvScope config_;
};

// Saves a picture of the widget as <name>.png in $RAVELIN_SCREENSHOTS, when set.
inline void SaveScreenshot(QWidget* widget, const QString& name) {
    const QByteArray folder = qgetenv("RAVELIN_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    widget->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// How many children of form carry each name that a form's control list
// declares, counting only those of the declared type.
using TNameCounts = std::vector<std::pair<QString, int>>;

template <class T> int CountNamed(const QObject& form, const char* name) {
    int count = 0;
    for (QObject* child : form.findChildren<QObject*>(QString::fromLatin1(name)))
        if (dynamic_cast<T*>(child)) ++count;
    return count;
}

// A row of TNameCounts for X(Type, Name) of a control list, expanded where the
// form under test is `form`.
#define RVN_COUNT_NAMED(Type, Name) {QStringLiteral(#Name), ::rvn::test::CountNamed<Type>(form, #Name)},

// Each declared control is found by its name, with its type, exactly once.
inline void VerifyEachFoundOnce(const TNameCounts& counts) {
    QVERIFY(!counts.empty());
    for (const auto& [name, count] : counts)
        QVERIFY2(count == 1, qPrintable(QStringLiteral("%1 found %2 times").arg(name).arg(count)));
}

} // namespace rvn::test
