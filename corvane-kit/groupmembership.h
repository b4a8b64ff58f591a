#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// After an install, makes the desktop user who started the tool through pkexec or sudo a
// member of the service's group, so that user's client can reach the service at once.
// Acts only on the machine's own system root, never on a test root. User-interface thread.
class GroupMembership
{
public:
    // The user named by pkexec (PKEXEC_UID) or sudo (SUDO_USER); empty when neither names
    // one, or when it is root, who needs no membership.
    static QString desktopUser(const QProcessEnvironment &environment);

    // The commands that make user a member of group: the group is created as a system group
    // when missing, the user added when not yet a member.
    static QList<QStringList> commands(
        const QString &user, const QString &group, bool groupExists, bool isMember);

    static bool groupExists(const QString &group);
    static bool isMember(const QString &user, const QString &group);

    // Runs the commands for the desktop user when the system root is "/"; failures are logged.
    static void ensureDesktopUserIsMember();
};
