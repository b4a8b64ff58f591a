/*
 * Prepares Qt and corvane-desk for a bench run. startBeforeApplication must come before the
 * QApplication is built, and keepOnlyWarnings after it.
 */
#include "benchdesk.h"

#include "deskstart.h"
#include "viewfactory.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace BenchDesk {

void startBeforeApplication(const QTemporaryDir &home)
{
    // A platform the caller already chose is kept; offscreen applies only when none is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    // Static, so the factory handed to startDesk lives until the program exits rather than ending
    // with this call.
    static ViewFactory views;
    startDesk(views);
}

void keepOnlyWarnings()
{
    qSetMessagePattern(QString());
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type >= QtWarningMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
}

} // namespace BenchDesk
