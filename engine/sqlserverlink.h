#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <atomic>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>

// The one TCP connection to the local SQL Server that carries a login. The ODBC driver connects
// to whatever address it is given and sends the login at once, with no say for us on who gets
// it; and any local user may listen on a free port, beside the real server (localhost names
// ::1 too, and the driver tries it first) or in its place while it is down. So the link makes
// the connection itself, to each address localhost names in turn, and keeps the first whose
// server end the kernel says belongs to root or to a system account; then it hands the driver
// an address of its own on 127.0.0.1 and relays what the driver sends over that very
// connection. The login thus reaches only a server checked before a byte of it was sent, and
// the link knows the connection's socket, which the stall watchdog watches.
// Owned by one opening of a connection, on one thread; its relay runs on a thread of its own.
class SqlServerLink
{
public:
    SqlServerLink() = default;
    ~SqlServerLink();
    SqlServerLink(const SqlServerLink &) = delete;
    SqlServerLink &operator=(const SqlServerLink &) = delete;

    // Connects to localhost:port, each address within timeoutSeconds of its own, and starts to
    // wait for the driver; an address whose listener the socket table names as another user's
    // is passed by unconnected. False with the reason in `why` when no address of localhost
    // leads to a server of root or of a system account (a listener of another user is named in
    // it, with its user) or the port is not one.
    bool open(int port, int timeoutSeconds, QString &why);
    // Where the driver is to connect (127.0.0.1); 0 before a successful open.
    quint16 driverPort() const { return listeningPort; }
    // Called once the driver's open has returned: from now on nobody else is taken in its
    // place. True when the driver's connection is the one being relayed.
    bool driverOpened();

    // The connection to the server, for a stall watchdog; -1 before a successful open. Stays
    // this socket for the life of the link.
    int serverSocket() const { return server; }
    // The owner of the server's end.
    uid_t serverUid() const { return serverOwner; }

    // The addresses localhost names for port, in the resolver's order; the agent's connections
    // to SQL Server go to the first of them that is served by root or a system account.
    static QVector<sockaddr_storage> serverAddresses(int port);

private:
    void relay();
    // Takes the next waiting connection: the driver's when it comes from this process's user
    // and none was taken yet; any other is closed at once.
    void accept();

    int server = -1;
    int listener = -1;
    int driver = -1;
    // Written by the link's owner to end the relay.
    int wakeRead = -1;
    int wakeWrite = -1;
    quint16 listeningPort = 0;
    uid_t serverOwner = 0;
    std::thread relaying;
    std::atomic<bool> driverTaken { false };
};
