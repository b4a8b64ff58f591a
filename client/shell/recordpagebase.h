#pragma once

#include <QVector>
#include <QWidget>

struct BackupRecordViewPage;

// What the reply dispatch needs of the backup-record tab: a page answer and a delete answer.
// Owned by the main window's tab widget; GUI thread.
class RecordPageBase : public QWidget
{
    Q_OBJECT

public:
    explicit RecordPageBase(QWidget *parent = nullptr) : QWidget(parent) { }

    // A page answer; a failed answer arrives as an empty page.
    virtual void applyRecordPage(const BackupRecordViewPage &page) = 0;
    // The ids the service deleted, in its order.
    virtual void removeRecordViewsById(const QVector<qlonglong> &ids) = 0;
};
