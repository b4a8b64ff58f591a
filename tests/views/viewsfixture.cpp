#include "viewsfixture.h"

#include "deskstart.h"
#include "mainwindow.h"
#include "serviceport.h"
#include "viewfactory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace ViewsFixture {

void initClient()
{
    static ViewFactory views;
    startDesk(views);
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
