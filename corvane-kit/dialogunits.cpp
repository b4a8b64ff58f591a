#include "dialogunits.h"

#include <QFontMetrics>
#include <QWidget>

namespace {

// MulDiv: the product divided with rounding half away from zero.
int mulDiv(int value, int numerator, int denominator)
{
    const long long product = (long long)value * numerator;
    const long long half = denominator / 2;
    return int(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

} // namespace

DialogUnits::DialogUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    // Windows takes the width of the 52 Latin letters, not the font's average advance, which
    // for a CJK font is far wider than its Latin glyphs.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
}

DialogUnits::DialogUnits(int baseX, int baseY)
    : m_baseX(baseX)
    , m_baseY(baseY)
{ }

int DialogUnits::toPixelsX(int units) const
{
    return mulDiv(units, m_baseX, 4);
}

int DialogUnits::toPixelsY(int units) const
{
    return mulDiv(units, m_baseY, 8);
}

QRect DialogUnits::toPixels(const QRect &units) const
{
    const int left = toPixelsX(units.x());
    const int top = toPixelsY(units.y());
    const int right = toPixelsX(units.x() + units.width());
    const int bottom = toPixelsY(units.y() + units.height());
    return QRect(left, top, right - left, bottom - top);
}

QSize DialogUnits::toPixels(const QSize &units) const
{
    return QSize(toPixelsX(units.width()), toPixelsY(units.height()));
}

void DialogUnits::layOut(QWidget *dialog, const QSize &clientUnits) const
{
    const QList<QWidget *> children
        = dialog->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (!child->isWindow())
            child->setGeometry(toPixels(child->geometry()));
    }
    dialog->setFixedSize(toPixels(clientUnits));
}
