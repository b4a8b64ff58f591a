/*
 * Replaces Qt's locale codec process-wide, so every later toLocal8Bit call encodes UTF-8.
 */
#include "textcodec.h"

#include <QTextCodec>

void useUtf8ForLocalEncoding()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}
