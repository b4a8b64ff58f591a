/*
 * Checks vantorel::CronExpression. parse turns a six-field expression, seconds first, into an
 * object whose nextAfter gives the first due instant strictly after a UTC time, with fields read
 * in the local zone set through TZ. ZoneScope switches that zone for one test, while utc and iso
 * convert between ISO text and epoch seconds. The table rows cover calendar edges, zone offsets
 * and both kinds of clock change, and the last test checks the civil calendar helpers against Qt.
 */
#include "cronexpression.h"

#include <QDateTime>
#include <QtTest>

#include <cstdlib>
#include <ctime>

using vantorel::CronExpression;

namespace {

// The rows always end in Z, so the text is read as UTC whatever the process zone is.
std::time_t utc(const char *iso)
{
    return static_cast<std::time_t>(
        QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch());
}

// Prints 0 as "never", for a nextAfter that finds no due time; any other value is printed as UTC
// ISO text with a Z, which is how the expected column is written.
QString iso(std::time_t t)
{
    return t == 0 ? QStringLiteral("never")
                  : QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODate);
}

class ZoneScope
{
public:
    // Sets TZ and calls tzset so the C library's local time follows at once; the destructor puts
    // the saved value back the same way.
    explicit ZoneScope(const QByteArray &zone)
        : saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        qputenv("TZ", saved);
        tzset();
    }

private:
    QByteArray saved;
};

} // namespace

class TestCronExpression : public QObject
{
    Q_OBJECT

private slots:
    void nextDueTime_data();
    void nextDueTime();
    void repeatedHourRunsOnce();
    void civilCalendarRoundTrips();
};

void TestCronExpression::nextDueTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("expected");

    auto row = [](const char *what, const char *zone, const char *expr, const char *after,
                   const char *expected) {
        QTest::newRow(what) << QByteArray(zone) << QString::fromLatin1(expr)
                            << QString::fromLatin1(after) << QString::fromLatin1(expected);
    };
    // Day of week counts 0 to 6 from Sunday, so 1,3 means Monday and Wednesday. The start falls on
    // a Monday at midnight UTC, so the first run is 08:05 that same day.
    row("client form: Monday and Wednesday, first on Monday", "UTC", "0 5 8 ? * 1,3",
        "2024-01-01T00:00:00Z", "2024-01-01T08:05:00Z");
    row("client form: strictly after a due time goes to Wednesday", "UTC", "0 5 8 ? * 1,3",
        "2024-01-01T08:05:00Z", "2024-01-03T08:05:00Z");
    row("client form: Sunday is day 0", "UTC", "0 59 23 ? * 0", "2024-01-01T00:00:00Z",
        "2024-01-07T23:59:00Z");
    row("day 31 skips the short months", "UTC", "0 0 0 31 * ?", "2024-04-15T00:00:00Z",
        "2024-05-31T00:00:00Z");
    row("29 February waits for the next leap year", "UTC", "0 0 12 29 2 ?", "2024-03-01T00:00:00Z",
        "2028-02-29T12:00:00Z");
    row("2100 is no leap year", "UTC", "0 0 12 29 2 ?", "2096-03-01T00:00:00Z",
        "2104-02-29T12:00:00Z");
    row("new year across the year end", "UTC", "0 0 0 1 1 ?", "2024-12-31T12:00:00Z",
        "2025-01-01T00:00:00Z");
    // Second 15 or 45, minute 0, 5 or 10, hour 10 to 12, month 6 to 8: the first match is 10:00:15
    // on the first day of month 6.
    row("lists, ranges and steps together", "UTC", "15,45 0-10/5 10-12 ? 6-8 *",
        "2024-01-01T00:00:00Z", "2024-06-01T10:00:15Z");
    // With both day fields set, either one matching is enough, so a Friday before the 13th is due
    // first.
    row("both day fields set: either one", "UTC", "0 0 0 13 * 5", "2024-09-01T00:00:00Z",
        "2024-09-06T00:00:00Z");
    // Kolkata is UTC+5:30, so local midnight is 18:30 UTC on the day before.
    row("local midnight in a half-hour zone", "Asia/Kolkata", "0 0 0 * * ?", "2024-01-01T00:00:00Z",
        "2024-01-01T18:30:00Z");
    // In the spring gap, 02:30 local does not exist, so the run moves to the gap's end: 03:00
    // CEST, which is 01:00 UTC.
    row("skipped 02:30 runs when the gap ends (Berlin)", "Europe/Berlin", "0 30 2 * * ?",
        "2024-03-30T12:00:00Z", "2024-03-31T01:00:00Z");
    row("after the gap the usual time again", "Europe/Berlin", "0 30 2 * * ?",
        "2024-03-31T01:00:00Z", "2024-04-01T00:30:00Z");
    row("skipped 02:00 runs at 03:00 (New York)", "America/New_York", "0 0 2 * * ?",
        "2024-03-09T12:00:00Z", "2024-03-10T07:00:00Z");
    // In autumn, 02:30 local comes twice. Only the first pass counts, 00:30 UTC under CEST, and
    // the next run is the following day at 01:30 UTC under CET.
    row("repeated 02:30 runs at its first occurrence", "Europe/Berlin", "0 30 2 * * ?",
        "2024-10-26T12:00:00Z", "2024-10-27T00:30:00Z");
    row("repeated 02:30 does not run a second time", "Europe/Berlin", "0 30 2 * * ?",
        "2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z");
    row("repeated hour in the southern autumn (Sydney)", "Australia/Sydney", "0 30 2 * * ?",
        "2024-04-06T00:00:00Z", "2024-04-06T15:30:00Z");
    // The zone skipped this whole day, so the run lands at the instant the gap ends, as with the
    // skipped hours above.
    row("a day the zone skipped entirely (Apia 2011)", "Pacific/Apia", "0 0 12 30 12 ?",
        "2011-12-01T00:00:00Z", "2011-12-30T10:00:00Z");
    // The start, 01:00 UTC, is already in the second pass through 02:00 CET, and the 02:45 of the
    // first pass lay before it. So 02:45 CET, which is 01:45 UTC, must run.
    row("started inside the repeated hour's second pass", "Europe/Berlin", "0 45 2 * * ?",
        "2024-10-27T01:00:00Z", "2024-10-27T01:45:00Z");
}

void TestCronExpression::nextDueTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, expression);
    QFETCH(QString, after);
    QFETCH(QString, expected);

    ZoneScope scope(zone);
    CronExpression cron;
    std::string error;
    QVERIFY2(CronExpression::parse(expression.toStdString(), &cron, &error), error.c_str());
    QCOMPARE(iso(cron.nextAfter(utc(after.toLatin1().constData()))), expected);
}

void TestCronExpression::repeatedHourRunsOnce()
{
    // Every quarter hour through the night clocks go back: the hour 02:00-03:00 comes twice,
    // each quarter must run once, and none may be skipped.
    ZoneScope scope("Europe/Berlin");
    CronExpression cron;
    QVERIFY(CronExpression::parse("0 */15 * * * ?", &cron, nullptr));
    QStringList runs;
    std::time_t t = utc("2024-10-26T23:50:00Z"); // 01:50 CEST
    while (runs.size() < 8) {
        t = cron.nextAfter(t);
        // fromSecsSinceEpoch gives local Berlin time, so every entry reads as wall-clock time.
        runs << QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("hh:mm"));
    }
    QCOMPARE(runs,
        QStringList({ "02:00", "02:15", "02:30", "02:45", "03:00", "03:15", "03:30", "03:45" }));
    // The eighth run, 03:45 CET, is 02:45 UTC, while the fourth, 02:45 CEST, was 00:45 UTC: the
    // second pass through 02:xx went by without a run.
    QCOMPARE(iso(t), QStringLiteral("2024-10-27T02:45:00Z"));
}

void TestCronExpression::civilCalendarRoundTrips()
{
    // The calendar arithmetic against Qt's over four centuries of first days of the month.
    for (int year = 1970; year <= 2370; year += 7) {
        for (int month = 1; month <= 12; ++month) {
            // civilFromFields turns UTC fields into epoch seconds, and fieldsFromCivil turns them
            // back, also giving the weekday. The years run 1970, 1977 and on up to 2369, each
            // month's first day at 13:14:15.
            const std::int64_t civil = vantorel::civilFromFields(year, month, 1, 13, 14, 15);
            const QDateTime qt(QDate(year, month, 1), QTime(13, 14, 15), Qt::UTC);
            QCOMPARE(civil, qt.toSecsSinceEpoch());
            int y, mo, d, h, mi, s, wd;
            vantorel::fieldsFromCivil(civil, &y, &mo, &d, &h, &mi, &s, &wd);
            QCOMPARE(QDate(y, mo, d), qt.date());
            // Qt numbers Monday 1 to Sunday 7, and % 7 turns Sunday into 0, matching the
            // Sunday-based 0 that the cron rows use.
            QCOMPARE(wd, qt.date().dayOfWeek() % 7);
        }
    }
}

QTEST_GUILESS_MAIN(TestCronExpression)
#include "tst_cronexpression.moc"
