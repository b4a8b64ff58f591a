/*
 * Checks a text by trying QString::toInt in base 10 and keeping only its success flag.
 */
#include "numbertext.h"

bool isDecimalInteger(const QString &text)
{
    bool ok = false;
    text.toInt(&ok, 10);
    return ok;
}
