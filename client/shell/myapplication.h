#pragma once

#include "mainwindow.h"

#include <QApplication>
#include <QByteArray>
#include <QLockFile>
#include <QPointer>
#include <QString>

#include <memory>

// corvane-desk's application object: one client per login session. The first start takes the
// instance lock and shows the main window; a second start brings the running client's window
// to the front and ends the process with code 0 without a window. Made once by main; GUI
// thread.
class MyApplication : public QApplication
{
    Q_OBJECT

public:
    // Ends the process (second instance) or leaves a shown main window behind.
    MyApplication(int &argc, char **argv);
    // Releases the instance lock and stores the window's geometry; the window itself stays.
    ~MyApplication() override;

    // Sends the single-instance message to the running client; returns when it was written
    // (plus 50 ms) or when nobody answered.
    void activateRunningInstance();

    QString instanceName() const { return m_instanceName; }
    MainWindow *mainWindow() const { return m_mainWindow; }

    // <private runtime folder>/<instance name>.lock; empty without such a folder.
    static QString instanceLockPath(const QString &instanceName);

private:
    QPointer<MainWindow> m_mainWindow;
    // Stands for the named semaphore that marks the running instance. The second guard (a
    // mutex under the same name) is dropped: the lock alone decides.
    std::unique_ptr<QLockFile> m_instanceLock;
    QByteArray m_applicationName;
    QString m_wideApplicationName;
    QString m_instanceName;
};
