// A small service for the framework's tests. It appends what it receives (start with its
// arguments, stop, pause, resume, command codes, firewall) to events.log beside the
// program. A file "flags" beside the program overrides the service flags. Command 7 ends
// the event loop with exit code 7.
#include "qtservice.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

namespace {

QString programDir()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

void record(const QString &line)
{
    QFile file(programDir() + QStringLiteral("/events.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        file.write(line.toUtf8() + '\n');
}

bool recordFirewall()
{
    record(QStringLiteral("firewall"));
    return true;
}

class TestService : public QtService<QCoreApplication>
{
public:
    TestService(int argc, char **argv)
        : QtService<QCoreApplication>(argc, argv, QStringLiteral("corvane-testsvc"))
    {
        setServiceDescription(QStringLiteral("Test service of the service framework"));
        int flags = CanBeSuspended;
        QFile file(programDir() + QStringLiteral("/flags"));
        if (file.open(QIODevice::ReadOnly))
            flags = file.readAll().trimmed().toInt();
        setServiceFlags(flags);
    }

protected:
    void start() override
    {
        record(QStringLiteral("start ") + QCoreApplication::arguments().join(QLatin1Char(' ')));
        std::printf("test service started\n");
        std::fflush(stdout);
    }
    void stop() override { record(QStringLiteral("stop")); }
    void pause() override { record(QStringLiteral("pause")); }
    void resume() override { record(QStringLiteral("resume")); }
    void processCommand(int code) override
    {
        record(QStringLiteral("command %1").arg(code));
        if (code == 7)
            QCoreApplication::exit(7);
    }
};

} // namespace

int main(int argc, char **argv)
{
    TestService service(argc, argv);
    QtServiceBase::setFirewallHandler(&recordFirewall);
    return service.exec();
}
