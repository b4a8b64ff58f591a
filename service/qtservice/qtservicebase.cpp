/*
 * Reads the process's command line and either runs one control switch against the service manager
 * (install, uninstall, stop, pause, resume, command, version, firewall, help) or runs the process
 * as the service. The constructor records the single instance, cleans the name and stores the
 * arguments in the private part, and exec() works from them. After a switch, exec() prints its
 * result and any manager-library load failure, flushes both streams and, with "-show", waits for
 * Enter. No argument, or an unknown one, falls through to starting the service.
 */
#include "qtservicebase.h"

#include "qtservicebase_p.h"
#include "qtservicesys_p.h"
#include "scmapi.h"
#include "servicelog.h"
#include "servicephrases.h"

#include <QDebug>
#include <QFile>
#include <cstdio>

namespace {

// Backs instance(). The constructor sets it and the destructor clears it, so destroying any
// instance leaves it null.
QtServiceBase *serviceInstance = nullptr;

// The name is cut before backslashes are removed. A 300-character name becomes 255 characters, and
// "a\\b" becomes "ab". A long name with backslashes therefore ends up shorter than 255.
QString checkedName(QString name)
{
    if (name.length() > 255) {
        qWarning("QtService: 'name' is longer than 255 characters.");
        name.truncate(255);
    }
    if (name.contains(QLatin1Char('\\'))) {
        qWarning("QtService: 'name' contains backslashes '\\'.");
        name.remove(QLatin1Char('\\'));
    }
    return name;
}

QStringList argumentsOf(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

// "-show": wait for Enter; the end of input counts as Enter.
void waitForEnter()
{
    std::getchar();
}

// A printf format whose %s takes args[0], the program as it was invoked.
const char *const helpText = "\n"
                             "%s -[i|u|t|p|r|c|v|f|h]\n"
                             "\t-i(nstall) [account] [password]\t: Install the service, "
                             "optionally using given account and password\n"
                             "\t-u(ninstall)\t: Uninstall the service.\n"
                             "\t-t(erminate)\t: Stop the service.\n"
                             "\t-p(ause)\t: Pause the service.\n"
                             "\t-r(esume)\t: Resume a paused service.\n"
                             "\t-c(ommand) num\t: Send command code num to the service.\n"
                             "\t-v(ersion)\t: Print version and status information.\n"
                             "\t-f(irewall)\t: Add rules to firewall.\n"
                             "\t-h(elp)   \t: Show this help\n"
                             "\tNo arguments\t: Start the service.\n";

// A line of the switch's own, one write: a phrase's format with its arguments.
template<class... Args> void printPhrase(FILE *stream, const char *format, Args... args)
{
    std::fprintf(stream, "%s\n", QString::asprintf(format, args...).toLocal8Bit().constData());
}

// After a switch's own failure line: why the manager refused it.
void printManagerError()
{
    // Runs only when the library loaded and the manager recorded a nonzero error. When loading
    // failed, printLoadFailure reports that instead.
    if (scmLoadFailure().isEmpty() && scmLastError() != 0)
        printPhrase(
            stderr, ServicePhrases::kManagerError, scmErrorWithMeaning(scmLastError()).constData());
}

// A control switch that failed: its line, then the manager's reason when there is one. The
// exit code stays 0, as for every control switch.
void warnFailure(const char *line)
{
    // With no reason text, the line is logged alone.
    const QString reason = scmLastErrorText();
    if (reason.isEmpty())
        qWarning("%s", line);
    else
        qWarning(ServicePhrases::kFailureWithReason, line, qPrintable(reason));
}

// A program whose manager library is missing says where it looked, whatever the switch.
void printLoadFailure()
{
    const QString failure = scmLoadFailure();
    if (!failure.isEmpty())
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
}

} // namespace

// Null until setFirewallHandler is called. "-f" then logs kNoFirewallRules and does nothing else.
QtServiceBase::FirewallHandler QtServiceBasePrivate::firewallHandler = nullptr;

QtServiceBasePrivate::QtServiceBasePrivate(QtServiceBase *q, const QString &name)
    : q_ptr(q)
    , startupType(SERVICE_DEMAND_START)
    , controller(name)
{ }

QString QtServiceBasePrivate::filePath()
{
    // The running executable's path read from the /proc link, cut to 520 characters. It is empty
    // when the link cannot be read.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).left(520);
}

QtServiceBase::QtServiceBase(int argc, char **argv, const QString &name)
{
    // Standard error is unbuffered; standard output is made line-buffered before anything is
    // written to it, so a pipe that carries both (corvane-kit's output box) reads the lines in
    // the order they were written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    installServiceLog();
    // Set before the private part is built, so instance() already answers during that
    // construction.
    serviceInstance = this;
    d_ptr = new QtServiceBasePrivate(this, checkedName(name));
    d_ptr->args = argumentsOf(argc, argv);
}

QtServiceBase::~QtServiceBase()
{
    delete d_ptr;
    serviceInstance = nullptr;
}

QString QtServiceBase::serviceName() const
{
    return d_ptr->controller.serviceName();
}

QString QtServiceBase::serviceDescription() const
{
    return d_ptr->serviceDescription;
}

void QtServiceBase::setServiceDescription(const QString &description)
{
    d_ptr->serviceDescription = description;
}

int QtServiceBase::serviceFlags() const
{
    return d_ptr->serviceFlags;
}

void QtServiceBase::setServiceFlags(int flags)
{
    // Unchanged flags report nothing.
    if (d_ptr->serviceFlags == flags)
        return;
    d_ptr->serviceFlags = flags;
    // The flags are always stored, but passed on only while sysd is set.
    if (d_ptr->sysd)
        d_ptr->sysd->setServiceFlags(flags);
}

void QtServiceBase::setFirewallHandler(FirewallHandler handler)
{
    QtServiceBasePrivate::firewallHandler = handler;
}

QtServiceBase *QtServiceBase::instance()
{
    return serviceInstance;
}

int QtServiceBase::exec()
{
    QStringList &args = d_ptr->args;
    QtServiceController &controller = d_ptr->controller;
    const QByteArray name = serviceName().toLatin1();
    bool wait = false;
    // "-show" is taken out only when there are at least two arguments. "prog -show -v" runs -v and
    // then waits. "prog -show" alone keeps it as the switch, which is unknown, so the service
    // starts.
    if (args.size() > 2) {
        int show = args.indexOf(QStringLiteral("-show"));
        if (show >= 0) {
            args.removeAt(show);
            wait = true;
        }
    }
    // Empty when there is no argument.
    const QString a = args.value(1);
    int code = 0;
    // Stays true only for a recognised switch. It turns false for no argument or an unknown one,
    // and then start() runs.
    bool command = true;
    if (args.size() < 2) {
        command = false;
    } else if (a == QLatin1String("-i") || a == QLatin1String("-install")) {
        if (controller.isInstalled()) {
            // Already installed is reported on standard error, but the exit code stays 0.
            std::fprintf(stderr, "The service %s is already installed\n", name.constData());
        } else if (d_ptr->install(args.value(2), args.value(3))) {
            std::printf("The service %s has been installed under: %s\n", name.constData(),
                QtServiceBasePrivate::filePath().toLocal8Bit().constData());
        } else {
            printPhrase(stderr, ServicePhrases::kInstallFailed, name.constData());
            printManagerError();
            // Only failed install or uninstall calls return -1.
            code = -1;
        }
    } else if (a == QLatin1String("-u") || a == QLatin1String("-uninstall")) {
        if (!controller.isInstalled()) {
            std::fprintf(stderr, "The service %s is not installed\n", name.constData());
        } else if (controller.uninstall()) {
            std::printf("The service %s has been uninstalled.\n", name.constData());
        } else {
            printPhrase(stderr, ServicePhrases::kUninstallFailed, name.constData());
            printManagerError();
            code = -1;
        }
    } else if (a == QLatin1String("-v") || a == QLatin1String("-version")) {
        std::printf(
            "The service\n\t%s\n\t%s\n\n", name.constData(), args.at(0).toLocal8Bit().constData());
        std::printf("is %s", controller.isInstalled() ? "installed" : "not installed");
        std::printf(" and %s\n\n", controller.isRunning() ? "running" : "not running");
    } else if (a == QLatin1String("-t") || a == QLatin1String("-terminate")) {
        if (!controller.stop())
            warnFailure(ServicePhrases::kStopFailed);
    } else if (a == QLatin1String("-p") || a == QLatin1String("-pause")) {
        if (!controller.pause())
            warnFailure(ServicePhrases::kPauseFailed);
    } else if (a == QLatin1String("-r") || a == QLatin1String("-resume")) {
        if (!controller.resume())
            warnFailure(ServicePhrases::kResumeFailed);
    } else if (a == QLatin1String("-f") || a == QLatin1String("-firewall")) {
        if (QtServiceBasePrivate::firewallHandler)
            QtServiceBasePrivate::firewallHandler();
        else
            qWarning("%s", ServicePhrases::kNoFirewallRules);
    } else if (a == QLatin1String("-c") || a == QLatin1String("-command")) {
        // A missing or non-numeric code reads as 0, so a bare "-c" sends command 0.
        const int userCode = args.value(2).toInt(nullptr, 10);
        if (!controller.sendCommand(userCode))
            warnFailure(qPrintable(QString::asprintf(ServicePhrases::kCommandFailed, userCode)));
    } else if (a == QLatin1String("-h") || a == QLatin1String("-help")) {
        std::printf(helpText, args.at(0).toLocal8Bit().constData());
    } else {
        command = false;
    }
    if (command) {
        // Standard output is flushed before the load failure goes to standard error, so a pipe
        // that carries both keeps them in order.
        std::fflush(stdout);
        printLoadFailure();
        std::fflush(stderr);
        // The wait comes after every line is out, so the reader sees the full result before
        // pressing Enter.
        if (wait)
            waitForEnter();
        return code;
    }
    // Starting here differs from the pure virtual start(): this is the private part's call to the
    // manager, and its failure ends with -4.
    if (!d_ptr->start()) {
        printPhrase(stderr, ServicePhrases::kStartFailed, name.constData());
        printManagerError();
        printLoadFailure();
        return -4;
    }
    return 0;
}
