// The schedule editor in corvane-desk against the real agent: what a new or changed schedule
// sends and what the agent then stores and runs, how stored expressions load, the warnings
// that keep a save from being sent (for a user the service refuses, the refusal), the manual
// run, that a change the agent refuses or never answers keeps the editor open with the reason,
// and that a failed database list does not linger in the window.

#include "clientfixtures.h"
#include "desksession.h"
#include "dialogdriver.h"
#include "dialogschedule.h"
#include "framecode.h"
#include "mainwindow.h"
#include "mssqlsetting.h"
#include "mycheckbox2.h"
#include "otheruser.h"
#include "recordingproxy.h"
#include "refuseddeskrun.h"
#include "scheduleitem.h"
#include "settingsstorage.h"
#include "ui_dialogschedule.h"
#include "uniqueid.h"
#include "viewfactory.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QtTest>

namespace {

// Upper bound in ms for each wait on an answer from the agent or on a change in the window.
constexpr int kWaitMs = 30000;

// Monday first, as the form's boxes are ordered; index 6 is Sunday.
QList<QCheckBox *> weekBoxes(Ui::DialogSchedule *form)
{
    // The order matters: checkedDays adds one to an index to get a day digit, and fillNew
    // subtracts one from a digit to get an index.
    return { form->checkBoxWeek1, form->checkBoxWeek2, form->checkBoxWeek3, form->checkBoxWeek4,
        form->checkBoxWeek5, form->checkBoxWeek6, form->checkBoxWeek7 };
}

// Which week boxes are checked, as "1234567" digits (1 Monday ... 7 Sunday).
QString checkedDays(Ui::DialogSchedule *form)
{
    QString days;
    const QList<QCheckBox *> boxes = weekBoxes(form);
    // Example: with Monday and Wednesday checked, indexes 0 and 2 give "13".
    for (int i = 0; i < boxes.size(); ++i) {
        if (boxes.at(i)->isChecked())
            days += QString::number(i + 1);
    }
    return days;
}

MyCheckBox2 *databaseBox(Ui::DialogSchedule *form, const QString &name)
{
    // Searches by databaseName rather than by shown text, which differs for a database the server
    // no longer lists. The entry is scrolled into view so a click lands on it. The result is null
    // when no entry has that name.
    for (int row = 0; row < form->listWidget->count(); ++row) {
        auto *box = qobject_cast<MyCheckBox2 *>(form->listWidget->itemWidget(form->listWidget->item(row)));
        if (box && box->databaseName == name) {
            form->listWidget->scrollToItem(form->listWidget->item(row));
            return box;
        }
    }
    return nullptr;
}

QStringList entryTexts(Ui::DialogSchedule *form)
{
    QStringList texts;
    // Shown texts in row order; rows whose widget is not a MyCheckBox2 are skipped.
    for (int row = 0; row < form->listWidget->count(); ++row) {
        if (auto *box = qobject_cast<MyCheckBox2 *>(form->listWidget->itemWidget(form->listWidget->item(row))))
            texts << box->text();
    }
    return texts;
}

// The next time after now at hh:mm on one of the days (Qt's numbers, 1 Monday ... 7 Sunday).
qint64 nextLocalTime(const QList<int> &days, int hour, int minute)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Nine days, from today on, always include each weekday after today's date. Example: on a
    // Monday at 09:00 with days {1,3} at 08:05, today's 08:05 has passed, so Wednesday 08:05 is
    // returned.
    for (int ahead = 0; ahead <= 8; ++ahead) {
        const QDate date = now.date().addDays(ahead);
        const QDateTime at(date, QTime(hour, minute));
        // The comparison is strict, so a time equal to now counts as passed.
        if (days.contains(date.dayOfWeek()) && at > now)
            return at.toSecsSinceEpoch();
    }
    // Reached only when days holds no weekday number from 1 to 7.
    return 0;
}

} // namespace

// All functions share one session and one window for the whole run. Several functions therefore
// create a named schedule only if an earlier one has not, and cleanup closes the editor between
// them.
class TestScheduleEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void newScheduleIsStoredAndRegistered();
    void savedExpression_data();
    void savedExpression();
    void storedScheduleLoads_data();
    void storedScheduleLoads();
    void outOfRangeTimeKeepsTheShownTime();
    void refusedSaveSendsNothing_data();
    void refusedSaveSendsNothing();
    void databaseGoneFromTheServerCannotBeSaved();
    void editSendsTheChangeAndKeepsTheName();
    void manualRunMakesABackupRecord();
    void refusedUpdateLeavesTheListItemAsStored();
    void saveWithoutAnAnswerEndsAfterTheBound();
    void failedDatabaseListDoesNotOutliveAGoodOne();
    void windowsLoginIsNamedWhereTheListFails();
    void enterSavesAndNeverRunsTheSchedule_data();
    void enterSavesAndNeverRunsTheSchedule();
    void enterOnTheFocusedRunButtonRunsTheSchedule();
    void scheduleTypedWhileTheServiceIsAwayIsKept();
    void refusedUserIsToldTheRefusalOnSave();
    void sizeIsRememberedForTheNextStart();
    void screenshots();

private:
    // The window owns one editor that is reused for both new and changed schedules. The cast gives
    // null if the window made an editor of another type.
    DialogSchedule *editor() const { return qobject_cast<DialogSchedule *>(session.window()->scheduleEditor()); }
    Ui::DialogSchedule *form() const { return editor()->form(); }
    // "新建" on the toolbar, then the database-list answer.
    void openNew();
    // What the schedule list does on a double click.
    void openEdit(ScheduleItem *item);
    void fillNew(const QString &name, const QStringList &databases, const QString &days,
        const QString &time, const QString &remark);
    // Saves a new schedule through the editor and waits until the window holds it.
    ScheduleItem *createThroughEditor(const QString &name, const QString &days, const QString &time);

    // Started once in initTestCase; the agent, its stored schedules and the window then live
    // through every function.
    DeskSession session;
    // Answers the next message box with the chosen button and records its title and text;
    // pending() counts boxes still awaited.
    ModalAnswerer answerer;
};

void TestScheduleEditor::initTestCase()
{
    QString error;
    // The service log is appended so that a failed start shows why the agent gave no answer.
    QVERIFY2(session.start(&error), qPrintable(error + QLatin1Char('\n') + session.agent().serviceLog()));
    QVERIFY(editor());
}

void TestScheduleEditor::cleanup()
{
    // Closing here stops a dialog left open by a failed function from leaking into the next one.
    // The pending() check proves that every box a function expected did appear.
    if (editor()->isVisible())
        editor()->close();
    QTRY_VERIFY(!editor()->isVisible());
    QCOMPARE(answerer.pending(), 0);
}

void TestScheduleEditor::openNew()
{
    session.action(QStringLiteral("actionNew"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(editor(), 10000));
    // The answer to the list request the action sent hides the message.
    QTRY_VERIFY_WITH_TIMEOUT(form()->labelMessage->isHidden(), kWaitMs);
    // Save is enabled only once a good database list has arrived.
    QVERIFY(form()->btnSaveConfig->isEnabled());
}

void TestScheduleEditor::openEdit(ScheduleItem *item)
{
    // Emits the signal the list's double click uses, so any item can be opened, even one the
    // window does not hold.
    emit session.window()->signal_actionEditSelectItem(item);
    QVERIFY(QTest::qWaitForWindowExposed(editor(), 10000));
}

void TestScheduleEditor::fillNew(const QString &name, const QStringList &databases,
    const QString &days, const QString &time, const QString &remark)
{
    typeInto(form()->lineName, name);
    // Fails naming the database when the list has no entry for it.
    for (const QString &database : databases) {
        MyCheckBox2 *box = databaseBox(form(), database);
        QVERIFY2(box, qPrintable(database));
        clickButton(box);
    }
    const QList<QCheckBox *> boxes = weekBoxes(form());
    // Each digit from 1 to 7 clicks the matching week box. A click toggles, so the digits are
    // meant for boxes not yet checked.
    for (const QChar day : days)
        clickButton(boxes.at(day.digitValue() - 1));
    typeTime(form()->timeEditExecute, time);
    typeInto(form()->lineRemark, remark);
}

ScheduleItem *TestScheduleEditor::createThroughEditor(const QString &name, const QString &days, const QString &time)
{
    openNew();
    fillNew(name, { QStringLiteral("sales") }, days, time, QStringLiteral("made by the test"));
    clickButton(form()->btnSaveConfig);
    MainWindow *window = session.window();
    const QString id = makeUniqueId(name);
    // The item appears only after the agent answers the add. Returning null after 30 s lets the
    // caller's QVERIFY fail instead of dereferencing nothing.
    if (!QTest::qWaitFor([&] { return window->scheduleItem(id) != nullptr; }, kWaitMs))
        return nullptr;
    return window->scheduleItem(id);
}

void TestScheduleEditor::newScheduleIsStoredAndRegistered()
{
    openNew();
    QCOMPARE(editor()->windowTitle(), QStringLiteral("新建备份计划"));
    QVERIFY(form()->btnManualExec->isHidden());
    // The server's three user databases, sorted by name, without the system databases the agent
    // leaves out.
    QCOMPARE(entryTexts(form()),
        QStringList({ "hr", "sales", "stock" }));

    // Databases are clicked out of list order, and the remark has spaces around it, so the stored
    // values show both the sorting and the trimming.
    fillNew(QStringLiteral("weekdays"), { QStringLiteral("sales"), QStringLiteral("hr") },
        QStringLiteral("13"), QStringLiteral("08:05"), QStringLiteral("  twice a week  "));
    clickButton(form()->checkBox7zip);
    clickButton(form()->radioButtonSha256);
    // The typed time is checked before saving, so a failure here points at the typing and not at
    // the save.
    QCOMPARE(form()->timeEditExecute->time(), QTime(8, 5));
    clickButton(form()->btnSaveConfig);
    QTRY_VERIFY(!editor()->isVisible());

    const QString id = makeUniqueId(QStringLiteral("weekdays"));
    QTRY_VERIFY_WITH_TIMEOUT(session.window()->scheduleItem(id), kWaitMs);
    const QJsonObject stored = session.schedule(QStringLiteral("weekdays"));
    // The fields are seconds, minutes, hours, ? for day of month, * for month, then the week days.
    // Monday and Wednesday are written as 1 and 3.
    QCOMPARE(stored.value("cronExpress").toString(), QStringLiteral("0 5 8 ? * 1,3"));
    // In list order, which is by name.
    QCOMPARE(stored.value("params").toString(), QStringLiteral("hr,sales"));
    QCOMPARE(stored.value("remark").toString(), QStringLiteral("twice a week"));
    QCOMPARE(stored.value("compress").toInt(), 1);
    QCOMPARE(stored.value("hashType").toString(), QStringLiteral("sha256"));
    // Saved but not started: runStatus stays 0 until ScheduleStart below.
    QCOMPARE(stored.value("runStatus").toInt(), 0);
    // The editor saves schedules with type 1, the same value the orphan added later uses.
    QCOMPARE(stored.value("type").toInt(), 1);

    // Started, the dispatcher has it due next Monday or Wednesday at 08:05.
    const QJsonObject started = session.ask(OperateCode::ScheduleStart, QJsonObject { { "uniqueId", id } });
    QCOMPARE(started.value("status").toInt(), 0);
    const QJsonObject running = session.schedule(QStringLiteral("weekdays"));
    QCOMPARE(running.value("runStatus").toInt(), 1);
    // nextLocalTime computes the due time in local time from the same days and time, so the
    // dispatcher's runNextTime must match it to the second.
    QCOMPARE(qint64(running.value("runNextTime").toDouble()), nextLocalTime({ 1, 3 }, 8, 5));
}

void TestScheduleEditor::savedExpression_data()
{
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("expression");
    // Sunday, box 7, is written as 0, and the days are written in ascending order. So Saturday and
    // Sunday become 0,6, and all seven days become 0 to 6.
    QTest::newRow("only Sunday, a minute before midnight") << "7" << "23:59" << "0 59 23 ? * 0";
    QTest::newRow("every day at midnight") << "1234567" << "00:00" << "0 0 0 ? * 0,1,2,3,4,5,6";
    QTest::newRow("Saturday and Sunday, ascending from Sunday") << "67" << "09:30" << "0 30 9 ? * 0,6";
    QTest::newRow("Friday at noon") << "5" << "12:00" << "0 0 12 ? * 5";
}

void TestScheduleEditor::savedExpression()
{
    QFETCH(QString, days);
    QFETCH(QString, time);
    QFETCH(QString, expression);
    // The row tag goes into the name, so no row overwrites a schedule stored by an earlier row.
    const QString name = QStringLiteral("expr-%1").arg(QTest::currentDataTag());
    ScheduleItem *held = createThroughEditor(name, days, time);
    QVERIFY(held);
    QCOMPARE(held->cronExpress(), expression);
    // The window's item and the agent's stored copy must carry the same expression.
    QCOMPARE(session.schedule(name).value("cronExpress").toString(), expression);
}

void TestScheduleEditor::storedScheduleLoads_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("hashType");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("hashButton");
    QTest::addColumn<QStringList>("checkedEntries");

    const QStringList sales { "sales" };
    // With a list of plain digits, each digit checks one box; 0 checks box 7, Sunday.
    QTest::newRow("Monday and Wednesday") << "0 30 8 ? * 1,3" << "sales" << "md5" << "13" << QTime(8, 30)
                                          << "radioButtonMd5" << sales;
    // A day-of-week field of ? or * checks all seven boxes. Here the day-of-month field is * and
    // the week field is ?, the reverse of what the editor writes.
    QTest::newRow("day of week ? is every day") << "0 30 8 * * ?" << "sales" << "" << "1234567" << QTime(8, 30)
                                                << "radioButtonHash" << sales;
    QTest::newRow("day of week * is every day") << "0 15 6 ? * *" << "sales" << "sha256" << "1234567"
                                                << QTime(6, 15) << "radioButtonSha256" << sales;
    // A range such as 1-5 or a name such as MON is not read as days, so no box is checked. The
    // time still loads.
    QTest::newRow("a range matches no day") << "0 0 12 ? * 1-5" << "sales" << "sha256" << "" << QTime(12, 0)
                                            << "radioButtonSha256" << sales;
    QTest::newRow("day names match no day") << "0 0 12 ? * MON" << "sales" << "" << "" << QTime(12, 0)
                                            << "radioButtonHash" << sales;
    // With fewer than six fields nothing is read and the time falls back to 00:00. With a minute
    // that is not a number, only the time is lost and the day field still loads.
    QTest::newRow("fewer than six fields") << "0 30 8 ? *" << "sales" << "" << "" << QTime(0, 0)
                                           << "radioButtonHash" << sales;
    QTest::newRow("minute not a number keeps the days") << "0 xx 8 ? * 2" << "sales" << "" << "2" << QTime(0, 0)
                                                        << "radioButtonHash" << sales;
    // Leading and trailing spaces and runs of spaces between fields are skipped, so the fields
    // still line up.
    QTest::newRow("runs of spaces between fields") << "  0  30   8 ? *    0  " << "sales" << "" << "7"
                                                   << QTime(8, 30) << "radioButtonHash" << sales;
    // The digest is compared after trimming and without regard to case. An unknown digest checks
    // radioButtonHash, as an empty one does.
    QTest::newRow("upper-case digest with a space") << "0 59 23 ? * 0" << "sales" << "MD5 " << "7"
                                                    << QTime(23, 59) << "radioButtonMd5" << sales;
    QTest::newRow("unknown digest is none") << "0 0 1 ? * 6" << "sales" << "crc32" << "6" << QTime(1, 0)
                                            << "radioButtonHash" << sales;
    // params is split at |, ; and , with blanks trimmed and empty parts dropped. The checked
    // entries then come out in list order, not in the order stored.
    QTest::newRow("params split at | ; and , and trimmed")
        << "0 0 1 ? * 6" << "stock| sales ;hr,," << "" << "6" << QTime(1, 0) << "radioButtonHash"
        << QStringList { "hr", "sales", "stock" };
}

void TestScheduleEditor::storedScheduleLoads()
{
    QFETCH(QString, expression);
    QFETCH(QString, params);
    QFETCH(QString, hashType);
    QFETCH(QString, days);
    QFETCH(QTime, time);
    QFETCH(QString, hashButton);
    QFETCH(QStringList, checkedEntries);

    // The item lives only for this function; cleanup closes the editor before the function
    // returns.
    ScheduleItem item;
    item.setName(QStringLiteral("loaded"));
    item.setUniqueId(makeUniqueId(item.name()));
    item.setCronExpress(expression);
    item.setParams(params);
    item.setHashType(hashType);
    item.setRemark(QStringLiteral("as stored"));
    item.setCompress(true);
    // A time the form showed before, which the readers' 00:00 must replace.
    form()->timeEditExecute->setTime(QTime(17, 17));
    // Loading must replace the 17:17 set just before with what the expression gives.
    openEdit(&item);

    QCOMPARE(editor()->windowTitle(), QStringLiteral("修改备份计划"));
    QCOMPARE(form()->lineName->text(), QStringLiteral("loaded"));
    // The name cannot be changed when editing, because the unique id is made from it by
    // makeUniqueId.
    QVERIFY(!form()->lineName->isEnabled());
    QVERIFY(form()->btnManualExec->isVisible());
    QCOMPARE(checkedDays(form()), days);
    QCOMPARE(form()->timeEditExecute->time(), time);
    QVERIFY(form()->checkBox7zip->isChecked());
    QCOMPARE(form()->lineRemark->text(), QStringLiteral("as stored"));
    auto *hash = editor()->findChild<QRadioButton *>(hashButton);
    QVERIFY(hash && hash->isChecked());

    QStringList checked;
    for (int row = 0; row < form()->listWidget->count(); ++row) {
        auto *box = qobject_cast<MyCheckBox2 *>(form()->listWidget->itemWidget(form()->listWidget->item(row)));
        // Every entry here is a server database, so each must be marked available and be enabled.
        QVERIFY(box && box->databaseAvailable == 1 && box->isEnabled());
        if (box->isChecked())
            checked << box->databaseName;
    }
    QCOMPARE(checked, checkedEntries);
    // The server's three databases, nothing twice.
    QCOMPARE(form()->listWidget->count(), 3);
}

void TestScheduleEditor::outOfRangeTimeKeepsTheShownTime()
{
    ScheduleItem item;
    item.setName(QStringLiteral("late"));
    item.setParams(QStringLiteral("sales"));
    // Minute 75 and hour 25 make no valid time, so the shown 06:45 stays, while the day field 4
    // still checks Thursday. A minute that is not a number gives 00:00 instead.
    item.setCronExpress(QStringLiteral("0 75 25 ? * 4"));
    form()->timeEditExecute->setTime(QTime(6, 45));
    openEdit(&item);
    QCOMPARE(form()->timeEditExecute->time(), QTime(6, 45));
    QCOMPARE(checkedDays(form()), QStringLiteral("4"));
}

void TestScheduleEditor::refusedSaveSendsNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("databases");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("warning");

    const QStringList sales { "sales" };
    // With several faults only one warning shows: a missing database is reported before an empty
    // name.
    QTest::newRow("no database, no name: the database comes first")
        << "" << QStringList() << "1" << "r" << "请选择要备份的数据库名!";
    // Spaces only count as an empty name, because the name is trimmed first.
    QTest::newRow("name of spaces only") << "   " << sales << "1" << "r" << "名称不能为空!";
    QTest::newRow("no week day") << "no-day" << sales << "" << "r" << "星期不能未选中!";
    // A remark of one space counts as empty, since it too is trimmed.
    QTest::newRow("empty remark with everything else valid") << "no-remark" << sales << "2" << " "
                                                              << "备注不能为空!";
    // The name is trimmed before it is compared with stored names, so "  taken  " clashes with
    // taken.
    QTest::newRow("the name of an existing schedule, spaces around")
        << "  taken  " << sales << "3" << "r" << "名称已存在,请修改名称!";
}

void TestScheduleEditor::refusedSaveSendsNothing()
{
    QFETCH(QString, name);
    QFETCH(QStringList, databases);
    QFETCH(QString, days);
    QFETCH(QString, remark);
    QFETCH(QString, warning);

    // The first row creates taken and the later rows reuse it, since the agent keeps it between
    // rows.
    if (!session.window()->scheduleItem(makeUniqueId(QStringLiteral("taken")))) {
        QVERIFY(createThroughEditor(QStringLiteral("taken"), QStringLiteral("1"), QStringLiteral("01:00")));
        QTRY_VERIFY(!editor()->isVisible());
    }
    // Counts are taken on both sides, agent and window, before the save, so any request that
    // slipped through would show as one more.
    const int before = session.schedules().size();
    const int held = session.window()->scheduleCount();

    openNew();
    fillNew(name, databases, days, QStringLiteral("04:00"), remark);
    // Static, so each row's screenshot gets the next number instead of overwriting the last.
    static int shot = 0;
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("warning-%1").arg(++shot));
    clickButton(form()->btnSaveConfig);
    QTRY_COMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    // Each row expects exactly its own warning.
    QCOMPARE(answerer.texts.last(), warning);

    // The dialog keeps its contents open, and the service heard of nothing.
    QVERIFY(editor()->isVisible());
    QCOMPARE(form()->lineName->text(), name);
    QCOMPARE(session.schedules().size(), before);
    // The window holds no new item either.
    QCOMPARE(session.window()->scheduleCount(), held);
}

void TestScheduleEditor::databaseGoneFromTheServerCannotBeSaved()
{
    // Stored by another client with a database the server does not list.
    const QJsonObject added = session.ask(OperateCode::ScheduleAdd,
        QJsonObject { { "type", 1 }, { "name", "orphan" }, { "params", "gone" },
            { "cronExpress", "0 0 3 ? * 1" }, { "remark", "r" }, { "runStatus", 0 }, { "compress", 0 } });
    // The test's own client stores a schedule whose params name a database the server does not
    // list. The window therefore gets it from the agent and not from its own editor.
    QCOMPARE(added.value("status").toInt(), 0);
    const QString id = makeUniqueId(QStringLiteral("orphan"));
    QTRY_VERIFY_WITH_TIMEOUT(session.window()->scheduleItem(id), kWaitMs);
    openEdit(session.window()->scheduleItem(id));

    MyCheckBox2 *box = databaseBox(form(), QStringLiteral("gone"));
    QVERIFY(box);
    // An unlisted database still gets an entry, shown with a suffix, checked but disabled, in red
    // and marked unavailable. That makes four rows with the server's three.
    QCOMPARE(box->text(), QStringLiteral("gone (已删除)"));
    QVERIFY(box->isChecked());
    QVERIFY(!box->isEnabled());
    QCOMPARE(box->databaseAvailable, qint64(0));
    QCOMPARE(box->styleSheet(), QStringLiteral("QCheckBox {color: #FF0000;}"));
    QCOMPARE(form()->listWidget->count(), 4);
    saveScreenshot(editor(), QStringLiteral("edit-deleted-database"));

    // A save with only the unavailable database checked counts as no database chosen.
    answerer.pressOnNextBox(QMessageBox::Ok);
    clickButton(form()->btnSaveConfig);
    QTRY_COMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.texts.last(), QStringLiteral("请选择要备份的数据库名!"));
    QVERIFY(editor()->isVisible());

    // Choosing a database the server has drops the gone one from the saved list.
    clickButton(databaseBox(form(), QStringLiteral("sales")));
    clickButton(form()->btnSaveConfig);
    QTRY_COMPARE_WITH_TIMEOUT(session.window()->scheduleItem(id)->params(), QStringLiteral("sales"), kWaitMs);
}

void TestScheduleEditor::editSendsTheChangeAndKeepsTheName()
{
    ScheduleItem *held = createThroughEditor(QStringLiteral("to-change"), QStringLiteral("1"), QStringLiteral("02:00"));
    QVERIFY(held);
    QTRY_VERIFY(!editor()->isVisible());
    // Kept to check that an edit leaves the creation time alone.
    const qint64 created = held->createdTime();
    openEdit(held);
    QVERIFY(form()->btnSaveConfig->isEnabled());
    QCOMPARE(checkedDays(form()), QStringLiteral("1"));

    // Loading unchanged and saving writes the same expression.
    const QString before = held->cronExpress();
    // Round trip: loading and saving without a change must write back the same expression.
    clickButton(form()->btnSaveConfig);
    QTRY_VERIFY(!editor()->isVisible());
    QCOMPARE(session.schedule(QStringLiteral("to-change")).value("cronExpress").toString(), before);

    openEdit(held);
    // Unchecking Monday and checking Tuesday moves the schedule to day 2 alone.
    clickButton(form()->checkBoxWeek1);
    clickButton(form()->checkBoxWeek2);
    typeTime(form()->timeEditExecute, QStringLiteral("21:40"));
    typeInto(form()->lineRemark, QStringLiteral("changed"));
    clickButton(form()->radioButtonMd5);
    clickButton(form()->btnSaveConfig);
    QTRY_VERIFY(!editor()->isVisible());

    // The held item, the list's, takes the values from the service's answer.
    QTRY_COMPARE_WITH_TIMEOUT(held->cronExpress(), QStringLiteral("0 40 21 ? * 2"), kWaitMs);
    QCOMPARE(held->remark(), QStringLiteral("changed"));
    QCOMPARE(held->hashType(), QStringLiteral("md5"));
    QCOMPARE(held->name(), QStringLiteral("to-change"));
    QCOMPARE(held->createdTime(), created);
    QCOMPARE(session.schedule(QStringLiteral("to-change")).value("cronExpress").toString(),
        QStringLiteral("0 40 21 ? * 2"));
}

void TestScheduleEditor::manualRunMakesABackupRecord()
{
    ScheduleItem *held = createThroughEditor(QStringLiteral("run-now"), QStringLiteral("4"), QStringLiteral("03:00"));
    QVERIFY(held);
    QTRY_VERIFY(!editor()->isVisible());
    openEdit(held);
    // The remark typed here must not be sent, because running is not saving. The stored remark
    // checked below proves it.
    typeInto(form()->lineRemark, QStringLiteral("not saved"));
    clickButton(form()->btnManualExec);
    // The dialog stays, the form is not saved.
    QVERIFY(editor()->isVisible());

    // Asks for the first 20 backup records of any backup time. The run counts as done once a row
    // carries the schedule's name.
    const QJsonObject request { { "pageSize", 20 }, { "pageNo", 1 }, { "orderField", "" }, { "orderType", 1 },
        { "filter", " backupTime >= 0" }, { "filterList", QJsonArray() } };
    auto recorded = [&] {
        for (const QJsonValue &row : session.ask(OperateCode::RecordViewPage, request).value("data").toObject().value("list").toArray()) {
            if (row.toObject().value("name").toString() == QLatin1String("run-now"))
                return true;
        }
        return false;
    };
    // Allows up to 60 s, since a backup takes longer than an answer. On failure the end of the
    // service log is shown.
    QVERIFY2(QTest::qWaitFor(recorded, 60000), qPrintable(session.agent().serviceLog().right(3000)));
    QCOMPARE(session.schedule(QStringLiteral("run-now")).value("remark").toString(), QStringLiteral("made by the test"));
    // The backup reached the upload server of the stored settings.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDir(session.agent().ftpServer().home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(), kWaitMs);
}

void TestScheduleEditor::refusedUpdateLeavesTheListItemAsStored()
{
    // A second window of the client reaches the agent through a proxy that holds back the
    // removal broadcast, so it still lists a schedule the agent no longer has.
    ScheduleItem *held = createThroughEditor(QStringLiteral("removed-elsewhere"), QStringLiteral("5"),
        QStringLiteral("05:00"));
    QVERIFY(held);
    QTRY_VERIFY(!editor()->isVisible());

    RecordingProxy proxy(session.agent().port());
    // Each frame from the agent with the ScheduleRemove op-code is discarded, so the second window
    // never learns of the removal.
    proxy.dropFromService = [](const QString &text) {
        return frameCode(parseObject(text)) == OperateCode::ScheduleRemove;
    };
    const int proxyPort = AgentFixture::freePort();
    QVERIFY(proxy.listen(quint16(proxyPort)));
    // The stored port points at the proxy only while second is built, and is then set back.
    // Second's traffic goes through the proxy, and later windows reach the agent directly.
    session.agent().setStoredPort(proxyPort);
    MainWindow second(nullptr, QStringLiteral("tst-dialogs-second-%1").arg(QCoreApplication::applicationPid()));
    session.agent().setStoredPort(session.agent().port());
    const QString id = makeUniqueId(QStringLiteral("removed-elsewhere"));
    // Second must hold the schedule and have a good database list before its editor can save.
    QTRY_VERIFY_WITH_TIMEOUT(second.scheduleItem(id) && second.isDatabaseListValid(), kWaitMs);
    ScheduleItem *secondHeld = second.scheduleItem(id);
    // Kept to show afterwards that the refused update changed nothing.
    const QString storedParams = secondHeld->params();
    const QString storedExpression = secondHeld->cronExpress();

    // Removed through the test's client; the main window drops the item, while second never hears
    // of it.
    QCOMPARE(session.ask(OperateCode::ScheduleRemove, QJsonObject { { "uniqueId", id } }).value("status").toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!session.window()->scheduleItem(id), kWaitMs);

    auto *secondEditor = qobject_cast<DialogSchedule *>(second.scheduleEditor());
    emit second.signal_actionEditSelectItem(secondHeld);
    QVERIFY(QTest::qWaitForWindowExposed(secondEditor, 10000));
    Ui::DialogSchedule *secondForm = secondEditor->form();
    clickButton(secondForm->checkBoxWeek6);
    // Saturday and hr are added, so an update wrongly applied would show in the expression and in
    // params.
    clickButton(databaseBox(secondForm, QStringLiteral("hr")));
    typeInto(secondForm->lineRemark, QStringLiteral("refused"));
    // The agent refuses the change: the editor stays with what was typed and its reason.
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("update-refused"));
    clickButton(secondForm->btnSaveConfig);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.pending(), 0, kWaitMs);
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("无效的备份计划ID"));
    QVERIFY(secondEditor->isVisible());
    QCOMPARE(secondForm->lineRemark->text(), QStringLiteral("refused"));
    QVERIFY(secondForm->checkBoxWeek6->isChecked());
    // The refusal came from the agent: the last request through the proxy was the update.
    QCOMPARE(proxy.requestCodes().last(), OperateCode::ScheduleUpdate);

    // Second keeps the same item object, with its stored values and remark.
    QCOMPARE(second.scheduleItem(id), secondHeld);
    QCOMPARE(secondHeld->params(), storedParams);
    QCOMPARE(secondHeld->cronExpress(), storedExpression);
    QCOMPARE(secondHeld->remark(), QStringLiteral("made by the test"));
    secondEditor->close();
}

void TestScheduleEditor::saveWithoutAnAnswerEndsAfterTheBound()
{
    ScheduleItem *held = createThroughEditor(QStringLiteral("stalled"), QStringLiteral("2"), QStringLiteral("02:00"));
    QVERIFY(held);
    QTRY_VERIFY(!editor()->isVisible());
    openEdit(held);
    // Waits for the database list, since save stays disabled until it arrives.
    QTRY_VERIFY_WITH_TIMEOUT(form()->btnSaveConfig->isEnabled(), kWaitMs);
    typeInto(form()->lineRemark, QStringLiteral("typed while stalled"));

    // The service is there, its connection open, and it answers nothing.
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("no-answer"));
    // The click happens while the agent is stopped and the bound is 1500 ms. The result is the
    // time until the box was answered, or -1.
    const qint64 waited = session.saveWhileTheAgentStalls([&] { clickButton(form()->btnSaveConfig); }, answerer);
    // The box must not come well before the bound: under 1400 ms would mean the save gave up
    // without waiting for it.
    QVERIFY2(waited >= 1400, qPrintable(QString::number(waited)));
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("后台服务未应答,请稍后重试!"));
    QVERIFY(editor()->isVisible());
    QCOMPARE(form()->lineRemark->text(), QStringLiteral("typed while stalled"));
    // No answer came, so the window's item keeps the stored remark.
    QCOMPARE(held->remark(), QStringLiteral("made by the test"));
}

void TestScheduleEditor::failedDatabaseListDoesNotOutliveAGoodOne()
{
    ScheduleItem *held = createThroughEditor(QStringLiteral("list-state"), QStringLiteral("6"), QStringLiteral("06:00"));
    QVERIFY(held);
    QTRY_VERIFY(!editor()->isVisible());
    MainWindow *window = session.window();
    // A copy of the working settings, to be saved again later in this function.
    const MsSqlSetting good = *window->msSqlSetting();

    // A wrong password: the agent stores it, and its database list fails. The editor says
    // why, in the agent's words: the login failed, not that nothing is set.
    MsSqlSetting wrong = good;
    wrong.authPassword = QStringLiteral("wrong-password");
    // The agent stores even a wrong password; only its database list fails afterwards.
    QVERIFY(window->requestSaveMsSqlSetting(wrong));
    // The reason is asked from the agent directly, in the agent's own words, to compare with the
    // editor's label.
    const QString reason = session.ask(OperateCode::DatabaseList).value("errMsg").toString();
    QVERIFY2(reason.startsWith(QStringLiteral("数据库连接失败!\r\n")) && reason.contains(QLatin1String("Login failed")),
        qPrintable(reason));
    session.action(QStringLiteral("actionNew"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(editor(), 10000));
    // While the list has failed, the editor disables both save and run and shows the reason.
    QTRY_VERIFY_WITH_TIMEOUT(!form()->btnSaveConfig->isEnabled(), kWaitMs);
    QVERIFY(!form()->btnManualExec->isEnabled());
    QVERIFY(form()->labelMessage->isVisible());
    // The label shows the agent's reason with its CRLF line ends turned into LF.
    QCOMPARE(form()->labelMessage->text(), QString(reason).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    saveScreenshot(editor(), QStringLiteral("new-no-database-list"));
    editor()->close();

    // Good settings again, and at once 编辑, with no refresh: the edit asks for the list itself,
    // and the good answer replaces the entries built while the list had failed.
    QVERIFY(window->requestSaveMsSqlSetting(good));
    // Saving settings leaves the window without a valid list, so the edit below must ask for one
    // itself.
    QVERIFY(!window->isDatabaseListValid());
    openEdit(held);
    QTRY_VERIFY_WITH_TIMEOUT(form()->btnSaveConfig->isEnabled(), kWaitMs);
    // The list the edit asked for is now valid in the window too.
    QVERIFY(window->isDatabaseListValid());
    QVERIFY(form()->btnManualExec->isEnabled());
    QVERIFY(form()->labelMessage->isHidden());
    MyCheckBox2 *sales = databaseBox(form(), QStringLiteral("sales"));
    QVERIFY(sales);
    QVERIFY(sales->isChecked());
    QVERIFY(sales->isEnabled());
    QCOMPARE(sales->text(), QStringLiteral("sales"));
    QCOMPARE(sales->databaseAvailable, qint64(1));
    // The entries built while the list had failed are replaced, not added to: exactly the three
    // again.
    QCOMPARE(entryTexts(form()), QStringList({ "hr", "sales", "stock" }));
    saveScreenshot(editor(), QStringLiteral("edit-after-failed-list"));
    // And it saves.
    typeInto(form()->lineRemark, QStringLiteral("after the fix"));
    clickButton(form()->btnSaveConfig);
    QTRY_COMPARE_WITH_TIMEOUT(held->remark(), QStringLiteral("after the fix"), kWaitMs);
}

void TestScheduleEditor::windowsLoginIsNamedWhereTheListFails()
{
    // Stored by another client (or an older desk): a Windows login, which the agent keeps.
    MainWindow *window = session.window();
    const MsSqlSetting good = *window->msSqlSetting();
    QJsonObject windows = good.toJson();
    // authType 1 is stored straight through the test's client, without the desk's own settings
    // dialog.
    windows.insert("authType", 1);
    QCOMPARE(session.ask(OperateCode::MsSqlSettingSet, windows).value("status").toInt(), 0);
    // The good settings again whatever happens, for the tests after this one.
    const QJsonObject goodJson = good.toJson();
    // A shared_ptr owning a null pointer still calls its deleter, when reset or destroyed. So the
    // good settings and a new list request follow even if a check below returns early.
    std::shared_ptr<void> restore(nullptr, [this, goodJson](void *) {
        session.ask(OperateCode::MsSqlSettingSet, goodJson);
        session.window()->requestDatabaseList();
    });
    // Waits until the window holds the stored Windows login before the editor opens.
    QTRY_COMPARE_WITH_TIMEOUT(window->msSqlSetting()->authType, 1, kWaitMs);
    const QString reason = session.ask(OperateCode::DatabaseList).value("errMsg").toString();
    QVERIFY2(reason.startsWith(QStringLiteral("数据库连接失败!\r\n")), qPrintable(reason));

    session.action(QStringLiteral("actionNew"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(editor(), 10000));
    QTRY_VERIFY_WITH_TIMEOUT(!form()->btnSaveConfig->isEnabled(), kWaitMs);
    // The Windows-login hint comes first, followed on the next line by the agent's reason.
    QCOMPARE(form()->labelMessage->text(),
        QStringLiteral("Windows 身份验证在本系统上不可用,请选择 SQL Server 身份验证!\n")
            + QString(reason).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    saveScreenshot(editor(), QStringLiteral("windows-login"));
    editor()->close();

    // Restored here rather than at exit, so the checks below can see authType back at the good
    // settings' 2.
    restore.reset();
    QTRY_COMPARE_WITH_TIMEOUT(window->msSqlSetting()->authType, 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->isDatabaseListValid(), kWaitMs);
}

// Enter on 手动执行 itself, as the button that holds the focus, runs the schedule and keeps
// the editor open; only Enter in a field saves.
void TestScheduleEditor::enterOnTheFocusedRunButtonRunsTheSchedule()
{
    const QString stored = QStringLiteral("enter-run");
    const QString id = makeUniqueId(stored);
    // Created only if an earlier function has not already stored it.
    if (!session.window()->scheduleItem(id)) {
        QVERIFY(createThroughEditor(stored, QStringLiteral("2"), QStringLiteral("02:30")));
        QTRY_VERIFY(!editor()->isVisible());
    }
    RecordingProxy proxy(session.agent().port());
    const int proxyPort = AgentFixture::freePort();
    QVERIFY(proxy.listen(quint16(proxyPort)));
    session.agent().setStoredPort(proxyPort);
    MainWindow second(nullptr,
        QStringLiteral("tst-dialogs-enter-run-%1").arg(QCoreApplication::applicationPid()));
    // Set back at once, so later windows connect straight to the agent.
    session.agent().setStoredPort(session.agent().port());
    QTRY_VERIFY_WITH_TIMEOUT(second.isDatabaseListValid() && second.scheduleItem(id), kWaitMs);
    auto *secondEditor = qobject_cast<DialogSchedule *>(second.scheduleEditor());
    emit second.signal_actionEditSelectItem(second.scheduleItem(id));
    // The editor is shown and exposed before the key is sent, so it can take keyboard input.
    QVERIFY(showAndWait(secondEditor));
    QVERIFY(secondEditor->form()->btnManualExec->isVisible());
    // Only requests after this point count, not those from the window's start or from opening the
    // editor.
    const int sent = proxy.requests.size();
    // Return goes to the run button itself, the widget that would hold the focus.
    QTest::keyClick(secondEditor->form()->btnManualExec, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(
        proxy.requestCodes().mid(sent).contains(OperateCode::ScheduleExecute), kWaitMs);
    QVERIFY(secondEditor->isVisible());
    const QList<OperateCode> codes = proxy.requestCodes().mid(sent);
    // Enter on the run button runs the schedule without saving the form.
    QVERIFY(!codes.contains(OperateCode::ScheduleUpdate));
    secondEditor->close();
}

void TestScheduleEditor::enterSavesAndNeverRunsTheSchedule_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QString>("field");
    // One row for each focusable field of a new form, then of an edit. lineName is left out of the
    // edit rows, because it is disabled there.
    for (const char *field : { "lineName", "database", "checkBox7zip", "radioButtonMd5", "checkBoxWeek3",
             "timeEditExecute", "lineRemark" })
        QTest::newRow(qPrintable(QStringLiteral("new, Enter in %1").arg(field))) << false << true << QString(field);
    for (const char *field : { "database", "checkBox7zip", "radioButtonSha256", "checkBoxWeek3",
             "timeEditExecute", "lineRemark" })
        QTest::newRow(qPrintable(QStringLiteral("edit, Enter in %1").arg(field))) << true << true << QString(field);
    // A single empty row, where Enter must warn instead of sending anything.
    QTest::newRow("new and empty, Enter in lineName warns") << false << false << QStringLiteral("lineName");
}

void TestScheduleEditor::enterSavesAndNeverRunsTheSchedule()
{
    QFETCH(bool, edit);
    QFETCH(bool, filled);
    QFETCH(QString, field);
    const QString stored = QStringLiteral("enter-edit");
    const QString id = makeUniqueId(stored);
    if (!session.window()->scheduleItem(id)) {
        QVERIFY(createThroughEditor(stored, QStringLiteral("2"), QStringLiteral("02:30")));
        QTRY_VERIFY(!editor()->isVisible());
    }

    // A window of its own for every row, so that the editor shows for the first time, as after
    // a fresh start; its requests go through a recording proxy.
    RecordingProxy proxy(session.agent().port());
    const int proxyPort = AgentFixture::freePort();
    QVERIFY(proxy.listen(quint16(proxyPort)));
    session.agent().setStoredPort(proxyPort);
    // Static, so each row's window and each new schedule get a name of their own.
    static int serial = 0;
    MainWindow second(nullptr, QStringLiteral("tst-dialogs-enter-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial));
    session.agent().setStoredPort(session.agent().port());
    QTRY_VERIFY_WITH_TIMEOUT(second.isDatabaseListValid() && second.scheduleItem(id), kWaitMs);
    auto *secondEditor = qobject_cast<DialogSchedule *>(second.scheduleEditor());
    Ui::DialogSchedule *secondForm = secondEditor->form();
    if (edit)
        emit second.signal_actionEditSelectItem(second.scheduleItem(id));
    else
        second.findChild<QAction *>(QStringLiteral("actionNew"))->trigger();
    QVERIFY(showAndWait(secondEditor));
    // The list answer hides the message; only then can the form be saved.
    QTRY_VERIFY_WITH_TIMEOUT(secondForm->labelMessage->isHidden(), kWaitMs);
    // The run button shows only when editing.
    QCOMPARE(secondForm->btnManualExec->isVisible(), edit);

    const QString remark = QStringLiteral("enter %1").arg(serial);
    // A new form needs a name, a database, a day and a time before it can save; an edit already
    // has them.
    if (filled && !edit) {
        typeInto(secondForm->lineName, QStringLiteral("enter-new-%1").arg(serial));
        clickButton(databaseBox(secondForm, QStringLiteral("hr")));
        clickButton(secondForm->checkBoxWeek1);
        typeTime(secondForm->timeEditExecute, QStringLiteral("05:15"));
    }
    if (filled)
        typeInto(secondForm->lineRemark, remark);
    // database means the stock entry, which no row checks by filling, so the focus lands on an
    // entry that is not already chosen.
    QWidget *target = field == QLatin1String("database") ? databaseBox(secondForm, QStringLiteral("stock"))
                                                         : secondEditor->findChild<QWidget *>(field);
    QVERIFY(target);
    // Focus is given as by Tab, the way a keyboard user reaches the field.
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    // Screenshots only for the first row and for the edit row focused on a database entry.
    if (serial == 1 || (edit && field == QLatin1String("database")))
        saveScreenshot(secondEditor, edit ? QStringLiteral("edit-first-showing") : QStringLiteral("new-first-showing"));

    const int sent = proxy.requests.size();
    if (!filled)
        answerer.pressOnNextBox(QMessageBox::Ok);
    // Return goes to whichever widget now holds the focus, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    if (!filled) {
        QTRY_COMPARE(answerer.pending(), 0);
        QCOMPARE(answerer.texts.last(), QStringLiteral("请选择要备份的数据库名!"));
        QVERIFY(secondEditor->isVisible());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!secondEditor->isVisible(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(proxy.requestCodes().mid(sent).contains(edit ? OperateCode::ScheduleUpdate : OperateCode::ScheduleAdd), kWaitMs);
    }
    // One more list request puts every request of the key press behind us: the window's
    // third, after those of its connection and of opening the editor.
    QVERIFY(second.requestDatabaseList());
    QTRY_VERIFY_WITH_TIMEOUT(proxy.requestCodes().count(OperateCode::DatabaseList) >= 3, kWaitMs);
    // Every request since the key press, including the extra list request.
    const QList<OperateCode> codes = proxy.requestCodes().mid(sent);
    QVERIFY2(!codes.contains(OperateCode::ScheduleExecute), "Enter ran the schedule");
    // An empty form must send neither an add nor an update.
    if (!filled)
        QVERIFY(!codes.contains(OperateCode::ScheduleAdd) && !codes.contains(OperateCode::ScheduleUpdate));
    if (filled && edit)
        QTRY_COMPARE_WITH_TIMEOUT(session.window()->scheduleItem(id)->remark(), remark, kWaitMs);
    secondEditor->close();
}

void TestScheduleEditor::scheduleTypedWhileTheServiceIsAwayIsKept()
{
    ScheduleItem *held = createThroughEditor(QStringLiteral("while-away"), QStringLiteral("3"), QStringLiteral("03:30"));
    QVERIFY(held);
    QTRY_VERIFY(!editor()->isVisible());
    // Stopping the service drops the window's connection, and the status label shows the change.
    QVERIFY(session.agent().stopService());
    MainWindow *window = session.window();
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel()->text(), QStringLiteral("异常"), kWaitMs);

    // A new schedule: the dialog stays with what was typed and says why.
    session.action(QStringLiteral("actionNew"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(editor(), 10000));
    fillNew(QStringLiteral("typed-away"), { QStringLiteral("sales") }, QStringLiteral("5"), QStringLiteral("22:10"),
        QStringLiteral("not lost"));
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("not-connected"));
    clickButton(form()->btnSaveConfig);
    QTRY_COMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.titles.last(), QStringLiteral("保存失败!"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("后台服务未连接,请稍后重试!"));
    QVERIFY(editor()->isVisible());
    // Name, remark and time all survive the failed save.
    QCOMPARE(form()->lineName->text(), QStringLiteral("typed-away"));
    QCOMPARE(form()->lineRemark->text(), QStringLiteral("not lost"));
    QCOMPARE(form()->timeEditExecute->time(), QTime(22, 10));
    editor()->close();

    // A change: the same.
    openEdit(held);
    typeInto(form()->lineRemark, QStringLiteral("changed while away"));
    answerer.pressOnNextBox(QMessageBox::Ok);
    clickButton(form()->btnSaveConfig);
    QTRY_COMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.texts.last(), QStringLiteral("后台服务未连接,请稍后重试!"));
    QVERIFY(editor()->isVisible());
    QCOMPARE(form()->lineRemark->text(), QStringLiteral("changed while away"));

    // 手动执行 while the service is away says so too.
    answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("run-not-connected"));
    clickButton(form()->btnManualExec);
    QTRY_COMPARE(answerer.pending(), 0);
    // A failed run has a different title from a failed save, with the same text.
    QCOMPARE(answerer.titles.last(), QStringLiteral("操作失败!"));
    QCOMPARE(answerer.texts.last(), QStringLiteral("后台服务未连接,请稍后重试!"));
    QVERIFY(editor()->isVisible());

    // With the service back, the kept form saves.
    QString error;
    QVERIFY2(session.agent().startService(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
    // The test's own client lost the service too, and must connect again before the
    // session.schedule call below.
    QVERIFY(session.reopenClient());
    // The same editor, still open with the changed remark, now saves.
    clickButton(form()->btnSaveConfig);
    QTRY_VERIFY(!editor()->isVisible());
    // The new connection's list replaced the window's items; the agent's answer changes the
    // one it holds now.
    const QString id = makeUniqueId(QStringLiteral("while-away"));
    // The window holds a new item for the id now, so it is looked up again rather than using held.
    QTRY_VERIFY_WITH_TIMEOUT(window->scheduleItem(id)
            && window->scheduleItem(id)->remark() == QLatin1String("changed while away"), kWaitMs);
    QCOMPARE(session.schedule(QStringLiteral("while-away")).value("remark").toString(),
        QStringLiteral("changed while away"));
    // Ends with a good list, so later functions can open the editor.
    QTRY_VERIFY_WITH_TIMEOUT(window->isDatabaseListValid(), kWaitMs);
}

// nobody, whom the agent refuses, is told so on saving, with the group and the command that
// adds the user (refuseddesk.cpp).
void TestScheduleEditor::refusedUserIsToldTheRefusalOnSave()
{
    // Skips when this process cannot switch to another user.
    if (!canRunAsOtherUsers())
        QSKIP("switching to other users needs root and setpriv");
    QString output;
    QVERIFY2(runRefusedDesk(session.agent(), { QStringLiteral("scheduleSaveTellsTheRefusal") }, &output),
        qPrintable(output));
}

void TestScheduleEditor::sizeIsRememberedForTheNextStart()
{
    openNew();
    // An odd increase, unlikely to match any default, so the stored value proves that the resize
    // was written.
    const QSize size = editor()->size() + QSize(37, 23);
    editor()->resize(size);
    // The size is stored on resize under this settings key.
    QTRY_COMPARE(SettingsStorage::instance()->loadValue(QStringLiteral("ScheduleDialog/DialogSize")).toSize(), size);
    ViewFactory views;
    // An editor from a fresh factory starts at the remembered size.
    std::unique_ptr<ScheduleEditorBase> next(views.createScheduleEditor(session.window(), nullptr));
    QCOMPARE(next->size(), size);
    // Puts the shared editor back to at least 593 by 294, so later screenshots are not taken at
    // the odd size.
    editor()->resize(editor()->sizeHint().expandedTo(QSize(593, 294)));
}

void TestScheduleEditor::screenshots()
{
    openNew();
    // An empty result from saveScreenshot fails the test.
    QVERIFY(!saveScreenshot(editor(), QStringLiteral("new-empty")).isEmpty());
    fillNew(QStringLiteral("nightly"), { QStringLiteral("sales"), QStringLiteral("stock") },
        QStringLiteral("12345"), QStringLiteral("23:30"), QStringLiteral("every working night"));
    clickButton(form()->checkBox7zip);
    clickButton(form()->radioButtonMd5);
    QVERIFY(!saveScreenshot(editor(), QStringLiteral("new-filled")).isEmpty());
    clickButton(form()->btnSaveConfig);
    // The editor closes on save; the item appears once the agent has answered the add.
    QTRY_VERIFY_WITH_TIMEOUT(session.window()->scheduleItem(makeUniqueId(QStringLiteral("nightly"))), kWaitMs);
    openEdit(session.window()->scheduleItem(makeUniqueId(QStringLiteral("nightly"))));
    QVERIFY(!saveScreenshot(editor(), QStringLiteral("edit-filled")).isEmpty());
}

CORVANE_GUI_TEST_MAIN(TestScheduleEditor)
#include "tst_scheduleeditor.moc"
