#pragma once

#include <QString>

#include <functional>
#include <vector>

// Times our side and its anchor by the same method in alternating pairs (ours first in even
// pairs, the anchor first in odd ones), so that load and warm caches fall on both alike.
// Prints every pair as it comes.
class PairedTimes
{
public:
    // One timed run in seconds; negative when the run failed.
    using Run = std::function<double()>;

    explicit PairedTimes(const QString &work)
        : m_work(work)
    { }

    // False when a run failed; the pairs before it are kept.
    bool run(int pairs, const Run &ours, const Run &anchor);
    void add(double ours, double anchor);

    const QString &work() const { return m_work; }
    int pairs() const { return int(m_ours.size()); }
    double oursMin() const;
    double oursMedian() const;
    double anchorMin() const;
    double anchorMedian() const;
    // Our time over the anchor's, medians; above 1 means we are slower.
    double ratio() const;
    // The same of the fastest runs of each side.
    double ratioOfMins() const;

    // Whether ours goes first in pair (counted from 0): in even pairs.
    static bool oursFirst(int pair) { return pair % 2 == 0; }
    // Runs ours and anchor in the order of pair, for a loop that takes more than two figures
    // from a pair.
    static void inPairOrder(int pair, const std::function<void()> &ours,
        const std::function<void()> &anchor);

    static double median(std::vector<double> values);
    // The median time in ms of `rounds` calls of round (given 0, 1, ...).
    static double medianMs(int rounds, const std::function<void(int)> &round);

private:
    QString m_work;
    std::vector<double> m_ours;
    std::vector<double> m_anchor;
};
