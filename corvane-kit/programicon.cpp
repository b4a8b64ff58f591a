#include "programicon.h"

// The icon's resource sits in a static library: naming it here keeps the linker from
// dropping it.
QIcon programIcon()
{
    Q_INIT_RESOURCE(kit_icons);
    return QIcon(QStringLiteral(":/icons/nimbrel.png"));
}
