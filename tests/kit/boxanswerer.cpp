/*
 * Polls every 20 ms for a visible message box that is the active modal widget. Each one has its
 * text recorded and onBox called, then OK is clicked, or the box is rejected when it has no OK
 * button.
 */
#include "boxanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QtTest>

BoxAnswerer::BoxAnswerer()
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::look);
    m_timer.start();
}

void BoxAnswerer::look()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    texts << box->text();
    if (onBox)
        onBox(box->text());
    QAbstractButton *ok = box->button(QMessageBox::Ok);
    if (ok)
        QTest::mouseClick(ok, Qt::LeftButton);
    else
        box->reject();
}
