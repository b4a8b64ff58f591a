/*
 * Reads an integer option's value; a value that is not a number gives 0.
 */
#include "benchargs.h"

int benchArgument(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}
