#pragma once

#include <QVector>
#include <QWidget>

struct BackupLogPage;

// What the reply dispatch needs of the execution-log tab: a page answer and a delete answer.
// Owned by the main window's tab widget; GUI thread.
class LogPageBase : public QWidget
{
    Q_OBJECT

public:
    explicit LogPageBase(QWidget *parent = nullptr) : QWidget(parent) { }

    // A page answer; a failed answer arrives as an empty page.
    virtual void applyLogPage(const BackupLogPage &page) = 0;
    // The ids the service deleted, in its order.
    virtual void removeLogsById(const QVector<qlonglong> &ids) = 0;
};
