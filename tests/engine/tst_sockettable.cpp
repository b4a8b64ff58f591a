// Who owns the listener that takes a connection to an address, as the kernel's socket table
// says: real listeners of root and of nobody (through setpriv) read through sock_diag and
// through /proc/net/tcp and tcp6, and tables in that layout with rows that cannot be read.

#include "otheruser.h"
#include "sockettable.h"
#include "userserver.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>

namespace {

TcpEnd endOf(const QString &address, quint16 port)
{
    TcpEnd end;
    end.port = port;
    if (address.contains(QLatin1Char(':'))) {
        end.family = AF_INET6;
        ::inet_pton(AF_INET6, address.toLatin1().constData(), end.address);
    } else {
        end.family = AF_INET;
        ::inet_pton(AF_INET, address.toLatin1().constData(), end.address);
    }
    return end;
}

// "owner <uid>", "none" or "unknown".
QString said(ListenerOwner owner, uid_t uid)
{
    switch (owner) {
    case ListenerOwner::Known:
        return QStringLiteral("owner %1").arg(uid);
    case ListenerOwner::None:
        return QStringLiteral("none");
    case ListenerOwner::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString ownerThroughDiag(const QString &address, quint16 port)
{
    uid_t uid = 0;
    const ListenerOwner owner = listenerOwner(endOf(address, port), uid);
    return said(owner, uid);
}

QString ownerThroughProc(const QString &address, quint16 port)
{
    uid_t uid = 0;
    const ListenerOwner owner = listenerOwnerFromProcTable(endOf(address, port), uid);
    return said(owner, uid);
}

const char tableHeads[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                          "retrnsmt   uid  timeout inode\n";
// root listening on 127.0.0.1:8080 (1F90).
const char rootListener[] = "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
                            "00000000     0        0 3097 1 0000000000000000 100 0 0 10 0\n";

} // namespace

class TestSocketTable : public QObject
{
    Q_OBJECT

private slots:
    void listenersAreNamedByTheAddressTheyServe();
    void tablesWithARowThatCannotBeReadSayNothing_data();
    void tablesWithARowThatCannotBeReadSayNothing();
};

// Listeners of two users on one port, at two addresses, and listeners on every address of one
// family or of both: each address is served by whom the kernel would hand its connection.
void TestSocketTable::listenersAreNamedByTheAddressTheyServe()
{
    QVERIFY2(canRunAsOtherUsers(), "a listener of nobody's needs root and setpriv");
    QTcpServer root;
    QVERIFY(root.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    const quint16 port = root.serverPort();
    UserServer nobody(QStringLiteral("nobody"), QStringLiteral("loginsnoop.py"),
        { QStringLiteral("127.0.0.2"), QString::number(port) });
    QString error;
    QVERIFY2(nobody.start(&error), qPrintable(error));
    for (const auto &read : { &ownerThroughDiag, &ownerThroughProc }) {
        QCOMPARE(read(QStringLiteral("127.0.0.1"), port), QStringLiteral("owner 0"));
        QCOMPARE(read(QStringLiteral("127.0.0.2"), port), QStringLiteral("owner 65534"));
        QCOMPARE(read(QStringLiteral("127.0.0.3"), port), QStringLiteral("none"));
        QCOMPARE(read(QStringLiteral("::1"), port), QStringLiteral("none"));
    }

    // Every address of both families (Qt's Any), and of IPv6 alone (AnyIPv6, IPv6-only).
    QTcpServer both;
    QVERIFY(both.listen(QHostAddress::Any));
    QTcpServer ipv6;
    QVERIFY(ipv6.listen(QHostAddress::AnyIPv6));
    for (const auto &read : { &ownerThroughDiag, &ownerThroughProc }) {
        QCOMPARE(read(QStringLiteral("127.0.0.5"), both.serverPort()), QStringLiteral("owner 0"));
        QCOMPARE(read(QStringLiteral("::1"), both.serverPort()), QStringLiteral("owner 0"));
        QCOMPARE(read(QStringLiteral("::1"), ipv6.serverPort()), QStringLiteral("owner 0"));
    }
    // Only sock_diag says that a socket is IPv6-only; the tables let it count for IPv4 too.
    QCOMPARE(
        ownerThroughDiag(QStringLiteral("127.0.0.1"), ipv6.serverPort()), QStringLiteral("none"));
    QCOMPARE(ownerThroughProc(QStringLiteral("127.0.0.1"), ipv6.serverPort()),
        QStringLiteral("owner 0"));
}

void TestSocketTable::tablesWithARowThatCannotBeReadSayNothing_data()
{
    QTest::addColumn<QByteArray>("tcp"); // "missing": no such file
    QTest::addColumn<QByteArray>("tcp6");
    QTest::addColumn<QString>("answer");
    const QByteArray good = QByteArray(tableHeads) + rootListener;
    QTest::newRow("a readable table") << good << QByteArray("missing") << "owner 0";
    QTest::newRow("no IPv4 table") << QByteArray("missing") << QByteArray("missing") << "unknown";
    QTest::newRow("a row cut short after the listener")
        << good + "   1: 0100007F:1F90 00000000:0000 0A\n"
        << QByteArray("missing") << "unknown";
    QTest::newRow("a row cut short before the listener")
        << QByteArray(tableHeads) + "   1: 0200007F:1F90\n" + rootListener << QByteArray("missing")
        << "unknown";
    QTest::newRow("an address that is no address") << good
            + "   1: 0100007G:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     "
              "0        0 3098 1 0000000000000000 100 0 0 10 0\n"
                                                   << QByteArray("missing") << "unknown";
    QTest::newRow("an IPv6 table with a row cut short")
        << good << QByteArray(tableHeads) + "   0: 00000000000000000000000000000000:1F90\n"
        << "unknown";
    QTest::newRow("two users on the same address") << good
            + "   1: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 "
              "65534        0 3099 1 0000000000000000 100 0 0 10 0\n"
                                                   << QByteArray("missing") << "unknown";
}

// A table that cannot be read in full says nothing about who listens: the row it could not
// read might be the one that answers.
void TestSocketTable::tablesWithARowThatCannotBeReadSayNothing()
{
    QFETCH(QByteArray, tcp);
    QFETCH(QByteArray, tcp6);
    QFETCH(QString, answer);
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(dir.filePath(name));
        return text == "missing"
            || (file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    };
    QVERIFY(write(QStringLiteral("tcp"), tcp));
    QVERIFY(write(QStringLiteral("tcp6"), tcp6));
    uid_t uid = 0;
    const ListenerOwner owner = listenerOwnerFromTables(endOf(QStringLiteral("127.0.0.1"), 8080),
        QFile::encodeName(dir.filePath(QStringLiteral("tcp"))).toStdString(),
        QFile::encodeName(dir.filePath(QStringLiteral("tcp6"))).toStdString(), uid);
    QCOMPARE(said(owner, uid), answer);
}

QTEST_GUILESS_MAIN(TestSocketTable)
#include "tst_sockettable.moc"
