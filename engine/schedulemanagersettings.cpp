#include "odbcconnectionstring.h"
#include "schedulemanager.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

bool ScheduleManager::setFtpSetting(const FtpSetting &setting, QString &message)
{
    if (setting.address.trimmed().isEmpty()) {
        message = QStringLiteral("无效的ftp地址");
        return false;
    }
    if (setting.authUser.trimmed().isEmpty() || setting.authPassword.trimmed().isEmpty()) {
        message = QStringLiteral("无效的Ftp账号或口令");
        return false;
    }
    if (setting.serverPath.trimmed().isEmpty()) {
        message = QStringLiteral("Ftp默认路径未设置");
        return false;
    }
    {
        QMutexLocker lock(&settingsMutex);
        ftpSetting = setting;
    }
    saveConfig();
    return true;
}

bool ScheduleManager::setMsSqlSetting(const MsSqlSetting &setting, QString &message)
{
    if (setting.instance.trimmed().isEmpty()) {
        message = QStringLiteral("无效的MSSQL实例名");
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
    if (setting.localPath.trimmed().isEmpty()) {
        message = QStringLiteral("MSSQL本地备份路径未设置");
        return false;
    }
    if (!QFileInfo(setting.localPath).isDir()) {
        QDir().mkdir(setting.localPath);
        if (!QFileInfo(setting.localPath).isDir()) {
            message = QStringLiteral("MSSQL本地备份路径不存在");
            return false;
        }
    }
    {
        QMutexLocker lock(&settingsMutex);
        msSqlSetting = setting;
    }
    saveConfig();
    return true;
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
