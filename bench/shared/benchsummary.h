#pragma once

#include <QString>
#include <QStringList>

class PairedTimes;

// The closing lines of a benchmark: one line per comparison with the work, our figure, the
// anchor's figure and the ratio of our cost to the anchor's, with the load average of the
// machine when the bench began and when it ended.
class BenchSummary
{
public:
    BenchSummary();

    // Times as median (min) of the pairs; rate, when above 0, adds the work's units per second
    // at the median, e.g. MiB/s for a size in MiB.
    void add(const PairedTimes &times, double units = 0, const QString &unit = QString());
    // A comparison whose figures are not times, e.g. request rates; ratio is our cost over the
    // anchor's.
    void add(const QString &work, const QString &ours, const QString &anchor, double ratio);
    // As above with the ratio of the minima beside the ratio of the medians.
    void add(const QString &work, const QString &ours, const QString &anchor, double ratio,
        double ratioOfMins);
    void print() const;

    static QString loadAverage();

private:
    QString m_loadAtStart;
    QStringList m_lines;
};
