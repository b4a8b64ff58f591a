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

    // How pkexec ended: the exit code of the tool it ran, or its own (126: the user dismissed
    // its dialog, 127: not authorised or it failed); ran is false when it did not run or
    // crashed; errors is what it wrote to its standard error.
    struct PkexecAnswer
    {
        bool ran = false;
        int exitCode = 0;
        QString errors;
    };
    // Runs pkexec (the program passes pkexecPath()) with the arguments and waits for it; its
    // input and output are the tool's, its errors are passed on to the tool's as they come
    // and kept.
    static PkexecAnswer runPkexec(const QString &pkexec, const QStringList &arguments);

    // Why the user did not get the rights, for the box that says so.
    enum class Refusal
    {
        None, // the tool ran elevated, or the user dismissed pkexec's dialog
        PkexecMissing,
        NotAuthorized,
        NoAuthenticationAgent,
        PkexecFailed
    };
    static Refusal refusalOf(const PkexecAnswer &answer);
    // What pkexec said about its failure: its first line of errors.
    static QString pkexecReason(const PkexecAnswer &answer);
};

// <system root>/var/lib/corvane/scm, where the service manager records installed services.
QString serviceManagerFolder();
