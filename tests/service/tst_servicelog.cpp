// The service's log lines: the level each message is written with and the line's form.
#include "servicelog.h"

#include <QtTest>

// Registers the level enum with Qt's meta-type system so it can be used as a QTest data column.
Q_DECLARE_METATYPE(ServiceLogLevel)

class TestServiceLog : public QObject
{
    Q_OBJECT

private slots:
    void levelComesFromThePrefixElseTheKind_data();
    void levelComesFromThePrefixElseTheKind();
    void lineCarriesTimeAndLevelAndKeepsTheText_data();
    void lineCarriesTimeAndLevelAndKeepsTheText();
};

void TestServiceLog::levelComesFromThePrefixElseTheKind_data()
{
    // The message kind is kept as an int in the table and cast back to QtMsgType when the row
    // runs.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<ServiceLogLevel>("level");
    // A bracketed level at the very start of the text wins over the message kind, whatever its
    // case: here a debug message becomes an error.
    QTest::newRow("error prefix on a debug line")
        << int(QtDebugMsg) << "[ERROR] backup a -> b failed " << ServiceLogLevel::Error;
    QTest::newRow("mixed-case error prefix")
        << int(QtDebugMsg) << "[Error] load schedule item x failed" << ServiceLogLevel::Error;
    QTest::newRow("info prefix") << int(QtDebugMsg) << "[INFO] x backup a -> b success "
                                 << ServiceLogLevel::Info;
    QTest::newRow("debug prefix on a warning")
        << int(QtWarningMsg) << "[DEBUG] thread -> backup" << ServiceLogLevel::Debug;
    // Without a prefix the kind decides: debug stays debug, warning becomes WARN, critical becomes
    // ERROR, and fatal and info keep their own levels.
    QTest::newRow("plain debug line")
        << int(QtDebugMsg) << "websocket listening on port 4000" << ServiceLogLevel::Debug;
    QTest::newRow("plain warning") << int(QtWarningMsg) << "stopping" << ServiceLogLevel::Warn;
    QTest::newRow("critical") << int(QtCriticalMsg) << "x" << ServiceLogLevel::Error;
    QTest::newRow("fatal") << int(QtFatalMsg) << "x" << ServiceLogLevel::Fatal;
    QTest::newRow("info") << int(QtInfoMsg) << "x" << ServiceLogLevel::Info;
    // Only the start of the text is looked at; the same bracket later in the message leaves the
    // kind in charge.
    QTest::newRow("prefix later in the text does not count")
        << int(QtDebugMsg) << "note [ERROR] inside" << ServiceLogLevel::Debug;
}

void TestServiceLog::levelComesFromThePrefixElseTheKind()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(ServiceLogLevel, level);
    QCOMPARE(serviceLogLevel(QtMsgType(type), text), level);
}

void TestServiceLog::lineCarriesTimeAndLevelAndKeepsTheText_data()
{
    // Each line is the time to the millisecond, the level in capitals, the text and one line end;
    // a leading level prefix is dropped from the text.
    QTest::addColumn<ServiceLogLevel>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    // The prefix and the space after it are removed, while the message's own trailing space
    // survives in front of the added newline.
    QTest::newRow("error") << ServiceLogLevel::Error << "[ERROR] ftp is not setting... "
                           << "2026-03-04 05:06:07.089 ERROR ftp is not setting... \n";
    QTest::newRow("level prefix in mixed case")
        << ServiceLogLevel::Debug << "[Debug] user command 5"
        << "2026-03-04 05:06:07.089 DEBUG user command 5\n";
    // A bracket that is not at the start is not a prefix, so it is written out unchanged.
    QTest::newRow("prefix later in the text stays")
        << ServiceLogLevel::Debug << "note [ERROR] inside"
        << "2026-03-04 05:06:07.089 DEBUG note [ERROR] inside\n";
    // Text that already ends in CR LF keeps that ending and gets no second newline.
    QTest::newRow("text that ends its own line")
        << ServiceLogLevel::Debug << "AddUpload2 /b/f.bak status 1 \r\n"
        << "2026-03-04 05:06:07.089 DEBUG AddUpload2 /b/f.bak status 1 \r\n";
    // The text is written literally; percent placeholders are not filled in.
    QTest::newRow("placeholders in the text") << ServiceLogLevel::Warn << "n%1x%2y"
                                              << "2026-03-04 05:06:07.089 WARN n%1x%2y\n";
    QTest::newRow("Chinese text") << ServiceLogLevel::Info << "未正常加载QODBC驱动!"
                                  << "2026-03-04 05:06:07.089 INFO 未正常加载QODBC驱动!\n";
    QTest::newRow("fatal") << ServiceLogLevel::Fatal << "x"
                           << "2026-03-04 05:06:07.089 FATAL x\n";
    // A name inside a message must not start a line that reads as the service's own.
    QTest::newRow("line break inside is written out")
        << ServiceLogLevel::Info << "backup of x\n2026-03-04 05:06:08.000 INFO sales success"
        << "2026-03-04 05:06:07.089 INFO backup of x\\n2026-03-04 05:06:08.000 INFO sales "
           "success\n";
    // Only the final CR LF counts as the line end; the pair inside is escaped like any other
    // break.
    QTest::newRow("CR LF inside, its own line end kept")
        << ServiceLogLevel::Debug << "a\r\nb \r\n"
        << "2026-03-04 05:06:07.089 DEBUG a\\r\\nb \r\n";
    QTest::newRow("terminal escape and line separator")
        << ServiceLogLevel::Warn << QStringLiteral("a\x1b[2Jb\u2028c\td")
        << "2026-03-04 05:06:07.089 WARN a\\x1b[2Jb\\u2028c\\td\n";
}

void TestServiceLog::lineCarriesTimeAndLevelAndKeepsTheText()
{
    QFETCH(ServiceLogLevel, level);
    QFETCH(QString, text);
    QFETCH(QString, line);
    // A fixed time makes the line predictable; its 89 milliseconds are written as three digits,
    // 089.
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    QCOMPARE(serviceLogLine(time, level, text), line);
}

QTEST_GUILESS_MAIN(TestServiceLog)
#include "tst_servicelog.moc"
