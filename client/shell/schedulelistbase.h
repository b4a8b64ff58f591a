#pragma once

#include <QTreeView>

// What the main window needs of the schedule list of its first tab: acting on the rows the
// user selected. The list itself (client/views) is a tree view that connects to the window's
// item signals in its constructor and emits the window's action signals. Owned by the main
// window; GUI thread.
class ScheduleListBase : public QTreeView
{
    Q_OBJECT

public:
    explicit ScheduleListBase(QWidget *parent = nullptr) : QTreeView(parent) { }

    // Each emits the matching window signal with the selected uniqueIds (nothing when none is
    // selected).
    virtual void startSelectedItems() = 0;
    virtual void stopSelectedItems() = 0;
    virtual void deleteSelectedItems() = 0;
    virtual int selectedCount() const = 0;
};
