// The SQL Server and upload-server settings dialogs and the about box of corvane-desk against
// the real agent: what a save sends and the agent keeps (also by Enter in any field), what the
// dialogs show when the answer comes, where the folder chooser opens, the agent's refusals and
// a save it never answers (the dialog stays with what was typed and the reason), what was
// typed while the service was away, what a user the service refuses is told, and a
// backup that reaches the upload server the dialog set.

#include "clientfixtures.h"
#include "desksession.h"
#include "dialogabout.h"
#include "dialogdriver.h"
#include "ftpsetting.h"
#include "mainwindow.h"
#include "mssqlsetting.h"
#include "optiondialogftp.h"
#include "optiondialogsql.h"
#include "otheruser.h"
#include "refuseddeskrun.h"
#include "settingsstorage.h"
#include "ui_dialogabout.h"
#include "ui_optiondialogftp.h"
#include "ui_optiondialogsql.h"
#include "uniqueid.h"
#include "viewfactory.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Drives the main window's SQL Server and upload-server settings dialogs, and its about box,
// against one agent and service started once in initTestCase; kWaitMs is the common 30-second
// bound for the slower QTRY waits. Each test acts through the dialogs, then reads what the agent
// stored through session.ask, so every check goes by the agent's state rather than the form's.
// openSql and openFtp empty marker fields before triggering the menu action, so a refilled field
// shows that the agent's answer has reached the form. settle sends one more request, so that
// answers to an earlier save are in before stored values are read. The answerer is armed before
// any action that raises a message box, and records the box's title and text for the checks. All
// tests share the agent's stored settings, so several of them write the set-up's values back
// before they end.
constexpr int kWaitMs = 30000;

// The upload-server dialog saves through the Ok button of its button box, whereas the SQL dialog
// saves through its own btnSaveConfig button.
QPushButton *okButton(Ui::OptionDialogFtp *form)
{
    return form->buttonBox->button(QDialogButtonBox::Ok);
}

} // namespace

// QtTest runs the private slots in the order they are declared, and they share one session. A test
// that changes the stored settings therefore puts them back for the tests that follow it.
class TestSettingsDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void formsBeforeTheFirstAnswer();
    void sqlSettingsAreStoredAndShownAgain();
    void windowsLoginDisablesButKeepsTheLogin();
    void unknownLoginTypeIsSentBack();
    void folderChooser();
    void folderChooserStartsAtTheTypedPath_data();
    void folderChooserStartsAtTheTypedPath();
    void enterSavesTheSqlSettings_data();
    void enterSavesTheSqlSettings();
    void enterOnAFocusedButtonPressesThatButton_data();
    void enterOnAFocusedButtonPressesThatButton();
    void ftpSettingsAreStoredAndShownAgain();
    void cancelSendsNothing();
    void refusedSettingsStayUnsaved_data();
    void refusedSettingsStayUnsaved();
    void saveWithoutAnAnswerEndsAfterTheBound_data();
    void saveWithoutAnAnswerEndsAfterTheBound();
    void backupReachesTheUploadServerOfTheDialog();
    void settingsTypedWhileTheServiceIsAwayAreKept();
    void refusedUserIsToldTheRefusalOnSave();
    void aboutBoxFromTheMenu();
    void sizesAreRememberedForTheNextStart_data();
    void sizesAreRememberedForTheNextStart();

private:
    // Both accessors cast the window's dialogs to their concrete types and yield null on a
    // mismatch. initTestCase checks this once, so the helpers below dereference the result without
    // checking.
    OptionDialogSql *sqlDialog() const { return qobject_cast<OptionDialogSql *>(session.window()->sqlSettingsDialog()); }
    OptionDialogFtp *ftpDialog() const { return qobject_cast<OptionDialogFtp *>(session.window()->ftpSettingsDialog()); }
    // The menu entry, then the refresh from the service's answer (seen on a field the caller
    // emptied before).
    void openSql();
    void openFtp();
    void clearSqlFields();
    void clearFtpFields();
    // The service's answers to a save have come back when a later request is answered.
    void settle();

    // One session serves every test: the agent with its service, the SQL Server and FTP fixtures,
    // and the main window.
    DeskSession session;
    // Answers modal boxes that a test announces in advance and keeps their titles and texts.
    // cleanup requires that none is left pending, so an announced box that never appeared fails
    // the test.
    ModalAnswerer answerer;
};

void TestSettingsDialogs::initTestCase()
{
    QString error;
    // On failure the message carries both the start error and the service log, since a start that
    // fails leaves nothing else to inspect.
    QVERIFY2(session.start(&error), qPrintable(error + QLatin1Char('\n') + session.agent().serviceLog()));
    QVERIFY(sqlDialog() && ftpDialog());
}

void TestSettingsDialogs::cleanup()
{
    // Closes any of the three dialogs still shown. The next test then opens a fresh showing, which
    // the exposure waits in the open helpers depend on.
    for (QDialog *dialog : { static_cast<QDialog *>(sqlDialog()), static_cast<QDialog *>(ftpDialog()),
             session.window()->aboutBox() }) {
        if (dialog->isVisible())
            dialog->close();
    }
    // A non-zero count means a box the test expected was never shown, or was left unanswered.
    QCOMPARE(answerer.pending(), 0);
}

void TestSettingsDialogs::settle()
{
    // ask blocks until this request's reply arrives; the reply itself is discarded.
    session.ask(OperateCode::ScheduleList);
}

void TestSettingsDialogs::clearSqlFields()
{
    // The instance field serves as openSql's marker. The path and password are emptied too, so
    // that a later comparison sees refreshed values and not ones left by an earlier test.
    Ui::OptionDialogSql *form = sqlDialog()->form();
    form->lineInstance->clear();
    form->lineLocalPath->clear();
    form->lineAuthPassword->clear();
}

void TestSettingsDialogs::clearFtpFields()
{
    Ui::OptionDialogFtp *form = ftpDialog()->form();
    form->lineEditAddress->clear();
    form->lineEditServerPath->clear();
    form->lineEditPwd->clear();
}

void TestSettingsDialogs::openSql()
{
    clearSqlFields();
    session.action(QStringLiteral("actionSqlOption"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(sqlDialog(), 10000));
    // The instance was emptied just before, so text here means the agent's answer has filled the
    // form. If the agent had stored an empty instance, this wait would time out.
    QTRY_VERIFY_WITH_TIMEOUT(!sqlDialog()->form()->lineInstance->text().isEmpty(), kWaitMs);
}

void TestSettingsDialogs::openFtp()
{
    clearFtpFields();
    session.action(QStringLiteral("actionMenuFtpOption"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(ftpDialog(), 10000));
    // Same marker scheme as for the SQL dialog, this time on the address field.
    QTRY_VERIFY_WITH_TIMEOUT(!ftpDialog()->form()->lineEditAddress->text().isEmpty(), kWaitMs);
}

void TestSettingsDialogs::formsBeforeTheFirstAnswer()
{
    // Fresh dialogs, as the window has them before any answer.
    ViewFactory views;
    // Built straight from the factory, not taken from the window, so these dialogs have never had
    // an answer. The unique_ptrs delete them when the test ends.
    std::unique_ptr<SettingsDialogBase> sql(views.createSqlSettingsDialog(session.window(), nullptr));
    std::unique_ptr<SettingsDialogBase> ftp(views.createFtpSettingsDialog(session.window(), nullptr));
    // The static_casts assume that the factory returns these concrete dialog types.
    auto *sqlForm = static_cast<OptionDialogSql *>(sql.get())->form();
    auto *ftpForm = static_cast<OptionDialogFtp *>(ftp.get())->form();
    QCOMPARE(sql->windowTitle(), QStringLiteral("数据库设置"));
    QCOMPARE(ftp->windowTitle(), QStringLiteral("服务器设置"));
    // The title bar offers no context-help button.
    QVERIFY(!(sql->windowFlags() & Qt::WindowContextHelpButtonHint));
    // The form's defaults before any answer: instance ".", port 1433, and the Windows-login radio
    // checked with the user and password fields disabled.
    QCOMPARE(sqlForm->lineInstance->text(), QStringLiteral("."));
    QCOMPARE(sqlForm->spinPort->value(), 1433);
    QVERIFY(sqlForm->radioAuthSystem->isChecked());
    QVERIFY(!sqlForm->lineAuthUser->isEnabled() && !sqlForm->lineAuthPassword->isEnabled());
    QCOMPARE(ftpForm->spinBoxPort->value(), 21);
    QCOMPARE(ftpForm->groupBox->title(), QStringLiteral("Ftp设置"));
    // Screenshots are kept for inspection; the test requires only that a non-empty path comes
    // back.
    QVERIFY(showAndWait(sql.get()));
    QVERIFY(!saveScreenshot(sql.get(), QStringLiteral("sql-empty")).isEmpty());
    QVERIFY(showAndWait(ftp.get()));
    QVERIFY(!saveScreenshot(ftp.get(), QStringLiteral("ftp-empty")).isEmpty());
}

void TestSettingsDialogs::sqlSettingsAreStoredAndShownAgain()
{
    openSql();
    Ui::OptionDialogSql *form = sqlDialog()->form();
    TdsFixture &sql = session.agent().sqlServer();
    // What the agent holds from the set-up, the password masked.
    QCOMPARE(form->spinPort->value(), sql.port());
    QVERIFY(form->radioAuthSql->isChecked());
    QVERIFY(form->lineAuthUser->isEnabled());
    QCOMPARE(form->lineAuthPassword->text(), sql.password());
    QCOMPARE(form->lineAuthPassword->echoMode(), QLineEdit::Password);
    // The field holds the password, but in Password echo mode the displayed text never contains
    // it.
    QVERIFY(!form->lineAuthPassword->displayText().contains(sql.password()));
    QVERIFY(!saveScreenshot(sqlDialog(), QStringLiteral("sql-filled")).isEmpty());

    QTemporaryDir backups;
    // A folder with a space and an apostrophe in its name, inside a temporary directory and not
    // created yet.
    const QString folder = backups.filePath(QStringLiteral("it's here"));
    // Surrounding spaces are there to check trimming: "  .  " is expected to be stored as ".", and
    // the path and user without their spaces.
    typeInto(form->lineInstance, QStringLiteral("  .  "));
    typeInto(form->lineLocalPath, QStringLiteral("  ") + folder + QStringLiteral(" "));
    typeInto(form->lineAuthUser, QStringLiteral(" ") + sql.user() + QStringLiteral(" "));
    // "测试连接" does nothing.
    clickButton(form->btnTestConn);
    QVERIFY(sqlDialog()->isVisible());
    clickButton(form->btnSaveConfig);
    QTRY_VERIFY(!sqlDialog()->isVisible());
    settle();

    const QJsonObject stored = session.ask(OperateCode::MsSqlSettingGet).value("data").toObject();
    QCOMPARE(stored.value("instance").toString(), QStringLiteral("."));
    QCOMPARE(stored.value("localPath").toString(), folder);
    QCOMPARE(stored.value("authUser").toString(), sql.user());
    // authType 2 goes with the SQL Server authentication radio, which the set-up left checked.
    QCOMPARE(stored.value("authType").toInt(), 2);
    QCOMPARE(stored.value("port").toInt(), sql.port());
    // The folder did not exist before the save and exists after it.
    QVERIFY(QFileInfo(folder).isDir());
    // The save also asked for the database list, which these settings give.
    QTRY_VERIFY_WITH_TIMEOUT(session.window()->isDatabaseListValid(), kWaitMs);

    openSql();
    // The new showing takes the values back from the agent, with trimmed text in every field.
    QCOMPARE(form->lineLocalPath->text(), folder);
    QCOMPARE(form->lineInstance->text(), QStringLiteral("."));
    QCOMPARE(form->lineAuthPassword->text(), sql.password());

    // Back to the set-up's folder for the tests after this one.
    typeInto(form->lineLocalPath, session.agent().backupsPath());
    clickButton(form->btnSaveConfig);
    // settle makes sure this save has been answered before the next test reads the settings.
    settle();
}

void TestSettingsDialogs::windowsLoginDisablesButKeepsTheLogin()
{
    openSql();
    Ui::OptionDialogSql *form = sqlDialog()->form();
    TdsFixture &sql = session.agent().sqlServer();
    // Choosing Windows login disables both fields but leaves their text in place, so switching
    // back loses nothing.
    clickButton(form->radioAuthSystem);
    QVERIFY(!form->lineAuthUser->isEnabled());
    QVERIFY(!form->lineAuthPassword->isEnabled());
    QCOMPARE(form->lineAuthUser->text(), sql.user());
    // The dialog reports 1 while the Windows-login radio is checked.
    QCOMPARE(sqlDialog()->authenticationType(), 1);
    // No Windows login can work here: the save says so and sends nothing.
    const QJsonObject before = session.ask(OperateCode::MsSqlSettingGet).value("data").toObject();
    // Armed before the click, because the refusal is a modal box that would otherwise block the
    // test.
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("sql-windows-login"));
    clickButton(form->btnSaveConfig);
    QTRY_COMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("Windows 身份验证在本系统上不可用,请选择 SQL Server 身份验证!"));
    QVERIFY(sqlDialog()->isVisible());
    QVERIFY(form->radioAuthSystem->isChecked());
    settle();
    // The whole stored object is compared, so no single field can have changed.
    QCOMPARE(session.ask(OperateCode::MsSqlSettingGet).value("data").toObject(), before);

    // SQL Server authentication again: the kept login is enabled and saves.
    clickButton(form->radioAuthSql);
    QVERIFY(form->lineAuthUser->isEnabled() && form->lineAuthPassword->isEnabled());
    clickButton(form->btnSaveConfig);
    QTRY_VERIFY_WITH_TIMEOUT(!sqlDialog()->isVisible(), kWaitMs);
    settle();
    // The save, with both fields enabled again, stores authType 2.
    QCOMPARE(session.ask(OperateCode::MsSqlSettingGet).value("data").toObject().value("authType").toInt(), 2);
}

void TestSettingsDialogs::unknownLoginTypeIsSentBack()
{
    // Stored by another client: a login type the dialog has no button for.
    QJsonObject odd = session.ask(OperateCode::MsSqlSettingGet).value("data").toObject();
    // Written straight to the agent, bypassing the dialog; a status of 0 is the accepted reply.
    odd.insert("authType", 7);
    QCOMPARE(session.ask(OperateCode::MsSqlSettingSet, odd).value("status").toInt(), 0);
    Ui::OptionDialogSql *form = sqlDialog()->form();
    // Neither radio matches 7, so the showing leaves the radios as they were before it.
    const bool systemBefore = form->radioAuthSystem->isChecked();
    openSql();
    QCOMPARE(form->radioAuthSystem->isChecked(), systemBefore);
    // The dialog keeps the unknown value and sends it back unchanged when saved.
    QCOMPARE(sqlDialog()->authenticationType(), 7);
    clickButton(form->btnSaveConfig);
    settle();
    QCOMPARE(session.ask(OperateCode::MsSqlSettingGet).value("data").toObject().value("authType").toInt(), 7);

    // odd still holds the rest of the fetched settings, so this only puts authType back to 2 for
    // later tests.
    odd.insert("authType", 2);
    QCOMPARE(session.ask(OperateCode::MsSqlSettingSet, odd).value("status").toInt(), 0);
}

void TestSettingsDialogs::folderChooser()
{
    openSql();
    Ui::OptionDialogSql *form = sqlDialog()->form();
    QTemporaryDir base;
    typeInto(form->lineLocalPath, base.path());

    // Qt's folder dialog, at the typed folder; cancelled, the path stays.
    QString opened;
    // The callback runs when the modal opens. A failing QVERIFY inside it returns from the lambda
    // only, which is why opened is compared afterwards as well.
    answerer.answerNext([&opened](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        QVERIFY(chooser);
        QVERIFY(chooser->testOption(QFileDialog::ShowDirsOnly));
        opened = chooser->directory().absolutePath();
        saveScreenshot(modal, QStringLiteral("folder-chooser"));
        static_cast<QDialog *>(modal)->reject();
    });
    clickButton(form->btnSelectPath);
    QTRY_COMPARE(answerer.pending(), 0);
    // Both sides are canonicalised, because a temporary path may pass through a symbolic link.
    QCOMPARE(QDir(opened).canonicalPath(), QDir(base.path()).canonicalPath());
    QCOMPARE(form->lineLocalPath->text(), base.path());

    // What the chooser gives lands in the field, trimmed; a cancel (nothing) keeps the path.
    QStringList starts;
    QString answer;
    // An injected chooser replaces Qt's dialog. It records each start folder and returns answer,
    // where an empty answer stands for a cancel.
    sqlDialog()->setFolderChooser([&](const QString &start) {
        starts << start;
        return answer;
    });
    const QString chosen = QDir(base.path()).filePath(QStringLiteral("chosen"));
    answer = QStringLiteral("  ") + chosen + QStringLiteral(" ");
    clickButton(form->btnSelectPath);
    QCOMPARE(form->lineLocalPath->text(), chosen);
    answer.clear();
    clickButton(form->btnSelectPath);
    QCOMPARE(form->lineLocalPath->text(), chosen);
    // The second start was the chosen folder, not made yet: the nearest one that is.
    QCOMPARE(starts, QStringList({ base.path(), base.path() }));
    // Clearing the injected chooser brings Qt's dialog back for later tests.
    sqlDialog()->setFolderChooser(nullptr);
}

void TestSettingsDialogs::folderChooserStartsAtTheTypedPath_data()
{
    // %1: a folder of the test's own.
    QTest::addColumn<QString>("typed");
    // %1 is replaced in both columns; an empty opened value means the chooser gets no start
    // folder.
    QTest::addColumn<QString>("opened");
    QTest::newRow("a folder that exists") << "%1" << "%1";
    QTest::newRow("a folder the service is yet to make") << "%1/not/made/yet" << "%1";
    QTest::newRow("white space around it") << "  %1/inner  " << "%1/inner";
    QTest::newRow("nothing typed: the chooser's own choice") << "" << "";
    QTest::newRow("a relative path: the same") << "backups" << "";
}

void TestSettingsDialogs::folderChooserStartsAtTheTypedPath()
{
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    QTemporaryDir base;
    // "inner" is made so that the white-space row names a folder that exists.
    QVERIFY(QDir(base.path()).mkpath(QStringLiteral("inner")));
    typed.replace(QLatin1String("%1"), base.path());
    opened.replace(QLatin1String("%1"), base.path());
    openSql();
    Ui::OptionDialogSql *form = sqlDialog()->form();
    typeInto(form->lineLocalPath, typed);
    QStringList starts;
    sqlDialog()->setFolderChooser([&starts](const QString &start) {
        starts << start;
        return QString();
    });
    clickButton(form->btnSelectPath);
    sqlDialog()->setFolderChooser(nullptr);
    // Exactly one call is expected, with the start folder worked out from the typed text.
    QCOMPARE(starts, QStringList({ opened }));
    // Cancelled: the typed path stays.
    QCOMPARE(form->lineLocalPath->text(), typed);
}

void TestSettingsDialogs::enterSavesTheSqlSettings_data()
{
    QTest::addColumn<QString>("field");
    // One row for each kind of field, including the spin box and the radio button, which take
    // Enter differently from line edits.
    for (const char *field : { "lineInstance", "spinPort", "radioAuthSql", "lineAuthUser",
             "lineAuthPassword", "lineLocalPath" })
        QTest::newRow(qPrintable(QStringLiteral("Enter in %1").arg(field))) << QString(field);
}

void TestSettingsDialogs::enterSavesTheSqlSettings()
{
    QFETCH(QString, field);
    openSql();
    Ui::OptionDialogSql *form = sqlDialog()->form();
    // Save is the default button, while browse and test are not auto-default. So Enter in a field
    // reaches save, not whichever button last held the focus.
    QVERIFY(form->btnSaveConfig->isDefault());
    QVERIFY(!form->btnSelectPath->autoDefault() && !form->btnTestConn->autoDefault());
    // The static serial gives each row its own folder, enter-1 to enter-6. A stored path equal to
    // this row's folder therefore proves this row's save.
    static int serial = 0;
    const QString folder = QDir(session.agent().backupsPath()).filePath(QStringLiteral("enter-%1").arg(++serial));
    typeInto(form->lineLocalPath, folder);
    // Looked up by object name, the same name the data row gives.
    auto *target = sqlDialog()->findChild<QWidget *>(field);
    QVERIFY(target);
    if (serial == 1)
        saveScreenshot(sqlDialog(), QStringLiteral("sql-enter"));

    // A folder chooser would be a modal dialog of its own: caught, counted and closed.
    int choosers = 0;
    {
        // A local answerer, destroyed at the end of the block, so the shared one keeps no pending
        // answer when no chooser appears.
        ModalAnswerer chooserWatch;
        chooserWatch.answerNext([&choosers](QWidget *modal) {
            ++choosers;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        });
        // Straight to the field: with no window manager a dialog shown again does not always
        // get the keyboard focus, and the key goes where the focus would send it.
        QTest::keyClick(target, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!sqlDialog()->isVisible(), kWaitMs);
        settle();
    }
    // Enter saved the settings without opening a chooser on the way.
    QCOMPARE(choosers, 0);
    QCOMPARE(session.ask(OperateCode::MsSqlSettingGet).value("data").toObject().value("localPath").toString(), folder);
}

void TestSettingsDialogs::enterOnAFocusedButtonPressesThatButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("choosers");
    // 测试连接 has no effect: the dialog stays, and nothing is saved behind the user's back.
    QTest::newRow("测试连接") << QStringLiteral("btnTestConn") << 0;
    // Enter on the browse button opens the folder chooser once; on the test button it opens
    // nothing.
    QTest::newRow("浏览...") << QStringLiteral("btnSelectPath") << 1;
}

void TestSettingsDialogs::enterOnAFocusedButtonPressesThatButton()
{
    QFETCH(QString, button);
    QFETCH(int, choosers);
    openSql();
    Ui::OptionDialogSql *form = sqlDialog()->form();
    // The path stored before the test, which must still be there afterwards.
    const QString stored = session.ask(OperateCode::MsSqlSettingGet)
                               .value("data")
                               .toObject()
                               .value("localPath")
                               .toString();
    typeInto(form->lineLocalPath,
        QDir(session.agent().backupsPath()).filePath(QStringLiteral("not-saved")));
    auto *target = sqlDialog()->findChild<QPushButton *>(button);
    QVERIFY(target);
    int opened = 0;
    {
        ModalAnswerer chooserWatch;
        chooserWatch.answerNext([&opened](QWidget *modal) {
            ++opened;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        });
        // To the button, as to the one that holds the focus.
        QTest::keyClick(target, Qt::Key_Return);
        // settle first, so a save wrongly triggered by Enter would already show in the check
        // below.
        settle();
        if (choosers > 0)
            QTRY_COMPARE_WITH_TIMEOUT(opened, choosers, kWaitMs);
    }
    QCOMPARE(opened, choosers);
    // Neither button closes the dialog.
    QVERIFY(sqlDialog()->isVisible());
    QCOMPARE(session.ask(OperateCode::MsSqlSettingGet)
                 .value("data")
                 .toObject()
                 .value("localPath")
                 .toString(),
        stored);
    // reject closes the dialog without saving the typed path.
    sqlDialog()->reject();
    QTRY_VERIFY(!sqlDialog()->isVisible());
}

void TestSettingsDialogs::ftpSettingsAreStoredAndShownAgain()
{
    openFtp();
    Ui::OptionDialogFtp *form = ftpDialog()->form();
    FtpFixture &ftp = session.agent().ftpServer();
    QCOMPARE(form->spinBoxPort->value(), ftp.port());
    QCOMPARE(form->lineEditUser->text(), ftp.user());
    QCOMPARE(form->lineEditPwd->echoMode(), QLineEdit::Password);
    QVERIFY(!saveScreenshot(ftpDialog(), QStringLiteral("ftp-filled")).isEmpty());

    // Quotes leave the address and the user name, not the password or the path.
    typeInto(form->lineEditAddress, QStringLiteral(" 127.0.'0'.1 "));
    typeInto(form->lineEditUser, QStringLiteral("o'brien"));
    typeInto(form->lineEditPwd, QStringLiteral(" pa'ss "));
    typeInto(form->lineEditServerPath, QStringLiteral(" /it's/ "));
    clickButton(okButton(form));
    QTRY_VERIFY(!ftpDialog()->isVisible());
    settle();

    const QJsonObject stored = session.ask(OperateCode::FtpSettingGet).value("data").toObject();
    // Spaces are trimmed from every field: " pa'ss " is stored as "pa'ss" and " /it's/ " as
    // "/it's/".
    QCOMPARE(stored.value("address").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(stored.value("authUser").toString(), QStringLiteral("obrien"));
    QCOMPARE(stored.value("authPassword").toString(), QStringLiteral("pa'ss"));
    QCOMPARE(stored.value("serverPath").toString(), QStringLiteral("/it's/"));
    // The port was not touched and keeps the fixture's value.
    QCOMPARE(stored.value("port").toInt(), ftp.port());

    openFtp();
    QCOMPARE(form->lineEditAddress->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form->lineEditPwd->text(), QStringLiteral("pa'ss"));
    QCOMPARE(form->lineEditServerPath->text(), QStringLiteral("/it's/"));
}

void TestSettingsDialogs::cancelSendsNothing()
{
    openFtp();
    const QJsonObject before = session.ask(OperateCode::FtpSettingGet).value("data").toObject();
    Ui::OptionDialogFtp *form = ftpDialog()->form();
    // An address from the documentation range, typed and then cancelled.
    typeInto(form->lineEditAddress, QStringLiteral("192.0.2.1"));
    clickButton(form->buttonBox->button(QDialogButtonBox::Cancel));
    QTRY_VERIFY(!ftpDialog()->isVisible());
    settle();
    // Cancel sends no save, so the whole stored object is unchanged.
    QCOMPARE(session.ask(OperateCode::FtpSettingGet).value("data").toObject(), before);
}

void TestSettingsDialogs::refusedSettingsStayUnsaved_data()
{
    // Columns: which dialog (true for the upload server), the field's object name, the text typed
    // into it, and the box text expected.
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("upload server without an address") << true << "lineEditAddress" << "  " << "无效的ftp地址";
    QTest::newRow("upload server without a password") << true << "lineEditPwd" << "" << "无效的Ftp账号或口令";
    QTest::newRow("upload server without a path") << true << "lineEditServerPath" << " " << "Ftp默认路径未设置";
    QTest::newRow("SQL Server without a backup folder") << false << "lineLocalPath" << "" << "MSSQL本地备份路径未设置";
    // %w: a folder everyone may write to; the service names the folder and its mode after its
    // own text.
    QTest::newRow("SQL Server backup folder others may write") << false << "lineLocalPath" << "%w"
                                                               << "MSSQL本地备份路径不安全：不能是链接，且只能由管理员写入\r\n%w may be read, searched or written by others (mode 0777)";
    QTest::newRow("SQL Server login without a user") << false << "lineAuthUser" << " " << "无效的MSSQL账号或口令";
    QTest::newRow("SQL Server without an instance") << false << "lineInstance" << "" << "无效的MSSQL实例名";
}

void TestSettingsDialogs::refusedSettingsStayUnsaved()
{
    QFETCH(bool, ftp);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    QTemporaryDir writable;
    if (value == QLatin1String("%w")) {
        // These Qt permission flags set read, write and execute for owner, user, group and others,
        // which the service reports as mode 0777.
        QVERIFY(QFile::setPermissions(writable.path(), QFileDevice::Permissions(0x7777)));
        value = writable.path();
        // The expected text names the real temporary path in place of %w.
        reason.replace(QLatin1String("%w"), value);
    }
    const OperateCode fetch = ftp ? OperateCode::FtpSettingGet : OperateCode::MsSqlSettingGet;
    const QJsonObject before = session.ask(fetch).value("data").toObject();
    QDialog *dialog = ftp ? static_cast<QDialog *>(ftpDialog()) : static_cast<QDialog *>(sqlDialog());
    if (ftp)
        openFtp();
    else
        openSql();
    auto *edit = dialog->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    typeInto(edit, value);
    // A field the refusal is not about: the password corrected along with it.
    QLineEdit *password = ftp ? ftpDialog()->form()->lineEditPwd : sqlDialog()->form()->lineAuthPassword;
    // When the refused field is the password itself, it is not typed over a second time.
    const bool alsoPassword = password != edit;
    if (alsoPassword)
        typeInto(password, QStringLiteral("corrected"));

    // The dialog waits for the agent's answer and shows its reason.
    static int serial = 0;
    // The static serial gives every row its own screenshot name, refused-1, refused-2 and so on.
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("refused-%1").arg(++serial));
    if (ftp)
        clickButton(okButton(ftpDialog()->form()));
    else
        clickButton(sqlDialog()->form()->btnSaveConfig);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.pending(), 0, kWaitMs);
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    QCOMPARE(answerer.texts.last(), reason);
    QVERIFY(dialog->isVisible());
    // The refused value stays in the field, and the corrected password stays beside it.
    QCOMPARE(edit->text(), value);
    if (alsoPassword)
        QCOMPARE(password->text(), QStringLiteral("corrected"));
    settle();
    // Nothing of the refused save reached the agent.
    QCOMPARE(session.ask(fetch).value("data").toObject(), before);
    // A refresh (another showing's answer) does not write over what was typed either.
    session.action(QLatin1String(ftp ? "actionMenuFtpOption" : "actionSqlOption"))->trigger();
    settle();
    // The 200 ms pause gives the refresh's answer time to arrive before the field is checked.
    QTest::qWait(200);
    QCOMPARE(edit->text(), value);
}

void TestSettingsDialogs::saveWithoutAnAnswerEndsAfterTheBound_data()
{
    QTest::addColumn<bool>("ftp");
    // The rows are named after the two dialogs' titles.
    QTest::newRow("数据库设置") << false;
    QTest::newRow("服务器设置") << true;
}

void TestSettingsDialogs::saveWithoutAnAnswerEndsAfterTheBound()
{
    QFETCH(bool, ftp);
    QDialog *dialog = ftp ? static_cast<QDialog *>(ftpDialog()) : static_cast<QDialog *>(sqlDialog());
    if (ftp)
        openFtp();
    else
        openSql();
    QLineEdit *password = ftp ? ftpDialog()->form()->lineEditPwd : sqlDialog()->form()->lineAuthPassword;
    typeInto(password, QStringLiteral("typed-while-stalled"));

    // The service is there, its connection open, and it answers nothing.
    answerer.pressOnNextBox(QMessageBox::Ok, QLatin1String(ftp ? "ftp-no-answer" : "sql-no-answer"));
    // The click runs while the agent holds back its answers. The returned count, checked below as
    // milliseconds, is how long the save went unanswered; the answerer dismisses the box.
    const qint64 waited = session.saveWhileTheAgentStalls(
        [&] {
            if (ftp)
                clickButton(okButton(ftpDialog()->form()));
            else
                clickButton(sqlDialog()->form()->btnSaveConfig);
        },
        answerer);
    // The failure message prints the measured wait.
    QVERIFY2(waited >= 1400, qPrintable(QString::number(waited)));
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("后台服务未应答,请稍后重试!"));
    QVERIFY(dialog->isVisible());
    QCOMPARE(password->text(), QStringLiteral("typed-while-stalled"));

    // The agent, running again, answers the save it had been sent; closed, the dialog is left
    // with the agent's settings put back for the tests after this one.
    settle();
    dialog->close();
    // The save that was held back may be answered with the typed password, so the fixture's
    // settings are written back for the tests that follow.
    QVERIFY(session.agent().storeSettings());
}

void TestSettingsDialogs::backupReachesTheUploadServerOfTheDialog()
{
    openFtp();
    Ui::OptionDialogFtp *form = ftpDialog()->form();
    FtpFixture &ftp = session.agent().ftpServer();
    // Points the dialog at the local FTP fixture, with its credentials and a path of the dialog's
    // own.
    typeInto(form->lineEditAddress, QStringLiteral("127.0.0.1"));
    typeInto(form->lineEditUser, ftp.user());
    typeInto(form->lineEditPwd, ftp.password());
    typeInto(form->lineEditServerPath, QStringLiteral("/from-dialog/"));
    clickButton(okButton(form));
    settle();
    QCOMPARE(session.ask(OperateCode::FtpSettingGet).value("data").toObject().value("serverPath").toString(), QStringLiteral("/from-dialog/"));

    // A schedule is added straight through the agent; a status of 0 means it was accepted.
    const QJsonObject added = session.ask(OperateCode::ScheduleAdd,
        QJsonObject { { "type", 1 }, { "name", "upload" }, { "params", "sales" },
            { "cronExpress", "0 0 3 ? * 1" }, { "remark", "r" }, { "runStatus", 0 }, { "compress", 0 } });
    QCOMPARE(added.value("status").toInt(), 0);
    // The schedule is run by the unique id made from its name.
    QCOMPARE(session.ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", makeUniqueId(QStringLiteral("upload")) } })
                 .value("status").toInt(), 0);
    // The fixture's home plus the path typed into the dialog; a file landing there shows that the
    // backup used these settings.
    const QDir uploaded(ftp.home() + QStringLiteral("/from-dialog"));
    // Waits up to 60 s, and on failure prints the last 3000 characters of the service log.
    QVERIFY2(QTest::qWaitFor([&] { return !uploaded.entryList(QDir::Files).isEmpty(); }, 60000),
        qPrintable(session.agent().serviceLog().right(3000)));
}

void TestSettingsDialogs::settingsTypedWhileTheServiceIsAwayAreKept()
{
    MainWindow *window = session.window();
    // The dialogs show the stored settings from their last showing (not what an earlier,
    // refused save left in them).
    openSql();
    // Opening and closing each dialog leaves the forms holding the stored settings before the
    // service goes away.
    sqlDialog()->close();
    openFtp();
    ftpDialog()->close();
    QVERIFY(session.agent().stopService());
    // The status label shows "异常" once the window sees the service gone.
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel()->text(), QStringLiteral("异常"), kWaitMs);
    const QString typedPath = QDir(session.agent().backupsPath()).filePath(QStringLiteral("typed-away"));
    const QString typedServerPath = QStringLiteral("/typed-away/");

    // 数据库设置, saved with Enter: the dialog stays with what was typed and says why.
    Ui::OptionDialogSql *sqlForm = sqlDialog()->form();
    // The menu action is triggered directly rather than through openSql, because no answer will
    // come to refill the marker field.
    session.action(QStringLiteral("actionSqlOption"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(sqlDialog(), 10000));
    typeInto(sqlForm->lineLocalPath, typedPath);
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("sql-not-connected"));
    // Enter in the path field is the save here.
    QTest::keyClick(sqlForm->lineLocalPath, Qt::Key_Return);
    QTRY_COMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("后台服务未连接,请稍后重试!"));
    QVERIFY(sqlDialog()->isVisible());
    QCOMPARE(sqlForm->lineLocalPath->text(), typedPath);

    // 服务器设置, OK: the same.
    Ui::OptionDialogFtp *ftpForm = ftpDialog()->form();
    session.action(QStringLiteral("actionMenuFtpOption"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(ftpDialog(), 10000));
    typeInto(ftpForm->lineEditServerPath, typedServerPath);
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("ftp-not-connected"));
    clickButton(okButton(ftpForm));
    QTRY_COMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("后台服务未连接,请稍后重试!"));
    QVERIFY(ftpDialog()->isVisible());
    QCOMPARE(ftpForm->lineEditServerPath->text(), typedServerPath);

    // The service comes back: the answers of the new connection do not write the stored
    // settings over what was typed, and the kept forms save.
    const MsSqlSetting *sqlBefore = window->msSqlSetting();
    const FtpSetting *ftpBefore = window->ftpSetting();
    QString error;
    QVERIFY2(session.agent().startService(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
    QVERIFY(session.reopenClient());
    // Once the new answers are in, the forms must still hold what was typed.
    QTRY_VERIFY_WITH_TIMEOUT(window->msSqlSetting() != sqlBefore && window->ftpSetting() != ftpBefore, kWaitMs);
    QCOMPARE(sqlForm->lineLocalPath->text(), typedPath);
    QCOMPARE(ftpForm->lineEditServerPath->text(), typedServerPath);
    saveScreenshot(sqlDialog(), QStringLiteral("sql-kept"));
    saveScreenshot(ftpDialog(), QStringLiteral("ftp-kept"));
    clickButton(sqlForm->btnSaveConfig);
    QTRY_VERIFY(!sqlDialog()->isVisible());
    clickButton(okButton(ftpForm));
    QTRY_VERIFY(!ftpDialog()->isVisible());
    settle();
    QCOMPARE(session.ask(OperateCode::MsSqlSettingGet).value("data").toObject().value("localPath").toString(), typedPath);
    QCOMPARE(session.ask(OperateCode::FtpSettingGet).value("data").toObject().value("serverPath").toString(), typedServerPath);

    // Saved: the next showing takes the service's settings again.
    openSql();
    QCOMPARE(sqlForm->lineLocalPath->text(), typedPath);
    // Restores the set-up's backup folder for the tests after this one.
    typeInto(sqlForm->lineLocalPath, session.agent().backupsPath());
    clickButton(sqlForm->btnSaveConfig);
    QTRY_VERIFY(!sqlDialog()->isVisible());
    settle();
}

// nobody, whom the agent refuses, is told so on saving either dialog, with the group and the
// command that adds the user, and keeps what was typed (refuseddesk.cpp).
void TestSettingsDialogs::refusedUserIsToldTheRefusalOnSave()
{
    // Skipped when the process cannot switch to another user.
    if (!canRunAsOtherUsers())
        QSKIP("switching to other users needs root and setpriv");
    QString output;
    // Runs the two named tests as the refused user, printing their output on failure.
    QVERIFY2(runRefusedDesk(session.agent(),
                 { QStringLiteral("sqlSettingsSaveTellsTheRefusal"), QStringLiteral("ftpSettingsSaveTellsTheRefusal") },
                 &output),
        qPrintable(output));
}

void TestSettingsDialogs::aboutBoxFromTheMenu()
{
    QDialog *about = session.window()->aboutBox();
    session.action(QStringLiteral("actionMenuAbout"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(about, 10000));
    // The about box is not modal, so the main window stays usable beside it.
    QVERIFY(!about->isModal());
    QCOMPARE(about->windowTitle(), QStringLiteral("关于 Corvane 0.0.0.1"));
    QVERIFY(!(about->windowFlags() & Qt::WindowContextHelpButtonHint));
    Ui::DialogAbout *form = static_cast<DialogAbout *>(about)->form();
    QCOMPARE(form->labelText->text(), QStringLiteral("这是一个SQLServer备份工具"));
    // The separator is 36 dashes.
    QCOMPARE(form->labelSplit->text(), QString(36, QLatin1Char('-')));
    // The "网址" label is shown, while the web label stays hidden.
    QVERIFY(form->label_3->isVisible());
    QCOMPARE(form->label_3->text(), QStringLiteral("网址"));
    QVERIFY(!form->labelWeb->isVisible());
    QVERIFY(form->lineEditMail->isReadOnly());
    QVERIFY(form->lineEditMail->text().endsWith(QLatin1String("@example.com")));

    // The address can be selected and copied, not changed.
    const QString mail = form->lineEditMail->text();
    // Click, select all, copy, then type. The typed "x" must leave the read-only text unchanged,
    // while the copy still works.
    QTest::mouseClick(form->lineEditMail, Qt::LeftButton);
    QTest::keyClick(form->lineEditMail, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->lineEditMail, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClicks(form->lineEditMail, QStringLiteral("x"));
    QCOMPARE(form->lineEditMail->text(), mail);
    // QTRY, because the clipboard may take an event-loop turn to update.
    QTRY_COMPARE(QApplication::clipboard()->text(), mail);
    QVERIFY(!saveScreenshot(about, QStringLiteral("about")).isEmpty());

    about->close();
    QTRY_VERIFY(!about->isVisible());
    // Closing it does not destroy it: the same box shows again from the menu.
    session.action(QStringLiteral("actionMenuAbout"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(about, 10000));
}

void TestSettingsDialogs::sizesAreRememberedForTheNextStart_data()
{
    QTest::addColumn<QString>("key");
    // Keys under which the storage keeps each dialog's size.
    QTest::newRow("SQL Server settings") << "SqlOptionDialog/DialogSize";
    QTest::newRow("upload server settings") << "FtpOptionDialog/DialogSize";
    QTest::newRow("about box") << "AboutDialog/DialogSize";
}

void TestSettingsDialogs::sizesAreRememberedForTheNextStart()
{
    QFETCH(QString, key);
    ViewFactory views;
    MainWindow *window = session.window();
    // The key's prefix picks which factory method builds the dialog.
    auto make = [&]() -> QDialog * {
        if (key.startsWith(QLatin1String("Sql")))
            return views.createSqlSettingsDialog(window, nullptr);
        if (key.startsWith(QLatin1String("Ftp")))
            return views.createFtpSettingsDialog(window, nullptr);
        return views.createAboutBox(window, nullptr);
    };
    std::unique_ptr<QDialog> dialog(make());
    QVERIFY(showAndWait(dialog.get()));
    // Grows the dialog by 41×29, so the new size differs from any size stored before.
    const QSize size = dialog->size() + QSize(41, 29);
    dialog->resize(size);
    // QTRY, in case the size is stored only after the resize event is handled.
    QTRY_COMPARE(SettingsStorage::instance()->loadValue(key).toSize(), size);
    // The first dialog is deleted before the second is made, so the second can only take its size
    // from storage.
    dialog.reset();
    std::unique_ptr<QDialog> next(make());
    QCOMPARE(next->size(), size);
}

CORVANE_GUI_TEST_MAIN(TestSettingsDialogs)
#include "tst_settingsdialogs.moc"
