// Naming the socket of a connection the ODBC driver opens, and the stall watchdog that ends it:
// real TCP connections on loopback, made with the same connect() the driver calls.

#include "connectionsocket.h"
#include "stallwatchdog.h"

#include <QTcpServer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A blocking TCP connection to 127.0.0.1:port through the process's connect(); -1 on failure.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

class TestConnectionSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void watchNamesTheOneConnectionToThePort_data();
    void watchNamesTheOneConnectionToThePort();
    void connectionsOfOtherThreadsAreNotSeen();

    void watchdogEndsItsOwnConnectionNotTheOneAtItsReusedNumber();
    void watchdogOfASocketThatIsGoneWatchesNothing();

private:
    QTcpServer server;
    QTcpServer otherServer;
    QList<int> opened;
};

void TestConnectionSocket::initTestCase()
{
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QVERIFY(otherServer.listen(QHostAddress::LocalHost));
}

void TestConnectionSocket::cleanup()
{
    for (const int fd : qAsConst(opened))
        ::close(fd);
    opened.clear();
    // Later cases take the next pending connection as the one they made.
    QTest::qWait(50);
    for (QTcpServer *listening : { &server, &otherServer }) {
        while (QTcpSocket *socket = listening->nextPendingConnection())
            delete socket;
    }
}

void TestConnectionSocket::watchNamesTheOneConnectionToThePort_data()
{
    // What the thread does while it watches: "port" connects to the watched port, "other" to
    // another one, "close" closes the connection made last.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("named"); // index among the connections to the port; -1: none
    QTest::newRow("one connection") << QStringList { "port" } << 0;
    QTest::newRow("one connection beside one to another port") << QStringList { "other", "port" }
                                                               << 0;
    QTest::newRow("only a connection to another port") << QStringList { "other" } << -1;
    QTest::newRow("two connections still open") << QStringList { "port", "port" } << -1;
    // A driver that tried one address and then another keeps only the one that answered.
    QTest::newRow("the first closed, the second kept") << QStringList { "port", "close", "port" }
                                                       << 1;
    QTest::newRow("the only one closed again") << QStringList { "port", "close" } << -1;
}

void TestConnectionSocket::watchNamesTheOneConnectionToThePort()
{
    QFETCH(QStringList, steps);
    QFETCH(int, named);
    QList<int> toPort;
    connectionSocket::Socket socket;
    {
        const connectionSocket::OpenWatch watch(server.serverPort());
        for (const QString &step : steps) {
            if (step == QLatin1String("close")) {
                ::close(opened.takeLast());
                continue;
            }
            const int fd = connectTo(step == QLatin1String("port") ? server.serverPort()
                                                                   : otherServer.serverPort());
            QVERIFY(fd >= 0);
            opened.append(fd);
            if (step == QLatin1String("port"))
                toPort.append(fd);
        }
        socket = watch.socket();
    }
    if (named < 0) {
        QVERIFY(!socket.isKnown());
        return;
    }
    QCOMPARE(socket.fd, toPort.at(named));
    QCOMPARE(socket.inode, connectionSocket::socketInode(toPort.at(named)));
}

// Two opens at the same moment on two threads: each names its own.
void TestConnectionSocket::connectionsOfOtherThreadsAreNotSeen()
{
    const connectionSocket::OpenWatch watch(server.serverPort());
    int other = -1;
    std::thread elsewhere([&] {
        const connectionSocket::OpenWatch itsWatch(server.serverPort());
        other = connectTo(server.serverPort());
    });
    const int own = connectTo(server.serverPort());
    elsewhere.join();
    QVERIFY(own >= 0 && other >= 0);
    opened << own << other;
    QCOMPARE(watch.socket().fd, own);
}

// The driver may close its descriptor while the watchdog watches, and the number may then be
// given to another connection: the watchdog must end its own, never the stranger.
void TestConnectionSocket::watchdogEndsItsOwnConnectionNotTheOneAtItsReusedNumber()
{
    const int driver = connectTo(server.serverPort());
    QVERIFY(driver >= 0);
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *serverSide = server.nextPendingConnection();
    const connectionSocket::Socket watched { driver, connectionSocket::socketInode(driver) };
    StallWatchdog watchdog(watched, 1);
    QVERIFY(watchdog.isWatching());

    ::close(driver);
    const int stranger = connectTo(otherServer.serverPort());
    QCOMPARE(stranger, driver); // the lowest free number
    opened.append(stranger);
    QVERIFY(otherServer.waitForNewConnection(5000));
    QTcpSocket *strangerPeer = otherServer.nextPendingConnection();

    QTRY_VERIFY_WITH_TIMEOUT(watchdog.fired(), 10000);
    // The watched connection was ended: its server side reads the end of the stream.
    QTRY_COMPARE_WITH_TIMEOUT(serverSide->state(), QAbstractSocket::UnconnectedState, 5000);
    // The stranger still talks both ways.
    QCOMPARE(::send(stranger, "ping", 4, MSG_NOSIGNAL), ssize_t(4));
    QVERIFY(strangerPeer->waitForReadyRead(5000));
    QCOMPARE(strangerPeer->readAll(), QByteArray("ping"));
    strangerPeer->write("pong");
    QVERIFY(strangerPeer->waitForBytesWritten(5000));
    char answer[4] = {};
    QCOMPARE(::recv(stranger, answer, sizeof answer, 0), ssize_t(4));
    QCOMPARE(QByteArray(answer, 4), QByteArray("pong"));
    delete serverSide;
    delete strangerPeer;
}

void TestConnectionSocket::watchdogOfASocketThatIsGoneWatchesNothing()
{
    const int first = connectTo(server.serverPort());
    QVERIFY(first >= 0);
    const connectionSocket::Socket watched { first, connectionSocket::socketInode(first) };
    ::close(first);
    const int reused = connectTo(otherServer.serverPort());
    QCOMPARE(reused, first);
    opened.append(reused);
    const StallWatchdog watchdog(watched, 1);
    QVERIFY(!watchdog.isWatching());
    QVERIFY(!StallWatchdog(connectionSocket::Socket(), 1).isWatching());
}

QTEST_GUILESS_MAIN(TestConnectionSocket)
#include "tst_connectionsocket.moc"
