#include "administrators.h"

#include "systemroot.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

bool groupId(const QByteArray &name, gid_t &gid)
{
    group entry {};
    group *found = nullptr;
    std::vector<char> buffer(16384);
    for (;;) {
        const int error = ::getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (size_t(1) << 24)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !found)
            return false;
        gid = entry.gr_gid;
        return true;
    }
}

bool userOf(uid_t uid, QByteArray &name, gid_t &primary)
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    for (;;) {
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (size_t(1) << 24)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !found)
            return false;
        name = entry.pw_name;
        primary = entry.pw_gid;
        return true;
    }
}

} // namespace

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
    QByteArray name;
    gid_t primary = 0;
    if (!groupId(administratorsGroup().toUtf8(), admins) || !userOf(uid, name, primary))
        return false;
    if (primary == admins)
        return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = int(groups.size());
        if (::getgrouplist(name.constData(), primary, groups.data(), &count) >= 0) {
            groups.resize(size_t(count));
            break;
        }
        if (count <= int(groups.size()))
            return false;
        groups.resize(size_t(count));
    }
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
    if (groupId(name.toUtf8(), gid))
        return true;
    const QString groupadd = QStandardPaths::findExecutable(QStringLiteral("groupadd"),
        { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    const int code = groupadd.isEmpty()
        ? -1
        : QProcess::execute(groupadd, { QStringLiteral("--system"), name });
    if (code != 0 || !groupId(name.toUtf8(), gid)) {
        qWarning().noquote() << QStringLiteral("[ERROR] group %1 could not be created").arg(name);
        return false;
    }
    return true;
}
