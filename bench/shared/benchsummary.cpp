/*
 * Collects one formatted line per comparison, built either from a PairedTimes or from ready texts,
 * and prints them together with the load average taken at construction and again at printing.
 */
#include "benchsummary.h"

#include "pairedtimes.h"

#include <QFile>

#include <cstdio>

BenchSummary::BenchSummary()
    : m_loadAtStart(loadAverage())
{ }

// Returns the first three fields of /proc/loadavg, the 1, 5 and 15 minute averages, or "?" when
// the file cannot be read or has fewer fields.
QString BenchSummary::loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> parts = file.readAll().split(' ');
    return parts.size() >= 3
        ? QString::fromLatin1(parts[0] + ' ' + parts[1] + ' ' + parts[2])
        : QStringLiteral("?");
}

namespace {

// Median and minimum get four decimals; with units, a rate at the median is appended, e.g. 512
// units over 2.0 s gives "256.0 MiB/s".
QString timeText(double median, double min, double units, const QString &unit)
{
    QString text = QStringLiteral("%1 s (min %2)").arg(median, 0, 'f', 4).arg(min, 0, 'f', 4);
    if (units > 0 && median > 0)
        text += QStringLiteral(" %1 %2/s").arg(units / median, 0, 'f', 1).arg(unit);
    return text;
}

} // namespace

void BenchSummary::add(const PairedTimes &times, double units, const QString &unit)
{
    // Both sides go through the same formatting, and the work is labelled with its pair count.
    add(times.work() + QStringLiteral(" [%1 pairs]").arg(times.pairs()),
        timeText(times.oursMedian(), times.oursMin(), units, unit),
        timeText(times.anchorMedian(), times.anchorMin(), units, unit), times.ratio(),
        times.ratioOfMins());
}

void BenchSummary::add(const QString &work, const QString &ours, const QString &anchor,
    double ratio, double ratioOfMins)
{
    m_lines << QStringLiteral("%1 | ours %2 | anchor %3 | ratio %4 (min %5)")
                   .arg(work, ours, anchor)
                   .arg(ratio, 0, 'f', 3)
                   .arg(ratioOfMins, 0, 'f', 3);
}

void BenchSummary::add(
    const QString &work, const QString &ours, const QString &anchor, double ratio)
{
    m_lines << QStringLiteral("%1 | ours %2 | anchor %3 | ratio %4")
                   .arg(work, ours, anchor)
                   .arg(ratio, 0, 'f', 3);
}

void BenchSummary::print() const
{
    std::printf("\n== summary (work | ours | anchor | ratio = our cost / anchor's; times "
                "and ratios are median (min) of the pairs)\n");
    for (const QString &line : m_lines)
        std::printf("%s\n", qPrintable(line));
    std::printf("load average: %s at start, %s at end\n", qPrintable(m_loadAtStart),
        qPrintable(loadAverage()));
    // Flushed so the summary is out before the caller goes on.
    std::fflush(stdout);
}
