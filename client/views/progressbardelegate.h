#pragma once

#include <QProgressBar>
#include <QProxyStyle>
#include <QStyledItemDelegate>

#include <memory>

class QStyleOptionProgressBar;

// Item delegate that paints one column as a progress bar (the value of a data role, 0 to 100)
// and every other cell as plain text. The bar is drawn by the style of a hidden template bar,
// so it looks the same on every platform style. Owned by its view; GUI thread.
class ProgressBarDelegate : public QStyledItemDelegate
{
public:
    // progressColumn below 0 paints no bar at all.
    ProgressBarDelegate(int progressColumn, int progressRole, QObject *parent);
    ~ProgressBarDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
    // Text, value (the progress role, truncated), range 0 to 100 and state of the bar.
    virtual void initProgressOption(QStyleOptionProgressBar *option, const QModelIndex &index) const;

private:
    int m_progressColumn;
    int m_progressRole;
    // Declared before the bar, which uses it until the bar is gone.
    std::unique_ptr<QProxyStyle> m_barStyle;
    QProgressBar m_templateBar;
};
