// ScheduleManager's SQL Server and FTP settings: checked, stored and handed out as copies.

#include "backupfolder.h"
#include "backupfoldercreation.h"
#include "controltext.h"
#include "odbcconnectionstring.h"
#include "schedulemanager.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace {

bool emptyOrControl(const QString &text)
{
    return text.trimmed().isEmpty() || hasControlCharacters(text);
}

} // namespace

template<class Setting>
bool ScheduleManager::storeSetting(
    std::optional<Setting> &held, const Setting &setting, QString &message)
{
    std::optional<Setting> before;
    {
        QMutexLocker lock(&settingsMutex);
        before = held;
        held = setting;
    }
    QString reason;
    if (saveConfig(&reason))
        return true;
    {
        QMutexLocker lock(&settingsMutex);
        held = before;
    }
    message = saveFailureText(reason);
    return false;
}

bool ScheduleManager::setFtpSetting(const FtpSetting &setting, QString &message)
{
    if (emptyOrControl(setting.address)) {
        message = QStringLiteral("无效的ftp地址");
        return false;
    }
    if (emptyOrControl(setting.authUser) || emptyOrControl(setting.authPassword)) {
        message = QStringLiteral("无效的Ftp账号或口令");
        return false;
    }
    if (setting.serverPath.trimmed().isEmpty()) {
        message = QStringLiteral("Ftp默认路径未设置");
        return false;
    }
    if (hasControlCharacters(setting.serverPath)) {
        message = QStringLiteral("无效的Ftp默认路径");
        return false;
    }
    return storeSetting(ftpSetting, setting, message);
}

bool ScheduleManager::setMsSqlSetting(const MsSqlSetting &setting, QString &message)
{
    if (emptyOrControl(setting.instance)) {
        message = QStringLiteral("无效的MSSQL实例名");
        return false;
    }
    // Unused with Windows authentication, but stored and sent back all the same.
    if (hasControlCharacters(setting.authUser) || hasControlCharacters(setting.authPassword)) {
        message = QStringLiteral("无效的MSSQL账号或口令");
        return false;
    }
    if (setting.authType == 2) {
        if (setting.authUser.trimmed().isEmpty() || setting.authPassword.trimmed().isEmpty()) {
            message = QStringLiteral("无效的MSSQL账号或口令");
            return false;
        }
        // The driver would cut such a value short and log in with a wrong name or password.
        if (!isWritableOdbcValue(setting.authUser) || !isWritableOdbcValue(setting.authPassword)) {
            message = QStringLiteral("MSSQL账号或口令不能包含“};”");
            return false;
        }
    }
    if (!isWritableOdbcValue(setting.instance)) {
        message = QStringLiteral("无效的MSSQL实例名");
        return false;
    }
    // Without one the driver would pick a port of its own (the instance's, asked of the
    // network, or 1433), and no connection could be checked before the login goes out.
    if (setting.port <= 0 || setting.port > 65535) {
        message = QStringLiteral("无效的MSSQL端口");
        return false;
    }
    if (setting.localPath.trimmed().isEmpty()) {
        message = QStringLiteral("MSSQL本地备份路径未设置");
        return false;
    }
    if (hasControlCharacters(setting.localPath)) {
        message = QStringLiteral("无效的MSSQL本地备份路径");
        return false;
    }
    if (!QFileInfo(setting.localPath).isDir()) {
        // Made as root, the last level only: only where the check below will pass it, and never
        // through a link. Anywhere else nothing is made, and that check refuses the path.
        const bool parentExists = QFileInfo(QFileInfo(setting.localPath).absolutePath()).isDir();
        if (!parentExists
            || (isSafePlaceForBackupFolder(setting.localPath, setting.port)
                && (!makeBackupFolder(setting.localPath, sqlServerAccountOnPort(setting.port))
                    || !QFileInfo(setting.localPath).isDir()))) {
            message = QStringLiteral("MSSQL本地备份路径不存在");
            return false;
        }
    }
    // The service writes there as root: no one else may be able to plant links in it, nor read
    // the backups SQL Server writes there.
    const QString refusal = backupFolderRefusalOnPort(setting.localPath, setting.port);
    if (!refusal.isEmpty()) {
        message = unsafeBackupFolderText() + QStringLiteral("\r\n") + refusal;
        return false;
    }
    return storeSetting(msSqlSetting, setting, message);
}

bool ScheduleManager::getFtpSetting(FtpSetting &out) const
{
    QMutexLocker lock(&settingsMutex);
    if (!ftpSetting)
        return false;
    out = *ftpSetting;
    return true;
}

bool ScheduleManager::getMsSqlSetting(MsSqlSetting &out) const
{
    QMutexLocker lock(&settingsMutex);
    if (!msSqlSetting)
        return false;
    out = *msSqlSetting;
    return true;
}

std::optional<FtpSetting> ScheduleManager::ftpSettingCopy() const
{
    QMutexLocker lock(&settingsMutex);
    return ftpSetting;
}

std::optional<MsSqlSetting> ScheduleManager::msSqlSettingCopy() const
{
    QMutexLocker lock(&settingsMutex);
    return msSqlSetting;
}

QString ScheduleManager::deviceIdCopy() const
{
    QMutexLocker lock(&settingsMutex);
    return deviceId;
}
