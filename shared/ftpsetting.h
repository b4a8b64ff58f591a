#pragma once

#include <QJsonObject>
#include <QString>

// Where the backup files are uploaded. A plain value. Its JSON form carries the password in
// the clear: leave it out of any log line.
struct FtpSetting
{
    FtpSetting() = default;
    // Reads the five keys; a missing "port" reads as 0, not as 21.
    explicit FtpSetting(const QJsonObject &json);
    QJsonObject toJson() const;

    QString address;
    qint32 port = 21;
    QString authUser;
    QString authPassword;
    QString serverPath;
};
