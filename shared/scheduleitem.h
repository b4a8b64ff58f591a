#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One backup schedule, as the engine keeps it, the local API carries it and the settings file
// stores it. A plain value: copied freely, owned by whoever holds it, no locking of its own.
// A copy carries the 14 fields of the JSON form only; removedTime and removed start afresh.
class ScheduleItem
{
public:
    ScheduleItem() = default;
    ScheduleItem(const ScheduleItem &other);
    ScheduleItem &operator=(const ScheduleItem &other);
    // Reads the 14 keys; never fails (missing or odd values read as 0 or empty, "type" too).
    explicit ScheduleItem(const QJsonObject &json);

    QJsonObject toJson() const;

    // Takes everything but index, uniqueId, type and the in-memory fields from other.
    void updateFrom(const ScheduleItem &other);
    // Sets removed and stamps removedTime with the current time.
    void markRemoved();

    qint64 index() const { return m_index; }
    void setIndex(qint64 index) { m_index = index; }
    QString uniqueId() const { return m_uniqueId; }
    void setUniqueId(const QString &uniqueId) { m_uniqueId = uniqueId; }
    qint32 type() const { return m_type; }
    void setType(qint32 type) { m_type = type; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString params() const { return m_params; }
    void setParams(const QString &params) { m_params = params; }
    QString cronExpress() const { return m_cronExpress; }
    void setCronExpress(const QString &cronExpress) { m_cronExpress = cronExpress; }
    bool runStatus() const { return m_runStatus; }
    void setRunStatus(bool runStatus) { m_runStatus = runStatus; }
    bool compress() const { return m_compress; }
    void setCompress(bool compress) { m_compress = compress; }
    QString remark() const { return m_remark; }
    void setRemark(const QString &remark) { m_remark = remark; }
    QString hashType() const { return m_hashType; }
    void setHashType(const QString &hashType) { m_hashType = hashType; }
    qint64 runEntryId() const { return m_runEntryId; }
    void setRunEntryId(qint64 runEntryId) { m_runEntryId = runEntryId; }
    qint64 runNextTime() const { return m_runNextTime; }
    void setRunNextTime(qint64 runNextTime) { m_runNextTime = runNextTime; }
    qint64 createdTime() const { return m_createdTime; }
    void setCreatedTime(qint64 createdTime) { m_createdTime = createdTime; }
    qint64 updatedTime() const { return m_updatedTime; }
    void setUpdatedTime(qint64 updatedTime) { m_updatedTime = updatedTime; }
    qint64 removedTime() const { return m_removedTime; }
    bool removed() const { return m_removed; }

    // Readers of the day-of-week and time fields of cronExpress, for the schedule editor
    // (defined in scheduleitemcron.cpp).
    int cronHour() const;
    int cronMinute() const;
    bool runsOnWeekday(int day) const; // 0 is Sunday
    bool runsOnMonday() const { return runsOnWeekday(1); }
    bool runsOnTuesday() const { return runsOnWeekday(2); }
    bool runsOnWednesday() const { return runsOnWeekday(3); }
    bool runsOnThursday() const { return runsOnWeekday(4); }
    bool runsOnFriday() const { return runsOnWeekday(5); }
    bool runsOnSaturday() const { return runsOnWeekday(6); }
    bool runsOnSunday() const { return runsOnWeekday(0); }

private:
    void copyJsonFields(const ScheduleItem &other);

    qint64 m_index = 0;
    QString m_uniqueId;
    qint32 m_type = 1;
    QString m_name;
    QString m_params;
    QString m_cronExpress;
    bool m_runStatus = false;
    bool m_compress = false;
    QString m_remark;
    QString m_hashType;
    qint64 m_runEntryId = 0;
    qint64 m_runNextTime = 0;
    qint64 m_createdTime = 0;
    qint64 m_updatedTime = 0;
    // In memory only: never written to JSON, never copied.
    qint64 m_removedTime = 0;
    bool m_removed = false;
};

Q_DECLARE_METATYPE(ScheduleItem)
