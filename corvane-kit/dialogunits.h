#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

// Maps dialog units to pixels of a dialog font the way Windows lays out dialog templates:
// x · average character width / 4 and y · character height / 8, edges rounded separately,
// so a form written in dialog units keeps its proportions with any font. Value type, any thread.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont &font);
    // Base units given directly: average character width and character height in pixels.
    DialogUnits(int baseX, int baseY);

    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }
    int toPixelsX(int units) const;
    int toPixelsY(int units) const;
    QRect toPixels(const QRect &units) const;
    QSize toPixels(const QSize &units) const;

    // Reads every direct child's geometry from the form as dialog units and replaces it with
    // pixels; fixes the window to the mapped client size.
    void layOut(QWidget *dialog, const QSize &clientUnits) const;

private:
    int m_baseX = 0;
    int m_baseY = 0;
};
