// corvane-desk's dialogs as a user the service refuses: run by the dialog tests through setpriv
// as nobody (refuseddeskrun.h), on the test's display, against the test's real agent (the
// system root and its stored port from CORVANE_SYSTEM_ROOT). Each save is told the refusal,
// with the group the agent names (REFUSED_DESK_GROUP) and the command that adds the user, not
// "try later"; the dialog stays with what was typed. A Qt Test program of its own, run with
// the names of its functions; it is no CTest test.

#include "deskstart.h"
#include "dialogdriver.h"
#include "dialogschedule.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "optiondialogftp.h"
#include "optiondialogsql.h"
#include "screenshots.h"
#include "ui_dialogschedule.h"
#include "ui_optiondialogftp.h"
#include "ui_optiondialogsql.h"
#include "viewfactory.h"
#include "websocketclient.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;

} // namespace

class RefusedDesk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sqlSettingsSaveTellsTheRefusal();
    void ftpSettingsSaveTellsTheRefusal();
    void scheduleSaveTellsTheRefusal();

private:
    QAction *action(const char *name) const
    {
        return window->findChild<QAction *>(QLatin1String(name));
    }
    // Saves through button with the next message box answered; checks what it said.
    void saveIsToldTheRefusal(QWidget *dialog, QAbstractButton *button, const QString &shot);

    std::unique_ptr<MainWindow> window;
    ModalAnswerer answerer;
    QString group;
    QString user;
};

void RefusedDesk::initTestCase()
{
    group = qEnvironmentVariable("REFUSED_DESK_GROUP");
    QVERIFY(!group.isEmpty());
    const passwd *entry = ::getpwuid(::geteuid());
    QVERIFY(entry);
    user = QString::fromLocal8Bit(entry->pw_name);
    QVERIFY2(::geteuid() != 0, "run as a user the service refuses, not as root");

    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
    static ViewFactory views;
    startDesk(views);
    window = std::make_unique<MainWindow>(
        nullptr, QStringLiteral("refused-desk-%1").arg(QCoreApplication::applicationPid()));
    QTRY_VERIFY_WITH_TIMEOUT(window->client()->isRefused(), kWaitMs);
    // The refusal's own box, once per run, is not modal: out of the way of the dialogs.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("serviceRefusalBox"))
            widget->close();
    }
}

void RefusedDesk::cleanupTestCase()
{
    QCOMPARE(answerer.pending(), 0);
    window.reset();
}

void RefusedDesk::saveIsToldTheRefusal(
    QWidget *dialog, QAbstractButton *button, const QString &shot)
{
    answerer.pressOnNextBox(QMessageBox::Ok, shot);
    clickButton(button);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.pending(), 0, kWaitMs);
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    const QString text = answerer.texts.last();
    QVERIFY2(
        text.contains(QStringLiteral("只有 root 和用户组 %1 的成员").arg(group)), qPrintable(text));
    QVERIFY2(
        text.contains(QStringLiteral("sudo usermod -aG %1 %2").arg(group, user)), qPrintable(text));
    // Not "try later", which never helps, and not the service's English.
    QVERIFY2(!text.contains(QStringLiteral("稍后重试")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("is not root")), qPrintable(text));
    QVERIFY(dialog->isVisible());
}

void RefusedDesk::sqlSettingsSaveTellsTheRefusal()
{
    auto *dialog = static_cast<OptionDialogSql *>(window->sqlSettingsDialog());
    action("actionSqlOption")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(dialog, 10000));
    const QString typed = QStringLiteral("/srv/corvane-backups");
    typeInto(dialog->form()->lineLocalPath, typed);
    saveIsToldTheRefusal(dialog, dialog->form()->btnSaveConfig, QStringLiteral("sql-refused"));
    QCOMPARE(dialog->form()->lineLocalPath->text(), typed);
    dialog->close();
}

void RefusedDesk::ftpSettingsSaveTellsTheRefusal()
{
    auto *dialog = static_cast<OptionDialogFtp *>(window->ftpSettingsDialog());
    action("actionMenuFtpOption")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(dialog, 10000));
    const QString typed = QStringLiteral("/nightly/");
    typeInto(dialog->form()->lineEditServerPath, typed);
    saveIsToldTheRefusal(dialog, dialog->form()->buttonBox->button(QDialogButtonBox::Ok),
        QStringLiteral("ftp-refused"));
    QCOMPARE(dialog->form()->lineEditServerPath->text(), typed);
    dialog->close();
}

void RefusedDesk::scheduleSaveTellsTheRefusal()
{
    // No database list reaches a refused user: the refusal comes before the form's own checks.
    auto *editor = static_cast<DialogSchedule *>(window->scheduleEditor());
    action("actionNew")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(editor, 10000));
    typeInto(editor->form()->lineName, QStringLiteral("nightly"));
    saveIsToldTheRefusal(editor, editor->form()->btnSaveConfig, QStringLiteral("schedule-refused"));
    QCOMPARE(editor->form()->lineName->text(), QStringLiteral("nightly"));
    editor->close();
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, false);
    RefusedDesk test;
    return QTest::qExec(&test, argc, argv);
}

#include "refuseddesk.moc"
