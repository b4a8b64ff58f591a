// Who owns the listener that takes a connection to an address, and the peer's end of a
// connection, as the kernel's socket table says: real sockets of root and of nobody (through
// setpriv) read through sock_diag and through /proc/net/tcp and tcp6, which give the same rows;
// tables in that layout with rows that cannot be read; and the policy over rows as other
// kernels give them.

#include "loginserver.h"
#include "otheruser.h"
#include "sockettable.h"
#include "userserver.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// "owner <uid>", "none" (absent), "unknown" or "refused".
QString said(const Checked<uid_t> &owner)
{
    switch (owner.kind()) {
    case Status::Kind::Ok:
        return QStringLiteral("owner %1").arg(owner.value());
    case Status::Kind::Absent:
        return QStringLiteral("none");
    case Status::Kind::Unknown:
        return QStringLiteral("unknown");
    case Status::Kind::Refused:
        break;
    }
    return QStringLiteral("refused");
}

QString ownerThroughDiag(const QString &address, quint16 port)
{
    return said(listenerOwner(endOf(address, port)));
}

QString ownerThroughProc(const QString &address, quint16 port)
{
    return said(listenerOwnerFromProcTable(endOf(address, port)));
}

// A blocking connection to `to`, its own end in `local`; -1 on failure.
int connectedTo(const TcpEnd &to, TcpEnd &local)
{
    sockaddr_storage address {};
    socklen_t length = to.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (to.family == AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(to.port);
        std::memcpy(&in->sin_addr, to.address, 4);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(to.port);
        std::memcpy(&in6->sin6_addr, to.address, 16);
    }
    const int fd = ::socket(to.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0) {
        length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0
            && tcpEndOf(reinterpret_cast<sockaddr *>(&address), length, local))
            return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A row as a kernel would give it: "<local> <remote> <state> <uid> <inode> [v6only]", the
// ends as "127.0.0.1:5000" or "[::1]:5000" ("[::ffff:127.0.0.1]:5000": an IPv6 socket's IPv4
// end).
TcpRow rowOf(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    TcpRow row;
    const auto end = [&row](const QString &where, std::uint32_t *address, std::uint16_t &port) {
        const int colon = where.lastIndexOf(QLatin1Char(':'));
        QString host = where.left(colon);
        port = std::uint16_t(where.mid(colon + 1).toUInt());
        const bool ipv6 = host.startsWith(QLatin1Char('['));
        if (ipv6)
            host = host.mid(1, host.size() - 2);
        row.family = ipv6 ? AF_INET6 : AF_INET;
        ::inet_pton(row.family, host.toLatin1().constData(), address);
    };
    end(parts.at(0), row.local, row.localPort);
    end(parts.at(1), row.remote, row.remotePort);
    const QHash<QString, int> states { { QStringLiteral("LISTEN"), TCP_LISTEN },
        { QStringLiteral("ESTABLISHED"), TCP_ESTABLISHED },
        { QStringLiteral("FIN_WAIT1"), TCP_FIN_WAIT1 },
        { QStringLiteral("CLOSE_WAIT"), TCP_CLOSE_WAIT },
        { QStringLiteral("TIME_WAIT"), TCP_TIME_WAIT },
        { QStringLiteral("SYN_RECV"), TCP_SYN_RECV } };
    row.state = states.value(parts.at(2));
    row.uid = uid_t(parts.at(3).toUInt());
    row.inode = parts.at(4).toULongLong();
    if (parts.size() > 5)
        row.v6only = parts.at(5) == QLatin1String("v6only") ? 1 : 0;
    return row;
}

std::vector<TcpRow> rowsOf(const QStringList &texts)
{
    std::vector<TcpRow> rows;
    for (const QString &text : texts)
        rows.push_back(rowOf(text));
    return rows;
}

// A row as text, for comparing what two readers give (v6only left out: /proc never says it).
QString rowText(const TcpRow &row)
{
    const auto end = [&row](const std::uint32_t *address, std::uint16_t port) {
        TcpEnd of;
        of.family = row.family;
        std::memcpy(of.address, address, sizeof of.address);
        of.port = port;
        return QString::fromStdString(tcpEndText(of));
    };
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(end(row.local, row.localPort), end(row.remote, row.remotePort))
        .arg(row.state)
        .arg(row.uid)
        .arg(row.inode);
}

// The rows each reader gives for the connection from `local` to `remote` and for the
// listeners of both families on port, in a stable order.
QStringList rowsSeen(SocketRows &rows, const TcpEnd &local, const TcpEnd &remote, quint16 port)
{
    std::vector<TcpRow> found;
    QStringList seen;
    if (!rows.connection(local, remote, found) || !rows.listeners(AF_INET, found)
        || !rows.listeners(AF_INET6, found))
        return { QStringLiteral("unreadable") };
    for (const TcpRow &row : found) {
        if (row.localPort == port || row.remotePort == port)
            seen << rowText(row);
    }
    seen.sort();
    return seen;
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
    void bothReadersGiveTheSameRows();
    void peerOwnerOverRows_data();
    void peerOwnerOverRows();
    void listenerOwnerOverRows_data();
    void listenerOwnerOverRows();
    void loginCheckTellsRefusedFromUnknownFromAbsent();
    void aFailureHasNoValueToReadByMistake();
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

// sock_diag and the /proc tables give one set of rows: a connection of nobody's accepted by
// root, a connection still waiting in nobody's accept queue, and both listeners.
void TestSocketTable::bothReadersGiveTheSameRows()
{
    QVERIFY2(canRunAsOtherUsers(), "a listener of nobody's needs root and setpriv");
    QTcpServer root;
    QVERIFY(root.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    UserServer nobody(QStringLiteral("nobody"), QStringLiteral("neveraccepts.py"),
        { QStringLiteral("::1"), QString::number(root.serverPort()) });
    QString error;
    QVERIFY2(nobody.start(&error), qPrintable(error));
    const quint16 port = root.serverPort();
    for (const QString &to : { QStringLiteral("127.0.0.1"), QStringLiteral("::1") }) {
        const TcpEnd server = endOf(to, port);
        TcpEnd client;
        const int fd = connectedTo(server, client);
        QVERIFY(fd >= 0);
        std::unique_ptr<QTcpSocket> accepted;
        if (server.family == AF_INET) { // nobody's stays in its queue
            QVERIFY(root.waitForNewConnection(5000));
            accepted.reset(root.nextPendingConnection());
        }
        KernelRows kernel;
        ProcTableRows tables;
        const QStringList throughDiag = rowsSeen(kernel, server, client, port);
        QCOMPARE(rowsSeen(tables, server, client, port), throughDiag);
        // Both listeners and the server's end of the connection.
        QCOMPARE(throughDiag.size(), 3);
        ::close(fd);
    }
}

void TestSocketTable::peerOwnerOverRows_data()
{
    // The rows of the table; the connection's client end is 127.0.0.1:40000 or [::1]:40000, its
    // server end port 5000 of the same address.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("answer");
    const QString client = QStringLiteral("127.0.0.1:5000 127.0.0.1:40000 ");
    QTest::newRow("an end accepted by nobody")
        << QStringList { client + "ESTABLISHED 65534 7001" } << false << "owner 65534";
    QTest::newRow("an end accepted by root")
        << QStringList { client + "ESTABLISHED 0 7001" } << false << "owner 0";
    QTest::newRow("an IPv6 socket's end in mapped form")
        << QStringList { "[::ffff:127.0.0.1]:5000 [::ffff:127.0.0.1]:40000 ESTABLISHED 65534 7001" }
        << false << "owner 65534";
    QTest::newRow("an IPv6 connection")
        << QStringList { "[::1]:5000 [::1]:40000 ESTABLISHED 65534 7001" } << true << "owner 65534";
    QTest::newRow("an end closed by its program, still sending")
        << QStringList { client + "FIN_WAIT1 0 0" } << false << "unknown";
    QTest::newRow("an end in TIME_WAIT")
        << QStringList { client + "TIME_WAIT 0 0" } << false << "unknown";
    // An end that no program has accepted yet has no file. Kernels before 2025 (Debian 12's
    // 6.1) report it as root's, newer ones as the listener's; the listener names its owner.
    const QString queued = client + "ESTABLISHED 0 0";
    QTest::newRow("an end in nobody's accept queue, as 6.1 reports it") << QStringList { queued,
        "127.0.0.1:5000 0.0.0.0:0 LISTEN 65534 7000" } << false << "owner 65534";
    QTest::newRow("an end in nobody's accept queue, as 6.18 reports it") << QStringList {
        client + "ESTABLISHED 65534 0", "127.0.0.1:5000 0.0.0.0:0 LISTEN 65534 7000"
    } << false << "owner 65534";
    QTest::newRow("an end in the queue of nobody's listener on every address, as 6.1 reports it")
        << QStringList { "[::ffff:127.0.0.1]:5000 [::ffff:127.0.0.1]:40000 ESTABLISHED 0 0",
               "[::]:5000 [::]:0 LISTEN 65534 7000 dual" }
        << false << "owner 65534";
    QTest::newRow("an IPv6 end in nobody's accept queue, as 6.1 reports it") << QStringList {
        "[::1]:5000 [::1]:40000 ESTABLISHED 0 0", "[::1]:5000 [::]:0 LISTEN 65534 7000 v6only"
    } << true << "owner 65534";
    QTest::newRow("an end in root's accept queue")
        << QStringList { queued, "0.0.0.0:5000 0.0.0.0:0 LISTEN 0 7000" } << false << "owner 0";
    QTest::newRow("an end in an accept queue whose listener is gone")
        << QStringList { queued } << false << "unknown";
    QTest::newRow("an end in an accept queue that root's or nobody's listener may hold")
        << QStringList { queued, "127.0.0.1:5000 0.0.0.0:0 LISTEN 0 7000",
               "0.0.0.0:5000 0.0.0.0:0 LISTEN 65534 7001" }
        << false << "unknown";
    QTest::newRow("an end in an accept queue of another address's listener")
        << QStringList { queued, "127.0.0.2:5000 0.0.0.0:0 LISTEN 0 7000" } << false << "unknown";
    QTest::newRow("no such socket") << QStringList { "127.0.0.1:5000 127.0.0.1:40001 "
                                                     "ESTABLISHED 0 7001" }
                                    << false << "none";
}

// The policy over the server end's row, as any kernel reports it.
void TestSocketTable::peerOwnerOverRows()
{
    QFETCH(QStringList, rows);
    QFETCH(bool, ipv6);
    QFETCH(QString, answer);
    GivenRows given(rowsOf(rows));
    const QString host = ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    const Checked<uid_t> owner
        = loopbackPeerUidInRows(given, endOf(host, 40000), endOf(host, 5000));
    QVERIFY2(owner.ok() || !owner.reason().empty(), "a failure says why");
    QCOMPARE(said(owner), answer);
    GivenRows unreadable(rowsOf(rows), false);
    QCOMPARE(said(loopbackPeerUidInRows(unreadable, endOf(host, 40000), endOf(host, 5000))),
        QStringLiteral("unknown"));
}

void TestSocketTable::listenerOwnerOverRows_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("answer");
    QTest::newRow("nobody on the very address")
        << QStringList { "127.0.0.1:5000 0.0.0.0:0 LISTEN 65534 7001" } << "127.0.0.1"
        << "owner 65534";
    QTest::newRow("nobody on every IPv6 address, dual-stack")
        << QStringList { "[::]:5000 [::]:0 LISTEN 65534 7001 dual" } << "127.0.0.1"
        << "owner 65534";
    QTest::newRow("nobody on every IPv6 address, IPv6 only")
        << QStringList { "[::]:5000 [::]:0 LISTEN 65534 7001 v6only" } << "127.0.0.1"
        << "none";
    QTest::newRow("an IPv4 listener never serves IPv6")
        << QStringList { "0.0.0.0:5000 0.0.0.0:0 LISTEN 65534 7001" } << "::1"
        << "none";
    QTest::newRow("root and nobody may both answer")
        << QStringList { "127.0.0.1:5000 0.0.0.0:0 LISTEN 0 7001",
               "0.0.0.0:5000 0.0.0.0:0 LISTEN 65534 7002" }
        << "127.0.0.1"
        << "unknown";
    QTest::newRow("a listener without a file")
        << QStringList { "127.0.0.1:5000 0.0.0.0:0 LISTEN 0 0" } << "127.0.0.1"
        << "unknown";
    QTest::newRow("another port") << QStringList { "127.0.0.1:5001 0.0.0.0:0 LISTEN 0 7001" }
                                  << "127.0.0.1"
                                  << "none";
}

void TestSocketTable::listenerOwnerOverRows()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, to);
    QFETCH(QString, answer);
    GivenRows given(rowsOf(rows));
    QCOMPARE(said(listenerOwnerInRows(given, endOf(to, 5000))), answer);
    GivenRows unreadable(rowsOf(rows), false);
    QCOMPARE(said(listenerOwnerInRows(unreadable, endOf(to, 5000))), QStringLiteral("unknown"));
}

// A server of root's is admitted with its owner; one of nobody's is refused, by name; a socket
// that reaches nothing is absent: three answers, none of them read as another.
void TestSocketTable::loginCheckTellsRefusedFromUnknownFromAbsent()
{
    QVERIFY2(canRunAsOtherUsers(), "a listener of nobody's needs root and setpriv");
    QTcpServer root;
    QVERIFY(root.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    UserServer nobody(QStringLiteral("nobody"), QStringLiteral("neveraccepts.py"),
        { QStringLiteral("127.0.0.2"), QString::number(root.serverPort()) });
    QString error;
    QVERIFY2(nobody.start(&error), qPrintable(error));
    const auto check = [&](const char *address) {
        TcpEnd client;
        const int fd = connectedTo(endOf(QLatin1String(address), root.serverPort()), client);
        const Checked<uid_t> owner = fd >= 0 ? mayCarryLogin(fd, "SQL Server")
                                             : Checked<uid_t>(Status::unknown("no connection"));
        ::close(fd);
        return owner;
    };
    const Checked<uid_t> ofRoot = check("127.0.0.1");
    QVERIFY2(ofRoot.ok(), ofRoot.reason().c_str());
    QCOMPARE(ofRoot.value(), uid_t(0));
    // nobody's end waits in its queue without a file, also where the kernel says root's.
    for (const bool filelessAsRoot : { false, true }) {
        if (filelessAsRoot)
            qputenv("CORVANE_TEST_FILELESS_SOCKETS_AS_ROOT", "1");
        const Checked<uid_t> ofNobody = check("127.0.0.2");
        qunsetenv("CORVANE_TEST_FILELESS_SOCKETS_AS_ROOT");
        QVERIFY(ofNobody.isRefused());
        QCOMPARE(QString::fromStdString(ofNobody.reason()),
            QStringLiteral(
                "SQL Server 127.0.0.2:%1 is served by uid 65534 (nobody), not by root or "
                "a system account: the login was not sent")
                .arg(root.serverPort()));
    }
    const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const Checked<uid_t> ofNone = mayCarryLogin(unconnected, "SQL Server");
    ::close(unconnected);
    QVERIFY(ofNone.isAbsent());
    QCOMPARE(QString::fromStdString(ofNone.reason()),
        QStringLiteral("who serves SQL Server (not connected) is not known to this machine's "
                       "kernel: the login was not sent"));
}

// Reading the owner of an answer that has none ends the program instead of handing out a
// default (root's uid 0).
void TestSocketTable::aFailureHasNoValueToReadByMistake()
{
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const Checked<uid_t> unknown(Status::unknown("the socket table could not be read"));
        std::_Exit(unknown.value() == 0 ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGABRT);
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
    ProcTableRows tables(QFile::encodeName(dir.filePath(QStringLiteral("tcp"))).toStdString(),
        QFile::encodeName(dir.filePath(QStringLiteral("tcp6"))).toStdString());
    QCOMPARE(said(listenerOwnerInRows(tables, endOf(QStringLiteral("127.0.0.1"), 8080))), answer);
}

QTEST_GUILESS_MAIN(TestSocketTable)
#include "tst_sockettable.moc"
