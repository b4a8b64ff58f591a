/*
 * Finds the desktop user who started the tool elevated, checks the service group and that user's
 * membership in the system's user and group databases, and turns what is missing into groupadd and
 * usermod commands. ensureDesktopUserIsMember ties these together: it acts only on the real system
 * root, builds the command list once from the current state, and runs the commands in order. It
 * stops at the first that fails, so usermod never runs after a failed groupadd.
 */
#include "groupmembership.h"

#include "kitgroup.h"
#include "systemroot.h"

#include <QDebug>
#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

QString GroupMembership::desktopUser(const QProcessEnvironment &environment)
{
    QString user;
    bool isNumber = false;
    // PKEXEC_UID wins over SUDO_USER whenever it parses as a number, even when that uid has no
    // entry in the user database; the result then stays empty.
    const uint uid = environment.value(QStringLiteral("PKEXEC_UID")).toUInt(&isNumber);
    if (isNumber) {
        if (const passwd *entry = getpwuid(uid))
            user = QString::fromLocal8Bit(entry->pw_name);
    } else {
        // Only a user the user database knows; the name goes on a command line.
        const QString name = environment.value(QStringLiteral("SUDO_USER"));
        if (!name.isEmpty() && getpwnam(name.toLocal8Bit().constData()))
            user = name;
    }
    return user == QLatin1String("root") ? QString() : user;
}

QList<QStringList> GroupMembership::commands(
    const QString &user, const QString &group, bool groupExists, bool isMember)
{
    QList<QStringList> list;
    if (user.isEmpty() || isMember)
        return list;
    if (!groupExists)
        list << QStringList { QStringLiteral("groupadd"), QStringLiteral("--system"), group };
    list << QStringList { QStringLiteral("usermod"), QStringLiteral("--append"),
        QStringLiteral("--groups"), group, QStringLiteral("--"), user };
    return list;
}

bool GroupMembership::groupExists(const QString &group)
{
    return getgrnam(group.toLocal8Bit().constData()) != nullptr;
}

bool GroupMembership::isMember(const QString &user, const QString &group)
{
    const QByteArray name = user.toLocal8Bit();
    const passwd *entry = getpwnam(name.constData());
    const ::group *target = getgrnam(group.toLocal8Bit().constData());
    if (!entry || !target)
        return false;
    const gid_t targetId = target->gr_gid;
    const gid_t primary = entry->pw_gid;
    int count = 32;
    std::vector<gid_t> ids(count);
    // getgrouplist returns -1 and sets count to the size it needs when the buffer is too short;
    // the loop grows the vector until the list fits, then trims it to the count actually filled.
    while (getgrouplist(name.constData(), primary, ids.data(), &count) < 0)
        ids.resize(count);
    ids.resize(count);
    for (gid_t id : ids) {
        if (id == targetId)
            return true;
    }
    return false;
}

void GroupMembership::ensureDesktopUserIsMember()
{
    if (!isRealSystemRoot())
        return;
    const QString user = desktopUser(QProcessEnvironment::systemEnvironment());
    const QString group = QString::fromLatin1(kServiceGroup);
    const QList<QStringList> list
        = commands(user, group, groupExists(group), isMember(user, group));
    for (const QStringList &command : list) {
        // Each command blocks until it ends; any code other than 0, including Qt's negative codes
        // for a crash or a failed start, ends the sequence.
        const int code = QProcess::execute(command.first(), command.mid(1));
        if (code != 0) {
            qWarning().noquote() << "[ERROR]" << command.join(QLatin1Char(' ')) << "failed with"
                                 << code;
            return;
        }
    }
}
