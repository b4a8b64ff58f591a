// The test SQL Server seen through the stack the engine uses: Qt's QODBC3 driver, unixODBC and
// the FreeTDS ODBC driver.

#include "tdsfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Lists only user databases: ids above 4, minus the named system and report databases, in name
// order. Tests compare this text verbatim against what the fixture recorded, trailing space
// included.
const char listQuery[]
    = "select name from sys.databases where database_id > 4 and name not in ('master', "
      "'model', 'msdb', 'tempdb', 'ReportServer', 'ReportServerTempDB') order by name ";

// Wraps a name in brackets and doubles each closing bracket inside it, so a ']' cannot end the
// identifier early: a]b becomes [a]]b].
QString bracketQuoted(QString name)
{
    return QLatin1Char('[') + name.replace(QLatin1Char(']'), QStringLiteral("]]"))
        + QLatin1Char(']');
}

// Builds an N'...' literal and doubles each single quote: it's becomes N'it''s'.
QString unicodeLiteral(QString text)
{
    return QStringLiteral("N'") + text.replace(QLatin1Char('\''), QStringLiteral("''"))
        + QLatin1Char('\'');
}

// The two-argument arg() fills %1 and %2 in one pass, so a '%1' inside the quoted name or path is
// left alone. backupFailures relies on this by passing "%1" as the path and filling it in later.
QString backupStatement(const QString &database, const QString &path)
{
    return QStringLiteral("BACKUP DATABASE %1 TO DISK = %2 WITH NOFORMAT, NOINIT, SKIP, NOREWIND, "
                          "NOUNLOAD, COPY_ONLY, STATS = 10")
        .arg(bracketQuoted(database), unicodeLiteral(path));
}

// An open QODBC3 connection, removed from Qt's registry when it goes.
class Connection
{
public:
    // The shared counter names the connections tds1, tds2 and so on, so several can be registered
    // at once. A failed open is not raised; it stays in opened and error for the test to check.
    Connection(const QString &connectionString)
        : name(QStringLiteral("tds%1").arg(++counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC3"), name);
        db.setDatabaseName(connectionString);
        opened = db.open();
        error = db.lastError().text();
    }
    // The inner scope drops the local QSqlDatabase handle before removeDatabase; Qt warns when a
    // connection is removed while a handle is still in use.
    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Passing false means asking for the handle never reopens a closed connection.
    QSqlDatabase database() const { return QSqlDatabase::database(name, false); }

    // Runs a statement forward-only and drains all its results, as the engine does.
    bool exec(
        const QString &statement, QString *why = nullptr, QList<QStringList> *rows = nullptr) const
    {
        QSqlQuery query(database());
        query.setForwardOnly(true);
        // The return value is exec's alone; draining the results below does not change it.
        const bool ok = query.exec(statement);
        if (why)
            *why = query.lastError().text();
        // Walks every result set through nextResult, keeping rows only when the caller asked for
        // them. Statements with several results or none therefore leave the connection ready for
        // the next one.
        do {
            while (rows && query.next()) {
                QStringList row;
                // Every column is read as a string, so numbers come back as text.
                for (int i = 0; i < query.record().count(); ++i)
                    row.append(query.value(i).toString());
                rows->append(row);
            }
        } while (query.nextResult());
        return ok;
    }

    // Both are set once in the constructor; error holds the driver's last error text even when the
    // open succeeded.
    bool opened = false;
    QString error;

private:
    // Shared by all instances; being inline static, it needs no definition outside the class.
    static inline int counter = 0;
    QString name;
};

// Gives an empty array when the file cannot be opened, so a missing backup shows up as a size
// mismatch in the caller.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TdsServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loginChecksUserAndPassword_data();
    void loginChecksUserAndPassword();
    void databaseListHoldsUserDatabasesInNameOrder();
    void databaseIdsComeBackAsIntegers();
    void abandonedResultLeavesTheConnectionUsable();
    void backupWritesTheFileWithQuotedNameAndPath();
    void backupFailures_data();
    void backupFailures();
    void failingListReportsAnError();
    void twoConnectionsAreServedAtOnce();
    void driverIsFoundAfterTheLookupCacheExpires();

private:
    // The folder the system root variable points at for the whole run; it lives as long as the
    // test object.
    QTemporaryDir root;
};

void TdsServerTest::initTestCase()
{
    QVERIFY(root.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(root.path()));
}

void TdsServerTest::loginChecksUserAndPassword_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("opens");

    // The right password contains a semicolon, so this row opening shows the semicolon reaches the
    // server intact. The wrong-password row differs from it only in one letter's case.
    QTest::newRow("right user and password with a semicolon") << "localhost"
                                                              << "corvane"
                                                              << "s3cret;Pw" << true;
    // With PORT= the driver goes to the port directly instead of asking the browser service.
    QTest::newRow("named instance") << "localhost\\SQLEXPRESS"
                                    << "corvane"
                                    << "s3cret;Pw" << true;
    QTest::newRow("wrong password") << "localhost"
                                    << "corvane"
                                    << "s3cret;pw" << false;
    QTest::newRow("empty password") << "localhost"
                                    << "corvane"
                                    << "" << false;
    QTest::newRow("unknown user") << "localhost"
                                  << "someone"
                                  << "s3cret;Pw" << false;
}

void TdsServerTest::loginChecksUserAndPassword()
{
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, opens);

    // The server always expects the same credentials; each row changes only what the client sends.
    TdsFixture tds(
        TdsFixture::systemDatabases(), QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"));
    QString error;
    QVERIFY2(tds.start(&error), qPrintable(error));
    // connectionString takes the password to try. The user and the server are swapped in by text
    // replacement, so this depends on the UID=corvane and SERVER=localhost substrings being
    // present.
    QString connection = tds.connectionString(password);
    connection.replace(QStringLiteral("UID=corvane"), QStringLiteral("UID=") + user);
    connection.replace(QStringLiteral("SERVER=localhost"), QStringLiteral("SERVER=") + server);

    Connection db(connection);
    QCOMPARE(db.opened, opens);
    if (!opens) {
        // A refused login must carry the server's own message naming the user that was tried.
        QVERIFY2(db.error.contains(QStringLiteral("Login failed for user '%1'.").arg(user)),
            qPrintable(db.error));
    } else {
        QString why;
        // A simple query shows the session works, not only that the login was accepted.
        QVERIFY2(db.exec(QStringLiteral("select @@spid"), &why), qPrintable(why));
    }
}

void TdsServerTest::databaseListHoldsUserDatabasesInNameOrder()
{
    QList<TdsDatabase> databases = TdsFixture::systemDatabases();
    // ReportServer and ReportServerTempDB pass the id filter but are dropped by name. The rest are
    // user databases with awkward names: one with a space, and one with a closing bracket and a
    // quote.
    databases += { { QStringLiteral("ReportServer"), 5 },
        { QStringLiteral("ReportServerTempDB"), 6 }, { QStringLiteral("sales"), 9 },
        { QStringLiteral("Archive 2024"), 7 }, { QStringLiteral("库存]O'Neil"), 8 } };
    TdsFixture server(databases);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Connection db(server.connectionString());
    QVERIFY2(db.opened, qPrintable(db.error));

    QList<QStringList> rows;
    QVERIFY2(db.exec(QString::fromLatin1(listQuery), &error, &rows), qPrintable(error));
    const QList<QStringList> expected { { QStringLiteral("Archive 2024") },
        { QStringLiteral("sales") }, { QStringLiteral("库存]O'Neil") } };
    QCOMPARE(rows, expected);
    // The fixture recorded the exact text it received, and that text must match listQuery.
    QVERIFY(server.statements().contains(QString::fromLatin1(listQuery)));
}

void TdsServerTest::databaseIdsComeBackAsIntegers()
{
    QList<TdsDatabase> databases = TdsFixture::systemDatabases();
    databases += { { QStringLiteral("zeta"), 12 }, { QStringLiteral("Alpha"), 5 } };
    TdsFixture server(databases);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Connection db(server.connectionString());
    QVERIFY2(db.opened, qPrintable(db.error));

    QSqlQuery query(db.database());
    query.setForwardOnly(true);
    QVERIFY2(
        query.exec(QStringLiteral(
            "select database_id, name from sys.databases where database_id >= 4 order by name")),
        qPrintable(query.lastError().text()));
    QList<QPair<int, QString>> rows;
    while (query.next()) {
        // QODBC3 must hand the id column back as Int, not as text or a wider type.
        QCOMPARE(query.value(0).type(), QVariant::Int);
        rows.append({ query.value(0).toInt(), query.value(1).toString() });
    }
    // Because the filter is database_id >= 4, msdb with id 4 stays in. Three rows come back in
    // name order: Alpha 5, msdb 4, zeta 12.
    const QList<QPair<int, QString>> expected { { 5, QStringLiteral("Alpha") },
        { 4, QStringLiteral("msdb") }, { 12, QStringLiteral("zeta") } };
    QCOMPARE(rows, expected);
}

void TdsServerTest::abandonedResultLeavesTheConnectionUsable()
{
    // Enough rows for a reply of several packets, so the driver cancels a partly read result.
    QList<TdsDatabase> databases = TdsFixture::systemDatabases();
    // Zero-padded numbers keep name order equal to number order, so "database number 0000" comes
    // first of 2000 rows.
    for (int i = 0; i < 2000; ++i)
        databases.append(
            { QStringLiteral("database number %1").arg(i, 4, 10, QLatin1Char('0')), i + 5 });
    TdsFixture server(databases);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Connection db(server.connectionString());
    QVERIFY2(db.opened, qPrintable(db.error));

    // Each round reads a single row, and the query then goes out of scope with the rest unread;
    // the next exec on the same connection must still work.
    for (int round = 0; round < 3; ++round) {
        QSqlQuery query(db.database());
        query.setForwardOnly(true);
        QVERIFY2(query.exec(QString::fromLatin1(listQuery)), qPrintable(query.lastError().text()));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("database number 0000"));
    }
    QList<QStringList> rows;
    // After three abandoned results, a fresh query must return exactly one row.
    QVERIFY2(db.exec(QStringLiteral("select @@servername"), &error, &rows), qPrintable(error));
    QCOMPARE(rows.size(), 1);
}

void TdsServerTest::backupWritesTheFileWithQuotedNameAndPath()
{
    // The name holds a closing bracket, a quote and a space, and the folder below holds a quote
    // and a space, so both quoting helpers are exercised together.
    const QString name = QStringLiteral("销售]数据's db");
    // The third field of the database matches the 100000-byte file checked below. --backup-fill
    // gives the text the fixture fills the backup file with.
    TdsFixture server({ { QStringLiteral("master"), 1 }, { name, 5, 100000 } },
        QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        { QStringLiteral("--backup-fill"), QStringLiteral("0123456789") });
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Connection db(server.connectionString());
    QVERIFY2(db.opened, qPrintable(db.error));

    QTemporaryDir out;
    const QString folder = out.filePath(QStringLiteral("备份 O'Brien"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/销售_20240101120000_abcdefgh.bak");
    const QString statement = backupStatement(name, path);
    QVERIFY2(db.exec(statement, &error), qPrintable(error));

    const QByteArray contents = fileContents(path);
    QCOMPARE(contents.size(), 100000);
    // The first 25 bytes are the fill text repeated: 0123456789 twice, then 01234.
    QCOMPARE(contents.left(25), QByteArray("0123456789012345678901234"));
    // The statement reached the server exactly as built.
    QVERIFY(server.statements().contains(statement));
}

void TdsServerTest::backupFailures_data()
{
    QTest::addColumn<QString>("statement"); // %1 the backup path
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("errorText");

    // Built with "%1" as its path, so the row carries N'%1', which backupFailures fills with
    // arg().
    const QString sales = backupStatement(QStringLiteral("sales"), QStringLiteral("%1"));
    QTest::newRow("unknown database")
        << backupStatement(QStringLiteral("nosuch"), QStringLiteral("%1")) << QStringList() << false
        << "Database 'nosuch' does not exist. Make sure that the name is entered correctly.";
    QTest::newRow("database refused by the server")
        << sales << QStringList { "--fail-backup", "sales" } << false
        << "BACKUP DATABASE is terminating abnormally.";
    // Here exec succeeds and the expected error is empty, which every string contains. The file
    // check below still fails the row if anything was written, so a reported success alone proves
    // nothing.
    QTest::newRow("success reported but no file written")
        << sales << QStringList { "--no-file", "sales" } << true << QString();
    // These three rows bypass the quoting helpers to show what an undoubled bracket, an unclosed
    // quote or an unknown option does.
    QTest::newRow("closing bracket not doubled")
        << QStringLiteral("BACKUP DATABASE [sa]les] TO DISK = N'%1' WITH COPY_ONLY")
        << QStringList() << false << "Incorrect syntax near";
    QTest::newRow("quote in path not doubled")
        << QStringLiteral("BACKUP DATABASE [sales] TO DISK = N'%1/it's.bak'") << QStringList()
        << false << "Unclosed quotation mark";
    QTest::newRow("unknown option")
        << QStringLiteral("BACKUP DATABASE [sales] TO DISK = N'%1' WITH COPY_ONLY, FAST")
        << QStringList() << false << "'FAST' is not a recognized BACKUP option.";
}

void TdsServerTest::backupFailures()
{
    QFETCH(QString, statement);
    QFETCH(QStringList, serverArgs);
    QFETCH(bool, succeeds);
    QFETCH(QString, errorText);

    TdsFixture server({ { QStringLiteral("master"), 1 }, { QStringLiteral("sales"), 5 } },
        QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"), serverArgs);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Connection db(server.connectionString());
    QVERIFY2(db.opened, qPrintable(db.error));

    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("sales.bak"));
    QString why;
    // arg(path) fills the %1 left in every row's statement.
    QCOMPARE(db.exec(statement.arg(path), &why), succeeds);
    QVERIFY2(why.contains(errorText), qPrintable(why));
    // No row may leave a file, not even the one reported as a success.
    QVERIFY(!QFileInfo::exists(path));
    // The connection stays usable after a failed statement.
    QVERIFY2(db.exec(QStringLiteral("select @@spid"), &why), qPrintable(why));
}

void TdsServerTest::failingListReportsAnError()
{
    TdsFixture server(TdsFixture::systemDatabases(), QStringLiteral("corvane"),
        QStringLiteral("s3cret;Pw"), { QStringLiteral("--fail-list") });
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Connection db(server.connectionString());
    QVERIFY2(db.opened, qPrintable(db.error));
    // With --fail-list the fixture refuses the listing, so exec must return false and carry the
    // permission message.
    QVERIFY(!db.exec(QString::fromLatin1(listQuery), &error));
    QVERIFY2(error.contains(QStringLiteral("SELECT permission was denied")), qPrintable(error));
}

void TdsServerTest::twoConnectionsAreServedAtOnce()
{
    TdsFixture server({ { QStringLiteral("master"), 1 }, { QStringLiteral("one"), 5 },
        { QStringLiteral("two"), 6 } });
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QTemporaryDir out;

    // The first connection stays logged in while the second logs in and works.
    auto first = std::make_unique<Connection>(server.connectionString());
    QVERIFY2(first->opened, qPrintable(first->error));
    Connection second(server.connectionString());
    QVERIFY2(second.opened, qPrintable(second.error));
    // The backups run in the order two, then one, on different connections, and the recorded
    // statements below must keep that order.
    QVERIFY2(second.exec(backupStatement(QStringLiteral("two"), out.filePath("two.bak")), &error),
        qPrintable(error));
    QVERIFY2(first->exec(backupStatement(QStringLiteral("one"), out.filePath("one.bak")), &error),
        qPrintable(error));
    // Closing the first connection must not disturb the second, which still lists databases
    // afterwards.
    first.reset();
    QVERIFY2(second.exec(QString::fromLatin1(listQuery), &error), qPrintable(error));

    QVERIFY(QFileInfo::exists(out.filePath("one.bak")));
    QVERIFY(QFileInfo::exists(out.filePath("two.bak")));
    QCOMPARE(server.statementsStartingWith(QStringLiteral("backup database")),
        (QStringList { backupStatement(QStringLiteral("two"), out.filePath("two.bak")),
            backupStatement(QStringLiteral("one"), out.filePath("one.bak")) }));
}

void TdsServerTest::driverIsFoundAfterTheLookupCacheExpires()
{
    {
        TdsFixture first;
        QString error;
        QVERIFY2(first.start(&error), qPrintable(error));
        Connection db(first.connectionString());
        QVERIFY2(db.opened, qPrintable(db.error));
    }
    // unixODBC answers driver lookups from a cache for about 20 s, then reads odbcinst.ini
    // again from the folder it took at its first lookup; waiting is the only way past it.
    QTest::qSleep(21000);
    TdsFixture second;
    QString error;
    QVERIFY2(second.start(&error), qPrintable(error));
    // The cache lets go of one entry per lookup, so the first connections may still be served
    // from it; a few in a row reach the file.
    for (int i = 0; i < 5; ++i) {
        Connection db(second.connectionString());
        QVERIFY2(db.opened,
            qPrintable(QStringLiteral("connection %1: %2").arg(QString::number(i), db.error)));
    }
}

QTEST_GUILESS_MAIN(TdsServerTest)
#include "tst_tdsserver.moc"
