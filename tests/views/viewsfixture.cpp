#include "viewsfixture.h"

#include "appprofile.h"
#include "clientviewfactory.h"
#include "mainwindow.h"
#include "preferences.h"
#include "serviceport.h"
#include "settingsstorage.h"
#include "uithememanager.h"
#include "viewfactory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace ViewsFixture {

void initClient()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();
    Preferences::initInstance();
    UIThemeManager::initInstance();
    static ViewFactory views;
    ClientViewFactory::install(&views);
}

MainWindow *newWindow(int port)
{
    writeServicePort(port);
    static int serial = 0;
    return new MainWindow(nullptr, QStringLiteral("views-test-%1").arg(++serial));
}

void answerNextMessageBox(int button, QString *text, const std::function<void(QMessageBox *)> &seen)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, text, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (text)
            *text = box->text();
        if (seen)
            seen(box);
        if (QAbstractButton *b = box->button(QMessageBox::StandardButton(button)))
            b->click();
        poll->deleteLater();
    });
    poll->start();
}

} // namespace ViewsFixture
