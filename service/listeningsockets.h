#pragma once

#include "verdict.h"

#include <QObject>

#include <functional>
#include <vector>

class QHostAddress;
class QSocketNotifier;
class QTimer;

// The listening sockets of one address and port, several sharing it (SO_REUSEPORT) so that
// each has a queue of its own, and no other socket among them. They accept themselves, a
// batch at a time: the kernel caps one queue at net.core.somaxconn (4096 on Debian 12), which
// refused users reconnecting at once can keep full, and it then drops an administrator's
// attempts too, who waits one, three or seven seconds for the retries; it spreads new
// connections over the queues. Each connection is handed over as it is accepted, before the
// next one is taken, so that what the handler counts (descriptors free) is what it sees. An
// accept that fails for want of resources (no descriptor
// left, no buffer memory) is said once and tried again after a pause, for such a shortage
// usually ends. Owned by its creator; main thread only.
class ListeningSockets : public QObject
{
public:
    // Takes an accepted descriptor and owns it from then on.
    using Handler = std::function<void(int accepted)>;

    // Connections the kernel queues at each socket meanwhile; a small queue drops an
    // administrator's connection attempt under a flood, and the client retries only a second
    // later.
    static constexpr int listenBacklog = 4096;
    // Connections accepted at one socket in one pass of the event loop before the others, and
    // the rest of the loop, get their turn.
    static constexpr int acceptsPerPass = 32;
    // How long a socket rests after a failed accept: a connection waiting in its queue would
    // fail again at once, over and over.
    static constexpr int acceptRetryMs = 100;

    ListeningSockets(Handler handler, QObject *parent);
    ~ListeningSockets() override;

    // Listens on address:port with `count` sockets (one where the port cannot be shared, or
    // who listens there cannot be told) and returns the port, the one the kernel chose for 0.
    // Refused with the kernel's reason, in Qt's words where Qt has them, also when another
    // socket than ours would take connections there (even one of root's that shares the
    // port): nothing listens then.
    Verdict<quint16> listen(const QHostAddress &address, quint16 port, int count);
    // Closes every socket; connections already accepted stay.
    void close();

    bool isListening() const { return !listeners.empty(); }
    quint16 port() const { return boundPort; }
    int socketCount() const { return int(listeners.size()); }
    // A descriptor that stays open while listening; -1 otherwise.
    int descriptor() const;

private:
    struct Listener
    {
        int descriptor = -1;
        QSocketNotifier *notifier = nullptr;
        QTimer *retry = nullptr;
        bool failing = false;
    };

    void acceptFrom(Listener &listener);
    void acceptFailed(Listener &listener, int error);

    Handler handler;
    std::vector<Listener> listeners;
    quint16 boundPort = 0;
};
