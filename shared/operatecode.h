#pragma once

#include <QMap>

// Op-codes of the local API (the "o" of every envelope) and how the service treats each one.

enum class OperateCode : qint32
{
    ScheduleList = 100,
    ScheduleGet = 101,
    ScheduleAdd = 102,
    ScheduleUpdate = 103,
    ScheduleRemove = 104,
    ScheduleStart = 105,
    ScheduleStop = 106,
    MsSqlSettingGet = 107,
    FtpSettingGet = 108,
    FtpSettingSet = 109,
    Reserved110 = 110,
    MsSqlSettingSet = 111,
    DatabaseList = 112,
    LogPage = 113,
    RecordViewPage = 114,
    ScheduleExecute = 115,
    Reserved140 = 140,
    Reserved141 = 141,
    Reserved142 = 142,
    LogDelete = 150,
    RecordViewDelete = 151,
};

// Flag bits of requestFlagTable.
enum class OperateFlag : qint32
{
    RunDetached = 1, // the service runs the request on a thread of its own
    AnyParams = 2, // any "r" is accepted
    NonEmptyParams = 4, // "r" must not be an empty array, string or object
};

// Op-code to flag bits, for the 21 known op-codes. Built during static initialisation, before
// main, and never changed, so any thread may read it without a lock; look up with value() or
// contains(), never operator[] on a copy.
extern const QMap<qint32, qint32> requestFlagTable;

inline bool hasOperateFlag(qint32 flags, OperateFlag flag)
{
    return (flags & static_cast<qint32>(flag)) != 0;
}

// True for a known op-code whose requests run on a thread of their own.
bool operateRunsDetached(qint32 code);
