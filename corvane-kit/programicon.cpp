#include "programicon.h"

#include <QApplication>

// The icon's resource sits in a static library: naming it here keeps the linker from
// dropping it.
QIcon programIcon()
{
#ifdef CORVANE_KIT_ICON
    Q_INIT_RESOURCE(kit_icons);
    return QIcon(QStringLiteral(":/icons/nimbrel.png"));
#else
    return QApplication::windowIcon();
#endif
}
