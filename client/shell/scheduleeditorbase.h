#pragma once

#include <QDialog>
#include <QString>

class PendingSave;
class ScheduleItem;

// What the main window and the reply dispatch need of the schedule editor. Created hidden and
// owned by the main window; GUI thread.
//
// Lifetime of the edited item: the item given to setEditItem belongs to the main window. It
// stays alive while the editor is visible; once the editor is hidden the window may free it
// (when the service has removed that schedule), so the editor must not use it after hiding.
//
// A save stays open until the service accepts it: a refusal or no answer within the bound
// leave the editor with what the user typed and a box with the reason.
class ScheduleEditorBase : public QDialog
{
    Q_OBJECT

public:
    explicit ScheduleEditorBase(QWidget *parent = nullptr);

    // Loads item into the form for editing; called right before the window shows the editor.
    virtual void setEditItem(ScheduleItem *item) = 0;
    // Empties the form for a new schedule; called right before the window shows the editor.
    virtual void setNewItem() = 0;
    // Whether the last database-list answer carried a list (MainWindow::databaseNameList);
    // when it did not, reason is the service's why (its errMsg; may be empty).
    virtual void setDatabaseListState(bool valid, const QString &reason) = 0;

    // The service's answer to an add (op 102) or update (op 103): accepted with the stored
    // schedule's uniqueId, or refused with reason. Only the answer to the save that waits
    // counts: same op-code, and for an acceptance the same schedule (a refusal goes to its
    // sender alone; an acceptance, and a schedule that fell due, go to every client).
    void takeSaveAnswer(int code, bool accepted, const QString &uniqueId, const QString &reason);
    bool isAwaitingSaveAnswer() const;

protected:
    // A save went out as op code for the schedule uniqueId: its answer is awaited.
    void saveSent(int code, const QString &uniqueId);
    // The save was refused, not answered or not sent: tells the user why; the form stays.
    virtual void saveRefused(const QString &reason) = 0;

    void hideEvent(QHideEvent *event) override;

private:
    PendingSave *m_pending;
    int m_awaitedCode = 0;
    QString m_awaitedId;
};
