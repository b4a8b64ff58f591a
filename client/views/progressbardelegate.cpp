/*
 * Paints one list column as a progress bar and leaves every other cell to the standard delegate.
 * The bar is drawn by asking a hidden template bar's style, a proxy over a "fusion" style, to draw
 * the bar control with an option filled from the cell's data.
 */
#include "progressbardelegate.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>

ProgressBarDelegate::ProgressBarDelegate(int progressColumn, int progressRole, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_progressColumn(progressColumn)
    , m_progressRole(progressRole)
    , m_barStyle(std::make_unique<QProxyStyle>(QStyleFactory::create(QStringLiteral("fusion"))))
{
    // The template bar draws through this style for as long as the delegate lives.
    m_templateBar.setStyle(m_barStyle.get());
}

ProgressBarDelegate::~ProgressBarDelegate() = default;

void ProgressBarDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A negative column, as in the schedule list's -1, turns the bar off for every cell.
    if (m_progressColumn < 0 || index.column() != m_progressColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionProgressBar bar;
    // Takes the palette, font and state of the template bar, so every bar looks alike.
    bar.initFrom(&m_templateBar);
    bar.rect = option.rect;
    initProgressOption(&bar, index);
    // Saving and restoring keeps the style's pen and brush changes out of the view's later
    // painting.
    painter->save();
    m_templateBar.style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, &m_templateBar);
    painter->restore();
}

void ProgressBarDelegate::initProgressOption(
    QStyleOptionProgressBar *option, const QModelIndex &index) const
{
    option->text = index.data(Qt::DisplayRole).toString();
    // The role's value is truncated: 42.7 draws as 42.
    option->progress = int(index.data(m_progressRole).toDouble());
    option->minimum = 0;
    option->maximum = 100;
    option->state |= QStyle::State_Enabled | QStyle::State_Horizontal;
    option->textVisible = true;
}
