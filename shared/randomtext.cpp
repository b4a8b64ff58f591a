#include "randomtext.h"

#include <QRandomGenerator>

#include <cstdlib>

QString randomLetters(int count)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const quint64 r = QRandomGenerator::system()->generate();
    // A generator of the call's own, so that concurrent callers never share rand()'s state.
    unsigned int seed = static_cast<unsigned int>(10 + ((r * 100490) >> 32));
    QString text;
    text.reserve(qMax(count, 0));
    for (int i = 0; i < count; ++i)
        text.append(QLatin1Char(alphabet[rand_r(&seed) % 52]));
    return text;
}
