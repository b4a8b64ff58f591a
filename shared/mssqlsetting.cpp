/*
 * Reads and writes the SQL Server setting as a JSON object of six keys through the shared readers.
 * A missing value or one of the wrong kind becomes 0 or "", so only the output of toJson reads
 * back to the same values.
 */
#include "mssqlsetting.h"

#include "jsonvalue.h"

MsSqlSetting::MsSqlSetting(const QJsonObject &json)
    : instance(readJsonText(json.value(QLatin1String("instance"))))
    , port(readJsonInt(json.value(QLatin1String("port"))))
    , authType(readJsonInt(json.value(QLatin1String("authType"))))
    , authUser(readJsonText(json.value(QLatin1String("authUser"))))
    , authPassword(readJsonText(json.value(QLatin1String("authPassword"))))
    , localPath(readJsonText(json.value(QLatin1String("localPath"))))
{ }

QJsonObject MsSqlSetting::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("instance"), instance);
    json.insert(QLatin1String("port"), port);
    json.insert(QLatin1String("authType"), authType);
    json.insert(QLatin1String("authUser"), authUser);
    json.insert(QLatin1String("authPassword"), authPassword);
    json.insert(QLatin1String("localPath"), localPath);
    return json;
}
