#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;

class QWidget;
class WebSocketClient;

// Tells a user whom the service refuses why, and what to do about it: a tooltip on the status
// label while it lasts, and once per run a box, both naming the administrators' group (from the
// service's reason) and the command that adds the user to it. The status texts stay as they
// are. Made by the main window after its status bar; GUI thread only.
class ServiceRefusalNotice : public QObject
{
    Q_OBJECT

public:
    ServiceRefusalNotice(WebSocketClient *client, QLabel *statusLabel, QWidget *window);

    // The group the service named in its reason (serviceRefusalReason), else "corvane".
    static QString groupIn(const QString &reason);
    // The name of the user this process runs as.
    static QString currentUserName();
    // The box text and tooltip for reason, in Chinese; the reason itself is not shown. The box
    // text is also what a dialog says when this user's save cannot reach the service.
    static QString boxText(const QString &reason);
    static QString toolTipText(const QString &reason);

    QMessageBox *box() const { return m_box; }

private:
    void refused(const QString &reason);

    QLabel *m_statusLabel;
    QWidget *m_window;
    QPointer<QMessageBox> m_box;
    bool m_boxShown = false;
};
