/*
 * Builds the flag table that the service consults for each op-code and answers whether a request
 * runs detached. Each entry combines one parameter rule, AnyParams or NonEmptyParams, with
 * RunDetached where it is set.
 */
#include "operatecode.h"

namespace {

constexpr qint32 any = static_cast<qint32>(OperateFlag::AnyParams);
constexpr qint32 nonEmpty = static_cast<qint32>(OperateFlag::NonEmptyParams);
constexpr qint32 detached = static_cast<qint32>(OperateFlag::RunDetached);

QMap<qint32, qint32> buildRequestFlagTable()
{
    // The lambda turns each enum value into the map's plain integer key.
    auto code = [](OperateCode operate) { return static_cast<qint32>(operate); };
    return {
        { code(OperateCode::ScheduleList), any },
        { code(OperateCode::ScheduleGet), any },
        { code(OperateCode::ScheduleAdd), nonEmpty },
        { code(OperateCode::ScheduleUpdate), nonEmpty },
        { code(OperateCode::ScheduleRemove), nonEmpty },
        { code(OperateCode::ScheduleStart), nonEmpty },
        { code(OperateCode::ScheduleStop), nonEmpty },
        { code(OperateCode::MsSqlSettingGet), any },
        { code(OperateCode::FtpSettingGet), any },
        { code(OperateCode::FtpSettingSet), nonEmpty },
        { code(OperateCode::Reserved110), any },
        { code(OperateCode::MsSqlSettingSet), nonEmpty },
        { code(OperateCode::DatabaseList), any | detached },
        { code(OperateCode::LogPage), nonEmpty | detached },
        { code(OperateCode::RecordViewPage), nonEmpty | detached },
        { code(OperateCode::ScheduleExecute), nonEmpty | detached },
        { code(OperateCode::Reserved140), any | detached },
        { code(OperateCode::Reserved141), any | detached },
        { code(OperateCode::Reserved142), nonEmpty | detached },
        { code(OperateCode::LogDelete), any | detached },
        { code(OperateCode::RecordViewDelete), any | detached },
    };
}

} // namespace

const QMap<qint32, qint32> requestFlagTable = buildRequestFlagTable();

bool operateRunsDetached(qint32 code)
{
    // value(code, 0) gives an unknown op-code no flags, so it never runs detached. For example,
    // 113 maps to 4|1 and gives true, 100 maps to 2 and gives false, and 999 gives false.
    return hasOperateFlag(requestFlagTable.value(code, 0), OperateFlag::RunDetached);
}
