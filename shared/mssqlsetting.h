#pragma once

#include <QJsonObject>
#include <QString>

// How to reach the local SQL Server and where the backup files go. A plain value. Its JSON
// form carries the password in the clear: leave it out of any log line.
struct MsSqlSetting
{
    MsSqlSetting() = default;
    // Reads the six keys; a missing "port" or "authType" reads as 0, not as the default.
    explicit MsSqlSetting(const QJsonObject &json);
    QJsonObject toJson() const;

    QString instance; // "." names the default instance
    qint32 port = 1433;
    qint32 authType = 1; // 2 = SQL Server login with authUser/authPassword, else Windows
    QString authUser;
    QString authPassword;
    QString localPath;
};
