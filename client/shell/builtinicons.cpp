#include "builtinicons.h"

#include <QtGlobal>

// rcc -name corvane_icons
int qInitResources_corvane_icons();
int qCleanupResources_corvane_icons();

namespace {

struct BuiltinIconRegistration
{
    BuiltinIconRegistration() { qInitResources_corvane_icons(); }
    ~BuiltinIconRegistration() { qCleanupResources_corvane_icons(); }
};

} // namespace

QStringList builtinIconIds()
{
    return { QStringLiteral("running"), QStringLiteral("stop"), QStringLiteral("new"),
        QStringLiteral("edit"), QStringLiteral("delete"), QStringLiteral("copy"),
        QStringLiteral("refresh"), QStringLiteral("execute"), QStringLiteral("list-remove"),
        QStringLiteral("application-exit"), QStringLiteral("schedule-log"),
        QStringLiteral("schedule-journal"), QStringLiteral("schedule-record"),
        QStringLiteral("nimbrel") };
}

bool registerBuiltinIcons()
{
    // A static library drops an object file nobody refers to, together with its static
    // initialiser; the theme manager's call keeps this one in.
    static BuiltinIconRegistration registration;
    return true;
}

namespace {
const bool g_registeredAtStart = registerBuiltinIcons();
}
