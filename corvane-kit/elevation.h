#pragma once

#include <QString>
#include <QStringList>

// Whether the tool must ask for administrator rights before it opens its dialog: the
// programs it starts change the service manager's records, which only a user who may write
// the manager's folder can do. Root and a test root need nothing. Used once, at start.
class Elevation
{
public:
    enum class Need
    {
        None,
        Pkexec,
        Refuse
    };

    static Need decide(bool isRoot, bool realSystemRoot, bool managerWritable, bool havePkexec);

    // Whether the current user may create or change files in folder, or, while it does not
    // exist yet, in its nearest existing parent.
    static bool mayWrite(const QString &folder);

    // The pkexec arguments that start the tool again with the same arguments. The tool comes
    // first, so that pkexec finds its polkit action (org.corvane.kit, which keeps the display)
    // and the password prompt names the tool.
    static QStringList pkexecArguments(const QString &toolPath, const QStringList &arguments);

    static Need forThisProcess();
    // /usr/bin/pkexec, never one found through PATH; empty when it is not installed.
    static QString pkexecPath();
};

// <system root>/var/lib/corvane/scm, where the service manager records installed services.
QString serviceManagerFolder();
