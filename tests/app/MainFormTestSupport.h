#pragma once
// What the main window's tests share: a window on a temporary program folder,
// the main-thread queue pumped from the Qt loop, modal windows answered as they
// show, and small clips.

#include "app/Main.h"

#include "platform/DynLib.h"
#include "platform/MainThread.h"

#include "support/TestSupport.h"

#include "WindowTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

namespace rvn::test {

// A program folder of its own (the media libraries linked in from the build)
// and the window on it.
class TMainFormScope {
  public:
    explicit TMainFormScope(const QStringList& commandLine = {}) {
        folder_ = QString::fromStdString(MakeTempDir());
        QFile::link(QString::fromStdString(ExecutableDir()) + "/RVNLib", folder_ + "/RVNLib");
        form_ = std::make_unique<TMainForm>(folder_, commandLine);
    }
    ~TMainFormScope() {
        form_.reset();
        QDir(folder_).removeRecursively();
    }
    TMainForm& Form() { return *form_; }
    TMainForm* operator->() { return form_.get(); }
    const QString& Folder() const { return folder_; }

  private:
    QString folder_;
    std::unique_ptr<TMainForm> form_;
};

// Reads of the engine's rows and selection, which the list and engine threads
// change: each takes the form's lock.
inline int FileCount(TMainForm& form) {
    TReadLock read(form.Lock());
    return static_cast<int>(form.Engine().FFiles.size());
}

inline int EngineSelection(TMainForm& form) {
    TReadLock read(form.Lock());
    return form.Engine().FCurIndex;
}

inline TComprState FileState(TMainForm& form, int index) {
    TReadLock read(form.Lock());
    return form.Engine().FFiles.at(index).State;
}

// The main thread's queue run from the Qt loop, by a timer of the main thread:
// nothing crosses threads through Qt, whose locks ThreadSanitizer cannot see.
// Call once the application object exists.
inline void PumpMainThreadFromQt() {
    SetMainThread();
    auto* pump = new QTimer(qApp);
    QObject::connect(pump, &QTimer::timeout, [] { CheckSynchronize(); });
    pump->start(5);
}

// The environment of a window test program: settings and runtime folders of
// its own, set before the application object is made.
class TAppTestEnvironment {
  public:
    TAppTestEnvironment()
        : root_(MakeTempDir()), config_("XDG_CONFIG_HOME", root_ + "/config"),
          runtime_("XDG_RUNTIME_DIR", root_ + "/runtime") {
        QDir().mkpath(QString::fromStdString(root_ + "/runtime"));
        QFile::setPermissions(QString::fromStdString(root_ + "/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~TAppTestEnvironment() { QDir(QString::fromStdString(root_)).removeRecursively(); }
    const std::string& Root() const { return root_; }

  private:
    std::string root_;
    TEnvScope config_;
    TEnvScope runtime_;
};

} // namespace rvn::test
