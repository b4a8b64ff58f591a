#include "serviceport.h"

#include "registry.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QVariant>

namespace {

const QString serviceKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\corvane-agent");
const QString servicePortValue = QStringLiteral("SERVICE_PORT");

} // namespace

bool isValidServicePort(quint32 port)
{
    return port >= 3000 && port <= 50000;
}

qint32 readServicePort()
{
    const auto key = openRegistryKey(serviceKey);
    bool ok = false;
    // A missing value or text gives ok false; a negative number becomes a huge quint32 and fails
    // the range test.
    const qint32 port = key->value(servicePortValue).toInt(&ok);
    return ok && isValidServicePort(static_cast<quint32>(port)) ? port : 0;
}

void writeServicePort(qint32 port)
{
    publishRegistryValue(serviceKey, servicePortValue, port);
}

qint32 randomServicePort()
{
    const quint64 r = QRandomGenerator::system()->generate();
    // generate() yields 32 bits, so (r * 29768) >> 32 lies in 0..29767; r = 2^31 gives 14884 and
    // port 17884.
    return 3000 + static_cast<qint32>((r * 29768) >> 32);
}

qint32 freeServicePort()
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const qint32 port = randomServicePort();
        if (isServicePortFree(port))
            return port;
    }
    return 0;
}

bool isServicePortFree(qint32 port)
{
    QTcpServer probe;
    return port > 0 && port <= 65535 && probe.listen(QHostAddress::LocalHost, quint16(port));
}

qint32 kernelChosenServicePort()
{
    // The kernel starts its search at a random place in its range (32768 to 60999 unless set
    // otherwise), so each try may land elsewhere.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const qint32 port = probe.serverPort();
        if (isValidServicePort(quint32(port)))
            return port;
    }
    return 0;
}
