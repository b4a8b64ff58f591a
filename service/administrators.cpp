/*
 * Decides whether a uid may use the local API and makes sure the group that grants it exists.
 * isAdministrator resolves the group's id and the user's account, then checks the primary group
 * before the supplementary list. ensureAdministratorsGroup creates the group with groupadd only on
 * the real system root, and both functions take the group name from administratorsGroup.
 */
#include "administrators.h"

#include "accounts.h"
#include "systemroot.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>
#include <vector>

QString administratorsGroup()
{
    const QString named = qEnvironmentVariable("CORVANE_ADMIN_GROUP");
    return named.isEmpty() ? QString::fromLatin1(administratorsGroupName) : named;
}

bool isAdministrator(uid_t uid)
{
    // The service's own user can reach everything the service holds anyway.
    if (uid == 0 || uid == ::geteuid())
        return true;
    gid_t admins = 0;
    Account account;
    // A missing group or an unknown uid ends the check as false before any group list is read.
    if (!groupNamed(administratorsGroup().toStdString(), admins) || !accountOf(uid, account))
        return false;
    if (account.group == admins)
        return true;
    std::vector<gid_t> groups;
    if (!groupsOf(account, groups))
        return false;
    for (const gid_t gid : groups) {
        if (gid == admins)
            return true;
    }
    return false;
}

bool ensureAdministratorsGroup()
{
    if (QFileInfo(systemRootPath()).canonicalFilePath() != QLatin1String("/"))
        return true;
    const QString name = administratorsGroup();
    gid_t gid = 0;
    if (groupNamed(name.toStdString(), gid))
        return true;
    const QString groupadd = QStandardPaths::findExecutable(QStringLiteral("groupadd"),
        { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    // -1 stands for groupadd not being found in /usr/sbin or /sbin; even a zero exit is confirmed
    // by looking the group up again.
    const int code = groupadd.isEmpty()
        ? -1
        : QProcess::execute(groupadd, { QStringLiteral("--system"), name });
    if (code != 0 || !groupNamed(name.toStdString(), gid)) {
        qWarning().noquote() << QStringLiteral("[ERROR] group %1 could not be created").arg(name);
        return false;
    }
    return true;
}
