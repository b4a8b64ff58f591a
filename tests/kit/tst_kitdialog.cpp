// corvane-kit's dialog under Xvfb, driven with clicks and keys, against the real corvane-agent
// copied into a temporary system root beside where the tool is taken to lie. The service
// functions run in order and share one service.

#include "agentroot.h"
#include "autoprocessworker.h"
#include "clientfixtures.h"
#include "corvanekitapp.h"
#include "corvanekitdlg.h"
#include "dialogunits.h"
#include "kittexts.h"
#include "modalanswerer.h"
#include "otheruser.h"
#include "programicon.h"
#include "qttranslations.h"
#include "scm.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Lets the Elevation::Refusal enum serve as a QTest data column in refusalNamesItsCause_data.
Q_DECLARE_METATYPE(Elevation::Refusal)

namespace {

// Upper bound for each wait on the agent or the service. Waits that cover a whole sequence of
// steps multiply it by 4 or 8.
constexpr int kWaitMs = 60000;

// The done text as the kit's result boxes show it. Successful steps are compared to it exactly,
// and failure tests check that it is absent from their box.
QString doneText()
{
    return KitTexts::forDisplay(KitTexts::done());
}

// The output boxes of shown runs that are open now, by their text.
QStringList outputBoxTexts()
{
    // Only visible top-level QMessageBoxes named serviceOutputBox count, so result boxes and other
    // windows are left out.
    QStringList texts;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->objectName() == QLatin1String("serviceOutputBox"))
            texts << box->text();
    }
    return texts;
}

void closeOutputBoxes()
{
    // Closes every visible output box. cleanup() calls it before the dialog is destroyed, so no
    // box from one test stays open into the next.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("serviceOutputBox") && widget->isVisible())
            widget->close();
    }
}

// Waits for an output box whose text holds part; saves it under name when given.
bool waitForOutput(const QString &part, const QString &name = QString())
{
    // The texts of all open output boxes are joined with newlines and searched, so part may be
    // found in any one box. The check repeats while events run, until kWaitMs.
    bool found
        = QTest::qWaitFor([&] { return outputBoxTexts().join('\n').contains(part); }, kWaitMs);
    // Every visible output box is saved under the same name, so with several open, the last one
    // saved overwrites the others.
    if (found && !name.isEmpty()) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("serviceOutputBox") && widget->isVisible())
                saveScreenshot(widget, name);
        }
    }
    return found;
}

// Whether a box is wide enough for a window manager to draw its whole title: the title in a
// bold title-bar font beside an icon and three buttons, each about a line high.
bool titleFits(QWidget *box)
{
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Example: if the bold line height is 16 px, a title 200 px wide needs a box at least 264 px
    // wide (200 + 4 × 16). A null box never fits.
    return box && box->width() >= metrics.horizontalAdvance(box->windowTitle()) + 4 * metrics.height();
}

// A folder whose corvane-agent runs the real one as nobody: the kit of a plain user.
class PlainUserProgram
{
public:
    explicit PlainUserProgram(const AgentRoot &root)
    {
        // An empty command from commandAsUser leaves m_valid false, as does a temporary folder
        // that could not be made.
        const QStringList command = commandAsUser(QStringLiteral("nobody"), root.agent(), {});
        if (!m_dir.isValid() || command.isEmpty())
            return;
        QStringList quoted;
        // Each part is wrapped in single quotes, so the shell keeps paths with spaces as single
        // words.
        for (const QString &part : command)
            quoted << QLatin1Char('\'') + part + QLatin1Char('\'');
        QFile script(path());
        if (!script.open(QIODevice::WriteOnly))
            return;
        // The script execs setpriv with the quoted command and appends its own arguments through
        // "$@", so the switches the dialog passes reach the real agent running as nobody.
        script.write(("#!/bin/sh\nexec /usr/bin/setpriv " + quoted.join(' ') + " \"$@\"\n").toUtf8());
        script.close();
        // Only the owner may read, write and run the script. m_valid reports whether these
        // permissions took.
        m_valid = script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }
    // Named corvane-agent so that a dialog built on folder() finds this script where it looks for
    // the service program, as the missing-program test shows.
    QString path() const { return m_dir.filePath(QStringLiteral("corvane-agent")); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// A stand-in x-terminal-emulator in dir with the given shell body.
bool writeTerminal(const QTemporaryDir &dir, const QString &body)
{
    // Named x-terminal-emulator so that, with PATH set to dir alone, the dialog's search for a
    // terminal finds this script.
    QFile script(dir.filePath("x-terminal-emulator"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(QStringLiteral("#!/bin/sh\n%1\n").arg(body).toUtf8());
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Whether icon is the program's own, as the dialog and every box of the tool show it.
bool isProgramIcon(const QIcon &icon)
{
    // Both icons are drawn as 32 px pixmaps and compared as images, since QIcon itself has no
    // value equality. A null icon or a null own image never matches.
    const QImage own = programIcon().pixmap(32).toImage();
    return !icon.isNull() && !own.isNull() && icon.pixmap(32).toImage() == own;
}

// The output box of a shown run that is open now, null when there is none.
QMessageBox *openOutputBox()
{
    // Returns the first visible output box in topLevelWidgets order, so with several open only
    // that one is seen.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->objectName() == QLatin1String("serviceOutputBox"))
            return box;
    }
    return nullptr;
}

// A folder whose corvane-agent runs the real one, one switch a little later than the others:
// the order in which the uninstall button's steps reach the service manager.
class LateSwitchProgram
{
public:
    LateSwitchProgram(const QString &agent, const QString &lateSwitch)
    {
        QFile script(m_dir.filePath(QStringLiteral("corvane-agent")));
        if (!m_dir.isValid() || !script.open(QIODevice::WriteOnly))
            return;
        // "$1" is compared with lateSwitch. With an empty lateSwitch it matches only a call
        // without switches, so that row delays nothing the uninstall button runs with -t or -u.
        // After the optional 0.3 s sleep, the real agent replaces the shell with all arguments
        // kept.
        script.write(
            QStringLiteral("#!/bin/sh\n[ \"$1\" = '%1' ] && /bin/sleep 0.3\nexec '%2' \"$@\"\n")
                .arg(lateSwitch, agent)
                .toUtf8());
        script.close();
        // Only the owner may run the script. m_valid stays false if the folder or the file could
        // not be made.
        m_valid = script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// The form's buttons, not those of a box over it.
QList<QPushButton *> kitButtons(QWidget *dialog)
{
    // Only direct children of the dialog are taken. The automatic test expects exactly six, the
    // six step buttons.
    return dialog->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

// QtTest runs the slots in declaration order. The service tests from
// installButtonInstallsTheService on share the AgentRoot made in initTestCase, so each relies on
// the state the one before it left.
class TestKitDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formKeepsItsControlsInDialogUnits_data();
    void formKeepsItsControlsInDialogUnits();
    void enterAndEscapeLeaveTheDialogOpen_data();
    void enterAndEscapeLeaveTheDialogOpen();
    void ctrlF1ShowsTheHelpForGood();
    void contextMenuOpensTheAboutBox();
    void missingServiceProgramStartsNothing_data();
    void missingServiceProgramStartsNothing();
    void automaticSequenceChecksAgainWhenItBegins();
    void helpTextSpeaksQtsChinese();
    void refusalNamesItsCause_data();
    void refusalNamesItsCause();

    void aFailedStepIsNamedInsteadOfDone_data();
    void aFailedStepIsNamedInsteadOfDone();
    void theOutputBoxLeftOpenTakesEnter();

    // The chain here is: install leaves the service installed and stopped, start leaves it running
    // with a port stored, firewall uses that port, stop stops it, and uninstall removes it.
    void installButtonInstallsTheService();
    void startButtonStartsTheService();
    void startButtonOnARunningServiceSaysDone();
    void firewallButtonAddsBothEntries();
    void stopButtonStopsTheService();
    void uninstallButtonRemovesTheService();
    void uninstallButtonStopsAndRemovesARunningService_data();
    void uninstallButtonStopsAndRemovesARunningService();
    void uninstallOfARunningServiceAsAPlainUserNamesBothFailures();
    void automaticButtonReplacesARunningServiceBeforeSayingDone();
    void automaticRepairFromTheDeskSaysToStartItAgain();
    void shownRunsOpenATerminalWhenThereIsOne();
    void aStepInATerminalIsJudgedWhenItEnds_data();
    void aStepInATerminalIsJudgedWhenItEnds();
    void aTerminalThatNeverRunsTheStepIsReported_data();
    void aTerminalThatNeverRunsTheStepIsReported();

private:
    QPushButton *button(const QString &name) const;
    // Clicks a step button and returns the texts of the modal boxes it showed.
    QStringList clickStep(const QString &name);

    // Made once in initTestCase and kept for every test, so the service and its files carry over
    // between test functions.
    std::unique_ptr<AgentRoot> root;
    // Must outlive every test, because PATH points at this empty folder for the whole run.
    QTemporaryDir emptyPath;
    // Made by init() before each test and destroyed in cleanup(). Tests that need another program
    // folder replace it with their own.
    std::unique_ptr<CcorvanekitDlg> dialog;
};

void TestKitDialog::initTestCase()
{
    // Must come first: AgentRoot's constructor sets CORVANE_SYSTEM_ROOT, which every later agent
    // run and every dialog inherit.
    root = std::make_unique<AgentRoot>();
    QVERIFY(root->isValid());
    // As the program does at its start.
    QVERIFY2(installQtTranslations(), "qtbase_zh_CN is missing (Debian qttranslations5-l10n)");
    QVERIFY(emptyPath.isValid());
    // No terminal emulator: shown runs end in an output box the test can read.
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
}

void TestKitDialog::init()
{
    // Each dialog is given the root's opt/corvane folder, where the real agent was copied.
    dialog = std::make_unique<CcorvanekitDlg>(root->programDir());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
}

void TestKitDialog::cleanup()
{
    // Output boxes are closed before the dialog goes, so none stays open into the next test.
    closeOutputBoxes();
    dialog.reset();
}

QPushButton *TestKitDialog::button(const QString &name) const
{
    // Searches all descendants by object name and returns null when none matches; clickStep turns
    // that into a text the comparison shows.
    return dialog->findChild<QPushButton *>(name);
}

QStringList TestKitDialog::clickStep(const QString &name)
{
    ModalAnswerer answerer;
    // The answerer is ready before the click, so a box the click opens at once is still answered.
    answerer.pressOnEveryBox(QMessageBox::Ok);
    QPushButton *target = button(name);
    if (!target)
        return { QStringLiteral("no button ") + name };
    QTest::mouseClick(target, Qt::LeftButton);
    // Returns as soon as one text is recorded, so a step that shows several boxes in turn may
    // return before the later ones.
    if (!QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, kWaitMs))
        return { QStringLiteral("no box after ") + name };
    return answerer.texts;
}

void TestKitDialog::formKeepsItsControlsInDialogUnits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("controlId");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("units");
    // Rectangles are in dialog units. The test converts them with DialogUnits built from the
    // dialog's own font, so the expected pixels follow the font in use.
    QTest::newRow("one-click group") << "oneClickGroup" << 0 << "一键安装" << QRect(6, 7, 302, 30);
    QTest::newRow("automatic") << "autoProcessButton" << 1003 << "自动处理"
                               << QRect(12, 17, 64, 14);
    QTest::newRow("step group") << "stepGroup" << 0 << "分步安装" << QRect(6, 36, 302, 31);
    QTest::newRow("install") << "installServiceButton" << 1004 << "安装服务"
                             << QRect(12, 45, 64, 14);
    QTest::newRow("start") << "startServiceButton" << 1005 << "启动服务" << QRect(91, 45, 64, 14);
    QTest::newRow("firewall") << "addFirewallRuleButton" << 1006 << "添加防火墙规则"
                              << QRect(171, 45, 64, 14);
    QTest::newRow("removal group") << "removalGroup" << 0 << "卸载" << QRect(6, 66, 302, 30);
    QTest::newRow("uninstall") << "uninstallServiceButton" << 1007 << "卸载服务"
                               << QRect(11, 75, 64, 14);
    QTest::newRow("stop") << "stopServiceButton" << 1008 << "停止服务" << QRect(91, 76, 64, 14);
    QTest::newRow("help group") << "helpGroup" << 1010 << "帮助" << QRect(6, 97, 302, 126);
    QTest::newRow("help text") << "helpEdit" << 1009 << "" << QRect(9, 105, 296, 115);
}

void TestKitDialog::formKeepsItsControlsInDialogUnits()
{
    QFETCH(QString, name);
    QFETCH(int, controlId);
    QFETCH(QString, text);
    QFETCH(QRect, units);

    QCOMPARE(dialog->windowTitle(), QStringLiteral("CorvaneKit"));
    QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(dialog->font().pointSize(), 9);
    const DialogUnits dlu(dialog->font());
    QVERIFY(dlu.baseX() > 0 && dlu.baseY() > dlu.baseX());
    // The whole dialog is 318 by 227 dialog units, converted the same way as each control.
    QCOMPARE(dialog->size(), dlu.toPixels(QSize(318, 227)));

    QWidget *control = dialog->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), dlu.toPixels(units));
    // A controlId of 0 marks the three upper groups, whose controlId property is not checked.
    if (controlId)
        QCOMPARE(control->property("controlId").toInt(), controlId);
    if (auto *group = qobject_cast<QGroupBox *>(control))
        QCOMPARE(group->title(), text);
    if (auto *push = qobject_cast<QPushButton *>(control)) {
        QCOMPARE(push->text(), text);
        QVERIFY(push->isVisible());
    }
    // The help group and help edit (ids 1010 and 1009) start hidden; every other control must be
    // shown.
    const bool help = controlId == 1009 || controlId == 1010;
    QCOMPARE(control->isVisible(), !help);
    // Only this row takes the dialog picture, so it is saved once per run.
    if (QTest::currentDataTag() == QLatin1String("one-click group"))
        QVERIFY(!saveScreenshot(dialog.get(), QStringLiteral("dialog")).isEmpty());
}

void TestKitDialog::enterAndEscapeLeaveTheDialogOpen_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Keypad Enter is a separate key (Key_Enter with KeypadModifier), so it is tried as well as
    // Return.
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("F1 without Ctrl") << int(Qt::Key_F1) << int(Qt::NoModifier);
}

void TestKitDialog::enterAndEscapeLeaveTheDialogOpen()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    // With the focus on a button Enter would press it; on the dialog Escape would close it.
    ModalAnswerer answerer;
    answerer.pressOnEveryBox(QMessageBox::Ok);
    // Each key goes twice: once with the focus on the install button and once on the dialog
    // itself. The 100 ms wait lets any box or close it caused take effect.
    for (QWidget *target : { static_cast<QWidget *>(button("installServiceButton")),
             static_cast<QWidget *>(dialog.get()) }) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::qWait(100);
    }
    QVERIFY(dialog->isVisible());
    // result() stays 0, so the dialog was not accepted.
    QCOMPARE(dialog->result(), 0);
    QVERIFY2(answerer.texts.isEmpty(), qPrintable(answerer.texts.join('|')));
    // No install ran, which would have left corvane-agent.ini in the root.
    QVERIFY(!root->isInstalled());
    // F1 without Ctrl leaves the help hidden; the next test shows that Ctrl+F1 brings it up.
    QVERIFY(!dialog->findChild<QWidget *>("helpGroup")->isVisible());
}

void TestKitDialog::ctrlF1ShowsTheHelpForGood()
{
    auto *group = dialog->findChild<QGroupBox *>("helpGroup");
    auto *edit = dialog->findChild<QPlainTextEdit *>("helpEdit");
    // Sent to the stop button, so Ctrl+F1 must act even while a button has the focus.
    QTest::keyClick(button("stopServiceButton"), Qt::Key_F1, Qt::ControlModifier);
    QVERIFY(group->isVisible());
    QVERIFY(edit->isVisible());
    QVERIFY(edit->isReadOnly());
    const QStringList expected {
        "corvane-agent -[i|u|t|p|r|c|v|f|h]",
        "  -i(nstall)[account][password] : Install the service, optionally using given account "
        "and password",
        "  -u(ninstall) : Uninstall the service.",
        "  -t(erminate) : Stop the service.",
        "  -p(ause) : Pause the service.",
        "  -r(esume) : Resume a paused service.",
        "  -c(ommand) num : Send command code num to the service.",
        "  -v(ersion) : Print version and status information.",
        "  -f(irewall) : Add rules to firewall.",
        "  -h(elp) : Show this help",
        "  No arguments : Start the service.",
    };
    // Compared line by line, so an extra or missing line fails as well as a changed one.
    QCOMPARE(edit->toPlainText().split('\n'), expected);
    QVERIFY(!saveScreenshot(dialog.get(), QStringLiteral("dialog-help")).isEmpty());

    // The help stays, whatever comes next.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // Neither Escape nor a second Ctrl+F1 hides the help or closes the dialog.
    QTest::keyClick(edit, Qt::Key_F1, Qt::ControlModifier);
    QVERIFY(group->isVisible());
    QVERIFY(dialog->isVisible());
}

void TestKitDialog::contextMenuOpensTheAboutBox()
{
    QString entry;
    QString caption;
    QString version;
    bool answered = false;
    // A timer handles the popup and then the box. It runs while the test waits, and each window
    // may hold its own event loop while open.
    QTimer look;
    look.setInterval(20);
    connect(&look, &QTimer::timeout, [&] {
        // While a popup is open it is handled first: its first action's text is kept and that
        // action is clicked at its centre.
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            if (!menu->actions().isEmpty()) {
                QAction *action = menu->actions().first();
                entry = action->text();
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            }
            return;
        }
        auto *about = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // The dialog itself is skipped, and answered keeps the about box from being handled twice.
        if (!about || about == dialog.get() || !about->isVisible() || answered)
            return;
        caption = about->windowTitle();
        if (auto *label = about->findChild<QLabel *>("versionLabel"))
            version = label->text();
        saveScreenshot(about, QStringLiteral("about"));
        answered = true;
        if (auto *ok = about->findChild<QPushButton *>("okButton"))
            QTest::mouseClick(ok, Qt::LeftButton);
    });
    look.start();
    // A right click on the dialog's free space, as a user opens the window's menu.
    const QPoint free(dialog->width() - 10, dialog->height() - 10);
    // A context-menu event is sent straight to the dialog with both its local and global
    // positions, instead of a real right click.
    QContextMenuEvent event(QContextMenuEvent::Mouse, free, dialog->mapToGlobal(free));
    QApplication::sendEvent(dialog.get(), &event);
    QVERIFY(QTest::qWaitFor([&] { return answered; }, kWaitMs));
    QCOMPARE(entry, QStringLiteral("关于 corvane-kit(&A)..."));
    QCOMPARE(caption, QStringLiteral("关于 corvane-kit"));
    QCOMPARE(version, QStringLiteral("corvane-kit，版本 1.0"));
    // After OK, no modal widget may remain and the dialog must still be shown.
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, kWaitMs));
    QVERIFY(dialog->isVisible());
}

void TestKitDialog::missingServiceProgramStartsNothing_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("buttonName");
    const QStringList buttons { "autoProcessButton", "installServiceButton", "startServiceButton",
        "addFirewallRuleButton", "uninstallServiceButton", "stopServiceButton" };
    // Three ways of lacking a usable program times six buttons give 18 rows. "no file" leaves the
    // folder empty.
    for (const char *what : { "no file", "a folder", "not executable" }) {
        for (const QString &name : buttons)
            QTest::addRow("%s, %s", what, qPrintable(name)) << QString(what) << name;
    }
}

void TestKitDialog::missingServiceProgramStartsNothing()
{
    QFETCH(QString, what);
    QFETCH(QString, buttonName);
    QTemporaryDir toolDir;
    QVERIFY(toolDir.isValid());
    const QString agentPath = toolDir.filePath("corvane-agent");
    if (what == "a folder") {
        QVERIFY(QDir().mkpath(agentPath));
    } else if (what == "not executable") {
        QVERIFY(QFile::copy(root->agent(), agentPath));
        QVERIFY(QFile::setPermissions(agentPath, QFile::ReadOwner | QFile::WriteOwner));
    }
    // The dialog is built on this folder, which holds an unusable corvane-agent or none, rather
    // than on the shared root.
    dialog = std::make_unique<CcorvanekitDlg>(toolDir.path());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The dialog builds the program path as folder plus /corvane-agent, whatever is or is not
    // there.
    QCOMPARE(dialog->serviceExePath(), agentPath);

    const QStringList texts = clickStep(buttonName);
    QCOMPARE(texts,
        QStringList { QStringLiteral("缺失文件: %1\n请重新下载最新安装包!").arg(agentPath) });
    if (QTest::currentDataTag() == QLatin1String("no file, installServiceButton")) {
        // Once more to keep a picture of the box.
        ModalAnswerer answerer;
        answerer.pressOnEveryBox(QMessageBox::Ok);
        answerer.onBox = [](const QString &) {
            saveScreenshot(QApplication::activeModalWidget(), QStringLiteral("missing-file"));
        };
        QTest::mouseClick(button(buttonName), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, kWaitMs));
    }
    // 200 ms gives a wrongly started run time to show an output box.
    QTest::qWait(200);
    QVERIFY(outputBoxTexts().isEmpty());
    // The scm folder under the root stays absent, so no step left records with the service
    // manager.
    QVERIFY(!QFile::exists(root->path() + "/var/lib/corvane/scm"));
}

void TestKitDialog::automaticSequenceChecksAgainWhenItBegins()
{
    QTemporaryDir toolDir;
    QVERIFY(toolDir.isValid());
    const QString agentPath = toolDir.filePath("corvane-agent");
    QVERIFY(QFile::copy(root->agent(), agentPath));
    dialog = std::make_unique<CcorvanekitDlg>(toolDir.path());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    // The press finds the program; it is gone before the sequence's first step.
    QTest::mouseClick(button("autoProcessButton"), Qt::LeftButton);
    // The file can be removed here because the automatic button returns at once, before the
    // sequence's first step runs.
    QVERIFY(QFile::remove(agentPath));
    // Made after the click, so only boxes shown once the sequence runs are answered.
    ModalAnswerer answerer;
    answerer.pressOnEveryBox(QMessageBox::Ok);
    QVERIFY(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, kWaitMs));
    QCOMPARE(answerer.texts,
        QStringList { QStringLiteral("缺失文件: %1\n请重新下载最新安装包!").arg(agentPath) });
    QVERIFY(!QFile::exists(root->path() + "/var/lib/corvane/scm"));
}

void TestKitDialog::helpTextSpeaksQtsChinese()
{
    auto *edit = dialog->findChild<QPlainTextEdit *>("helpEdit");
    // The help must be shown before its text edit can take a context menu.
    QTest::keyClick(button("stopServiceButton"), Qt::Key_F1, Qt::ControlModifier);
    QVERIFY(edit->isVisible());
    QStringList entries;
    QTimer look;
    look.setInterval(20);
    connect(&look, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // Handled once: a filled entries list stops later ticks, and the menu must be exposed
        // before its actions are read.
        if (!menu || !entries.isEmpty() || !QTest::qWaitForWindowExposed(menu))
            return;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                entries << action->text().section('\t', 0, 0);
        }
        saveScreenshot(menu, QStringLiteral("help-menu"));
        menu->close();
    });
    look.start();
    // A right click on the help text, as a user opens its menu.
    QWidget *viewport = edit->viewport();
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    QVERIFY(QTest::qWaitFor([&] { return !entries.isEmpty(); }, kWaitMs));
    QVERIFY2(entries.contains(QStringLiteral("复制(&C)")), qPrintable(entries.join('|')));
    QVERIFY2(entries.contains(QStringLiteral("全选")), qPrintable(entries.join('|')));
    // An English Copy entry would mean the Qt translations loaded in initTestCase are not in use.
    QVERIFY2(!entries.join('|').contains(QLatin1String("Copy")), qPrintable(entries.join('|')));
}

void TestKitDialog::refusalNamesItsCause_data()
{
    QTest::addColumn<Elevation::Refusal>("refusal");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    // Each row pairs a refusal kind and pkexec's reason text with the exact box text. The reason
    // is empty when pkexec is missing.
    QTest::newRow("pkexec missing")
        << Elevation::Refusal::PkexecMissing << QString()
        << "corvane-kit 需要管理员权限，但没有安装 pkexec（/usr/bin/pkexec）。\n"
           "请安装 pkexec（apt-get install pkexec），或以 root 身份运行。";
    QTest::newRow("not authorized")
        << Elevation::Refusal::NotAuthorized << "Error executing command as another user: Not authorized"
        << "corvane-kit 需要管理员权限，pkexec 回答未获授权（Not authorized）。\n"
           "请以管理员的密码确认，或以 root 身份运行。";
    QTest::newRow("no authentication agent")
        << Elevation::Refusal::NoAuthenticationAgent
        << "Error creating textual authentication agent: Error opening current controlling "
           "terminal for the process (`/dev/tty'): No such device or address (polkit-error-quark, "
           "0)"
        << "corvane-kit 需要管理员权限，但当前没有运行 polkit 认证代理，pkexec 无法询问密码。\n"
           "请启动桌面环境自带的认证代理，或安装并运行另一个，例如 lxpolkit：\n"
           "apt-get install lxpolkit\nlxpolkit &\n之后重新打开 corvane-kit，或以 root 身份运行。";
    QTest::newRow("pkexec failed otherwise")
        << Elevation::Refusal::PkexecFailed
        << "Error getting authority: Error initializing authority: Could not connect"
        << "corvane-kit 需要管理员权限，pkexec 未能提升权限: Error getting authority: Error "
           "initializing authority: Could not connect\n请以 root 身份运行。";
}

void TestKitDialog::refusalNamesItsCause()
{
    QFETCH(Elevation::Refusal, refusal);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    // The dialog is hidden so the box is the only window, as at start-up.
    dialog->hide();
    ModalAnswerer answerer;
    answerer.pressOnEveryBox(QMessageBox::Ok);
    bool fits = false;
    bool ownIcon = false;
    const QString shot = QStringLiteral("refusal-") + QString(QTest::currentDataTag()).replace(' ', '-');
    answerer.onBox = [&](const QString &) {
        fits = titleFits(QApplication::activeModalWidget());
        // Shown before any window of the tool: the box has no parent to take an icon from.
        ownIcon = isProgramIcon(QApplication::activeModalWidget()->windowIcon());
        saveScreenshot(QApplication::activeModalWidget(), shot);
    };
    CCorvaneKitApp::showRefusal(CCorvaneKitApp::refusalText(refusal, reason));
    // Checked right after showRefusal returns, with no wait, so the box must be shown and answered
    // within that call.
    QCOMPARE(answerer.texts, QStringList { text });
    QCOMPARE(answerer.titles, QStringList { "corvane-kit" });
    QVERIFY(fits);
    QVERIFY(ownIcon);
    // The dialog's own icon is checked too, so the parentless box and the dialog show the same
    // icon.
    QVERIFY(isProgramIcon(dialog->windowIcon()));
}

void TestKitDialog::aFailedStepIsNamedInsteadOfDone_data()
{
    // plainUser rows run the kit through PlainUserProgram, so each step runs as nobody. failures
    // holds patterns with %1 for the program path, expected in this order.
    QTest::addColumn<bool>("plainUser");
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QStringList>("failures");
    // %1 is the service program the kit runs.
    QTest::newRow("stop, as a plain user")
        << true << "stopServiceButton"
        << QStringList { "执行失败: %1 -t -show\nThe service could not be stopped. (Access is denied.)" };
    QTest::newRow("install, as a plain user")
        << true << "installServiceButton"
        << QStringList { "执行失败: %1 -i -show\nThe service corvane-agent could not be installed "
                         "error 5 (Access is denied.)" };
    // Pause and resume fail on a stopped service by design; the start is what counts.
    QTest::newRow("start, as a plain user")
        << true << "startServiceButton"
        << QStringList { "执行失败: %1\nThe service corvane-agent could not start error 5 "
                         "(Access is denied.)" };
    // A plain user may not even look at the manager's records: every step that counts fails.
    QTest::newRow("automatic, as a plain user")
        << true << "autoProcessButton"
        << QStringList { "执行失败: %1 -t\nThe service could not be stopped. (Access is denied.)",
               "执行失败: %1 -u\n[isInstalled] OpenSCManager failed, error 5 (Access is denied.)",
               "执行失败: %1 -i\nThe service corvane-agent could not be installed error 5 "
               "(Access is denied.)",
               "执行失败: %1\nThe service corvane-agent could not start error 5 (Access is "
               "denied.)",
               "执行失败: %1 -f\n" };
    QTest::newRow("stop, nothing installed")
        << false << "stopServiceButton"
        << QStringList { "执行失败: %1 -t -show\nThe service could not be stopped. (The specified "
                         "service does not exist as an installed service.)" };
    QTest::newRow("firewall, before the service ever ran")
        << false << "addFirewallRuleButton"
        << QStringList { "执行失败: %1 -f -show\n[ERROR] local listen port [0] not init, run "
                         "corvane-daemon first" };
}

void TestKitDialog::aFailedStepIsNamedInsteadOfDone()
{
    QFETCH(bool, plainUser);
    QFETCH(QString, buttonName);
    QFETCH(QStringList, failures);
    std::unique_ptr<PlainUserProgram> plain;
    QString program = root->agent();
    if (plainUser) {
        // Running as nobody needs root and setpriv; without them the row fails rather than being
        // skipped.
        QVERIFY2(canRunAsOtherUsers(), "running as nobody needs root and setpriv");
        plain = std::make_unique<PlainUserProgram>(*root);
        QVERIFY(plain->isValid());
        program = plain->path();
        // nobody may reach the program, as in an installed program folder.
        QVERIFY(QFile::setPermissions(root->path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                | QFile::ExeOther));
        dialog = std::make_unique<CcorvanekitDlg>(plain->folder());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    ModalAnswerer answerer;
    answerer.pressOnEveryBox(QMessageBox::Ok);
    bool fits = false;
    const QString shot = QStringLiteral("failed-") + QString(QTest::currentDataTag()).replace(' ', '-');
    answerer.onBox = [&](const QString &) {
        fits = titleFits(QApplication::activeModalWidget());
        saveScreenshot(QApplication::activeModalWidget(), shot);
    };
    QTest::mouseClick(button(buttonName), Qt::LeftButton);
    // Four times the usual wait, since the automatic row runs several steps in turn before its
    // single box.
    const bool answered = QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 4 * kWaitMs);
    // Restored before any QVERIFY can end the test, so a failure does not leave the shared root
    // open to others.
    if (plainUser)
        QVERIFY(QFile::setPermissions(root->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(answered);
    QCOMPARE(answerer.texts.size(), 1);
    const QString text = answerer.texts.first();
    QVERIFY2(!text.contains(doneText()), qPrintable(text));
    // Each failed step and its line, one after the other.
    int at = 0;
    for (const QString &failure : failures) {
        // Each failure must be found at or after the previous match, so the order counts. Example:
        // a match at 40 makes the next search start at 41.
        const int found = text.indexOf(failure.arg(program), at);
        QVERIFY2(found >= at, qPrintable(text + "\n-- lacks --\n" + failure.arg(program)));
        at = found + 1;
    }
    QVERIFY(fits);
    // Every row leaves nothing installed, including the automatic one whose install is refused.
    QVERIFY(!root->isInstalled());
    // The output box of a shown step stays as it was: the program's own words.
    closeOutputBoxes();
}

// After the failure box, the output box of the failed step that is still open has the focus:
// Enter closes it.
void TestKitDialog::theOutputBoxLeftOpenTakesEnter()
{
    // Relies on the previous test leaving nothing installed, so the stop fails and its output box
    // stays.
    QVERIFY(!root->isInstalled());
    ModalAnswerer answerer;
    answerer.pressOnEveryBox(QMessageBox::Ok);
    QTest::mouseClick(button("stopServiceButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, kWaitMs));
    QVERIFY2(answerer.texts.first().startsWith(QStringLiteral("执行失败")),
        qPrintable(answerer.texts.first()));
    // QPointer turns null if the box is deleted on close, so the wait below covers both a deleted
    // and a hidden box.
    QPointer<QMessageBox> box = openOutputBox();
    QVERIFY(box);
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The box must be the active window and its OK button must hold the focus, which may
            // take a moment after the failure box closes.
            return QApplication::activeWindow() == box
                && QApplication::focusWidget() == box->button(QMessageBox::Ok);
        },
        kWaitMs));
    saveScreenshot(box, QStringLiteral("output-focused"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return box.isNull() || !box->isVisible(); }, kWaitMs));
    QVERIFY(dialog->isVisible());
    // Enter reached only the output box: no second result box was shown.
    QCOMPARE(answerer.texts.size(), 1);
}

void TestKitDialog::installButtonInstallsTheService()
{
    QCOMPARE(clickStep("installServiceButton"), QStringList { doneText() });
    QVERIFY(waitForOutput(
        QStringLiteral("The service corvane-agent has been installed under: %1").arg(root->agent()),
        QStringLiteral("output-install")));
    // A shown step runs the agent with -show after its switch, and the output box records that
    // command with its path.
    QVERIFY(outputBoxTexts().join('\n').contains(root->agent() + " -i -show"));
    QVERIFY(root->isInstalled());
    // Installed but not started: the next test starts it.
    QCOMPARE(root->state(), SERVICE_STOPPED);
}

void TestKitDialog::startButtonStartsTheService()
{
    QCOMPARE(clickStep("startServiceButton"), QStringList { doneText() });
    // First the service runs, then the port it stores appears in the settings. The firewall test
    // reads that port later.
    QVERIFY(root->waitForState(SERVICE_RUNNING, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return root->storedPort() > 0; }, kWaitMs));
    // Hidden runs show nothing.
    QTest::qWait(300);
    QVERIFY(outputBoxTexts().isEmpty());
}

void TestKitDialog::startButtonOnARunningServiceSaysDone()
{
    // Relies on startButtonStartsTheService having left the service running.
    QVERIFY(root->waitForState(SERVICE_RUNNING, kWaitMs));
    // Taken before the click, so the comparison below shows that no new process replaced it.
    const qint64 pid = root->servicePid();
    // The manager answers the start with 1056: running already is what the button asked for.
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("start-running"));
    QTest::mouseClick(button(QStringLiteral("startServiceButton")), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return answerer.pending() == 0; }, kWaitMs));
    QCOMPARE(answerer.texts, QStringList { doneText() });
    // The same process serves on; the pause and resume before the start run alongside it.
    QCOMPARE(root->servicePid(), pid);
    QVERIFY(root->isServiceRunning());
    // Waits up to 10 s, since the pause and resume may briefly leave the state other than running.
    QVERIFY2(root->waitForState(SERVICE_RUNNING, 10000), qPrintable(QString::number(root->state())));
}

void TestKitDialog::firewallButtonAddsBothEntries()
{
    QCOMPARE(clickStep("addFirewallRuleButton"), QStringList { doneText() });
    // The port the running service stored is the one the firewall step must open and write into
    // the profile, next to the agent's path.
    const int port = root->storedPort();
    QVERIFY(waitForOutput(QStringLiteral("Port %1 is now open in the firewall.").arg(port)));
    const QString profile = root->firewallProfile();
    QVERIFY2(profile.contains(root->agent()), qPrintable(profile));
    QVERIFY2(profile.contains(QString::number(port)), qPrintable(profile));
}

void TestKitDialog::stopButtonStopsTheService()
{
    QCOMPARE(clickStep("stopServiceButton"), QStringList { doneText() });
    // Stopped but still installed: the uninstall test comes next.
    QVERIFY(root->waitForState(SERVICE_STOPPED, kWaitMs));
    QVERIFY(root->isInstalled());
}

void TestKitDialog::uninstallButtonRemovesTheService()
{
    // Leaves nothing installed, which later tests check before they rely on it.
    QCOMPARE(clickStep("uninstallServiceButton"), QStringList { doneText() });
    QVERIFY(waitForOutput(QStringLiteral("The service corvane-agent has been uninstalled.")));
    // Polled, since the records may go after the done box.
    QVERIFY(QTest::qWaitFor([&] { return !root->isInstalled(); }, kWaitMs));
}

void TestKitDialog::uninstallButtonStopsAndRemovesARunningService_data()
{
    QTest::addColumn<QString>("lateSwitch");
    // lateSwitch names the switch whose run is delayed 0.3 s, which forces one order of the two
    // steps at the service manager.
    QTest::newRow("the stop comes first") << "-u";
    // The stop then opens a service already removed, which stays until it has stopped.
    QTest::newRow("the uninstall comes first") << "-t";
    QTest::newRow("as they come") << "";
}

// The button starts the stop and the uninstall back to back; in either order the running
// service is stopped and gone when "done" shows.
void TestKitDialog::uninstallButtonStopsAndRemovesARunningService()
{
    QFETCH(QString, lateSwitch);
    LateSwitchProgram program(root->agent(), lateSwitch);
    QVERIFY(program.isValid());
    dialog = std::make_unique<CcorvanekitDlg>(program.folder());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Two rounds with the same dialog show that a second press works after the first removed
    // everything.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(root->run({ "-i" }).exitCode, 0);
        QCOMPARE(root->run({}).exitCode, 0);
        QVERIFY(root->waitForState(SERVICE_RUNNING, kWaitMs));
        // Taken before the click, so the check below sees that very process end; processAlive
        // counts a zombie as ended.
        const qint64 pid = root->servicePid();
        QCOMPARE(clickStep("uninstallServiceButton"), QStringList { doneText() });
        QVERIFY2(QTest::qWaitFor([&] { return !processAlive(pid); }, kWaitMs),
            qPrintable(QString("round %1: still running").arg(round)));
        QVERIFY2(!root->isInstalled(), qPrintable(QString("round %1: still installed").arg(round)));
        // Closed so the next round starts without the previous output boxes.
        closeOutputBoxes();
    }
}

// A user who may not control the service: the stop is refused, and counts; the uninstall,
// which cannot even look the service up, says it is not installed, and counts too. The service
// keeps running.
void TestKitDialog::uninstallOfARunningServiceAsAPlainUserNamesBothFailures()
{
    QVERIFY2(canRunAsOtherUsers(), "running as nobody needs root and setpriv");
    QCOMPARE(root->run({ "-i" }).exitCode, 0);
    QCOMPARE(root->run({}).exitCode, 0);
    QVERIFY(root->waitForState(SERVICE_RUNNING, kWaitMs));
    const qint64 pid = root->servicePid();
    PlainUserProgram plain(*root);
    QVERIFY(plain.isValid());
    // Opened for others only while the dialog runs, and restored right after the wait, before any
    // check that could end the test.
    QVERIFY(QFile::setPermissions(root->path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::ExeOther));
    dialog = std::make_unique<CcorvanekitDlg>(plain.folder());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    ModalAnswerer answerer;
    answerer.pressOnEveryBox(QMessageBox::Ok);
    answerer.onBox = [](const QString &) {
        saveScreenshot(
            QApplication::activeModalWidget(), QStringLiteral("failed-uninstall-running"));
    };
    QTest::mouseClick(button("uninstallServiceButton"), Qt::LeftButton);
    const bool answered = QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, kWaitMs);
    QVERIFY(QFile::setPermissions(
        root->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(answered);
    const QString text = answerer.texts.first();
    QVERIFY2(!text.contains(doneText()), qPrintable(text));
    // Both failures must appear with the wrapper's path, since the dialog ran the script rather
    // than the agent itself.
    for (const QString &failure :
        { QStringLiteral(
              "执行失败: %1 -t -show\nThe service could not be stopped. (Access is denied.)"),
            QStringLiteral("执行失败: %1 -u -show\n[isInstalled] OpenSCManager failed, error 5 "
                           "(Access is denied.)") })
        QVERIFY2(text.contains(failure.arg(plain.path())), qPrintable(text));
    QVERIFY(processAlive(pid));
    QVERIFY(root->isInstalled());
    closeOutputBoxes();
    // The refusals left the service running and installed, so it is stopped and removed as the
    // test's own user, so later tests start clean.
    QCOMPARE(root->run({ "-t" }).exitCode, 0);
    QVERIFY(root->waitForState(SERVICE_STOPPED, kWaitMs));
    QCOMPARE(root->run({ "-u" }).exitCode, 0);
}

void TestKitDialog::automaticButtonReplacesARunningServiceBeforeSayingDone()
{
    // The service is installed and started by hand, so the sequence has a running service to
    // replace.
    QCOMPARE(root->run({ "-i" }).exitCode, 0);
    QCOMPARE(root->run({}).exitCode, 0);
    QVERIFY(root->waitForState(SERVICE_RUNNING, kWaitMs));
    const qint64 before = root->servicePid();
    QVERIFY(before > 0);

    // What holds when "done" shows: every step has ended.
    unsigned long stateAtDone = 0;
    qint64 pidAtDone = 0;
    QString profileAtDone;
    bool idleAtDone = false;
    bool fits = false;
    ModalAnswerer answerer;
    answerer.pressOnEveryBox(QMessageBox::Ok);
    // Read inside onBox while the done box is still open. idleAtDone needs the sequence to have
    // ended, the arrow cursor back and all six buttons enabled again.
    answerer.onBox = [&](const QString &) {
        stateAtDone = root->state();
        pidAtDone = root->servicePid();
        profileAtDone = root->firewallProfile();
        idleAtDone = !dialog->isAutoProcessRunning() && dialog->cursor().shape() == Qt::ArrowCursor;
        for (QPushButton *each : kitButtons(dialog.get()))
            idleAtDone = idleAtDone && each->isEnabled();
        fits = titleFits(QApplication::activeModalWidget());
        saveScreenshot(QApplication::activeModalWidget(), QStringLiteral("done"));
    };
    QElapsedTimer pressed;
    pressed.start();
    QTest::mouseClick(button("autoProcessButton"), Qt::LeftButton);
    // The button returns at once and the dialog shows that it works: every button disabled,
    // a busy cursor; neither a second press nor --auto=true starts a second sequence.
    QVERIFY(answerer.texts.isEmpty());
    // All six step buttons must be disabled, not only the automatic one.
    QCOMPARE(kitButtons(dialog.get()).size(), 6);
    for (QPushButton *each : kitButtons(dialog.get()))
        QVERIFY2(!each->isEnabled(), qPrintable(each->objectName()));
    QCOMPARE(dialog->cursor().shape(), Qt::BusyCursor);
    QVERIFY(dialog->isAutoProcessRunning());
    QTest::qWait(100);
    QVERIFY(!saveScreenshot(dialog.get(), QStringLiteral("auto-busy")).isEmpty());
    QTest::mouseClick(button("autoProcessButton"), Qt::LeftButton);
    dialog->startAutoProcess();
    // One AutoProcessWorker child means one sequence, despite the second press and the direct
    // call.
    QCOMPARE(dialog->findChildren<AutoProcessWorker *>().size(), 1);
    // Eight times the usual wait, for a whole sequence of steps with its gaps.
    QVERIFY(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 8 * kWaitMs));
    QCOMPARE(answerer.texts, QStringList { doneText() });
    QVERIFY(idleAtDone);
    QVERIFY(fits);
    // Four gaps of 800 ms at least.
    QVERIFY(pressed.elapsed() >= 3200);
    QCOMPARE(stateAtDone, SERVICE_RUNNING);
    // A new pid shows the old process was replaced, not merely left running.
    QVERIFY(pidAtDone > 0 && pidAtDone != before);
    QVERIFY(profileAtDone.contains(root->agent()));
    QVERIFY(profileAtDone.contains(QString::number(root->storedPort())));
    // 300 ms for any late output box to appear; the sequence's runs must show none.
    QTest::qWait(300);
    QVERIFY(outputBoxTexts().isEmpty());
}

// Started by corvane-desk's repair, which ended corvane-desk: once the sequence is done, the
// box says to start corvane-desk again.
void TestKitDialog::automaticRepairFromTheDeskSaysToStartItAgain()
{
    // Set before startAutoProcess; the stop and start steps below still get the plain done text.
    dialog->setStartedByDeskRepair(true);
    {
        ModalAnswerer answerer;
        answerer.pressOnEveryBox(QMessageBox::Ok);
        bool fits = false;
        answerer.onBox = [&](const QString &) {
            fits = titleFits(QApplication::activeModalWidget());
            saveScreenshot(QApplication::activeModalWidget(), QStringLiteral("done-desk-repair"));
        };
        dialog->startAutoProcess();
        QVERIFY(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 8 * kWaitMs));
        QCOMPARE(
            answerer.texts, QStringList { QStringLiteral("执行完毕!\n请重新启动 corvane-desk。") });
        QVERIFY(fits);
        QCOMPARE(root->state(), SERVICE_RUNNING);
    }
    // A step's own "done" is the plain one.
    QCOMPARE(clickStep("stopServiceButton"), QStringList { doneText() });
    QVERIFY(root->waitForState(SERVICE_STOPPED, kWaitMs));
    QCOMPARE(clickStep("startServiceButton"), QStringList { doneText() });
    QVERIFY(root->waitForState(SERVICE_RUNNING, kWaitMs));
}

void TestKitDialog::shownRunsOpenATerminalWhenThereIsOne()
{
    // No terminal emulator runs on this machine: a stand-in records how it was called and runs
    // the command with input closed, as a terminal whose user pressed Enter.
    QTemporaryDir terminalDir;
    QVERIFY(terminalDir.isValid());
    const QString record = terminalDir.filePath("call");
    QFile script(terminalDir.filePath("x-terminal-emulator"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '%1.tmp'\n"
                       "/bin/mv '%1.tmp' '%1'\n[ \"$1\" = -e ] && shift\nexec \"$@\" </dev/null\n")
            .arg(record)
            .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(terminalDir.path()));

    QCOMPARE(clickStep("stopServiceButton"), QStringList { doneText() });
    qputenv("PATH", path);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(record); }, kWaitMs));
    QFile call(record);
    QVERIFY(call.open(QIODevice::ReadOnly));
    // The program goes through a shell wrapper that marks its start: the folder, "-e", the
    // wrapper with its mark, then the program with its switches.
    const QStringList called = QString::fromUtf8(call.readAll()).split('\n', Qt::SkipEmptyParts);
    // Only the head and tail are compared, so the wrapper's script text in between may change
    // freely.
    QCOMPARE(called.mid(0, 4), QStringList({ root->programDir(), "-e", "/bin/sh", "-c" }));
    QCOMPARE(called.mid(called.size() - 3), QStringList({ root->agent(), "-t", "-show" }));
    QVERIFY(root->waitForState(SERVICE_STOPPED, kWaitMs));
    QVERIFY(outputBoxTexts().isEmpty());
    // Removes the service the earlier tests left installed, so the next test starts with nothing
    // installed.
    QCOMPARE(root->run({ "-u" }).exitCode, 0);
}

void TestKitDialog::aStepInATerminalIsJudgedWhenItEnds_data()
{
    QTest::addColumn<QString>("terminal");
    QTest::addColumn<QString>("text");
    // Nothing is installed now: the stop fails, and says so in the terminal.
    QTest::newRow("the step fails")
        << QStringLiteral("[ \"$1\" = -e ] && shift\nexec \"$@\" </dev/null")
        << QStringLiteral("执行失败: %1 -t -show\nThe service could not be stopped. (The specified "
                          "service does not exist as an installed service.)");
    // As a terminal closed by its user while the program waits for Enter: all of it goes.
    QTest::newRow("the terminal is closed before the step ends")
        << QStringLiteral("[ \"$1\" = -e ] && shift\n/bin/sleep 30 | \"$@\" &\n/bin/sleep 1\nkill -9 0")
        << QStringLiteral("未能确认: %1 -t -show\n终端在该命令结束前关闭。");
}

void TestKitDialog::aStepInATerminalIsJudgedWhenItEnds()
{
    QFETCH(QString, terminal);
    QFETCH(QString, text);
    QVERIFY(!root->isInstalled());
    QTemporaryDir terminalDir;
    QVERIFY(terminalDir.isValid());
    QVERIFY(writeTerminal(terminalDir, terminal));
    const QByteArray path = qgetenv("PATH");
    // PATH is restored right after the click, so the test relies on the terminal being looked up
    // during it.
    qputenv("PATH", QFile::encodeName(terminalDir.path()));
    ModalAnswerer answerer;
    answerer.pressOnEveryBox(QMessageBox::Ok);
    QTest::mouseClick(button("stopServiceButton"), Qt::LeftButton);
    qputenv("PATH", path);
    QVERIFY(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, kWaitMs));
    QCOMPARE(answerer.texts, QStringList { text.arg(root->agent()) });
    QTest::qWait(300);
    // Still one box 300 ms later: no done follows the verdict.
    QCOMPARE(answerer.texts.size(), 1);
}

void TestKitDialog::aTerminalThatNeverRunsTheStepIsReported_data()
{
    QTest::addColumn<QString>("terminal");
    // Three terminals that never run the step: one fails, one exits at once with success, and one
    // stays without running anything.
    QTest::newRow("the terminal fails at once") << QStringLiteral("exit 1");
    // As a terminal that hands the command to a server of its own that then fails.
    QTest::newRow("the terminal ends at once as if it had handed on the command")
        << QStringLiteral("exit 0");
    QTest::newRow("the terminal stays, but runs nothing") << QStringLiteral("sleep 30");
}

void TestKitDialog::aTerminalThatNeverRunsTheStepIsReported()
{
    QFETCH(QString, terminal);
    QTemporaryDir terminalDir;
    QVERIFY(terminalDir.isValid());
    QFile script(terminalDir.filePath("x-terminal-emulator"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n%1\n").arg(terminal).toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(terminalDir.path()));

    ModalAnswerer answerer;

    answerer.pressOnEveryBox(QMessageBox::Ok);
    answerer.onBox = [](const QString &) {
        saveScreenshot(QApplication::activeModalWidget(), QStringLiteral("step-not-run"));
    };
    QTest::mouseClick(button("stopServiceButton"), Qt::LeftButton);
    qputenv("PATH", path);
    QVERIFY(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, kWaitMs));
    QCOMPARE(answerer.texts.size(), 1);
    const QString text = answerer.texts.first();
    QVERIFY2(!text.contains(doneText()), qPrintable(text));
    // The box names the step with its -t -show switches and, below, the terminal's path.
    QVERIFY2(text.startsWith(QStringLiteral("未能执行: %1 -t -show").arg(root->agent())), qPrintable(text));
    QVERIFY2(text.contains(terminalDir.filePath("x-terminal-emulator")), qPrintable(text));
    // Nothing more comes: no "done" after the cause.
    QTest::qWait(500);
    QCOMPARE(answerer.texts.size(), 1);
}

CORVANE_GUI_TEST_MAIN(TestKitDialog)
#include "tst_kitdialog.moc"
