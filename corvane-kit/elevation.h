#pragma once

#include <QProcessEnvironment>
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

    // The pkexec command line that starts the tool again with the same arguments, keeping
    // the display variables pkexec would otherwise drop.
    static QStringList pkexecArguments(const QString &toolPath, const QStringList &arguments,
        const QProcessEnvironment &environment);

    static Need forThisProcess();
    static QString pkexecPath();
};

// <system root>/var/lib/corvane/scm, where the service manager records installed services.
QString serviceManagerFolder();
