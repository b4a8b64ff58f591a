#pragma once

#include <QString>
#include <QStringList>

// The number after name among a benchmark's arguments ("--pairs 5"); fallback when name is not
// given or has no value after it.
int benchArgument(const QStringList &args, const QString &name, int fallback);
