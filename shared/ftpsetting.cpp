/*
 * Reads and writes the upload target as a JSON object of five keys. A missing key reads as 0 or ""
 * through the shared readers, so only the output of toJson reads back to the same values.
 */
#include "ftpsetting.h"

#include "jsonvalue.h"

FtpSetting::FtpSetting(const QJsonObject &json)
    : address(readJsonText(json.value(QLatin1String("address"))))
    , port(readJsonInt(json.value(QLatin1String("port"))))
    , authUser(readJsonText(json.value(QLatin1String("authUser"))))
    , authPassword(readJsonText(json.value(QLatin1String("authPassword"))))
    , serverPath(readJsonText(json.value(QLatin1String("serverPath"))))
{ }

QJsonObject FtpSetting::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("address"), address);
    json.insert(QLatin1String("port"), port);
    json.insert(QLatin1String("authUser"), authUser);
    json.insert(QLatin1String("authPassword"), authPassword);
    json.insert(QLatin1String("serverPath"), serverPath);
    return json;
}
