/*
 * Keeps our times and the anchor's side by side, filled by run() or add(), and derives medians,
 * minima and their ratios from them; the static helpers order a pair's runs and time repeated
 * rounds.
 */
#include "pairedtimes.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

bool PairedTimes::run(int pairs, const Run &ours, const Run &anchor)
{
    for (int i = 0; i < pairs; ++i) {
        double o = 0;
        double a = 0;
        if (oursFirst(i)) {
            o = ours();
            // Once one side fails the other is not run; -1 marks the pair failed, and it is not
            // added.
            a = o < 0 ? -1 : anchor();
        } else {
            a = anchor();
            o = a < 0 ? -1 : ours();
        }
        if (o < 0 || a < 0) {
            std::printf("  %s: pair %d failed\n", qPrintable(m_work), i + 1);
            return false;
        }
        // Both vectors grow together here and in add(), so they always have equal length and
        // pairs() counts either.
        add(o, a);
        std::printf("  %s, pair %d (%s first): ours %.4f s, anchor %.4f s\n", qPrintable(m_work),
            i + 1, oursFirst(i) ? "ours" : "anchor", o, a);
        std::fflush(stdout);
    }
    return true;
}

void PairedTimes::inPairOrder(int pair, const std::function<void()> &ours,
    const std::function<void()> &anchor)
{
    if (oursFirst(pair)) {
        ours();
        anchor();
    } else {
        anchor();
        ours();
    }
}

void PairedTimes::add(double ours, double anchor)
{
    m_ours.push_back(ours);
    m_anchor.push_back(anchor);
}

double PairedTimes::medianMs(int rounds, const std::function<void(int)> &round)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        round(r);
        // Nanoseconds over 1e6 give milliseconds.
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

// Takes the values by copy because it sorts them; an even count averages the two middle values,
// e.g. {1, 4, 2, 3} gives 2.5; empty gives 0.
double PairedTimes::median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double PairedTimes::oursMin() const
{
    // Empty gives 0 rather than dereferencing an end iterator.
    return m_ours.empty() ? 0 : *std::min_element(m_ours.begin(), m_ours.end());
}

double PairedTimes::oursMedian() const
{
    return median(m_ours);
}

double PairedTimes::anchorMin() const
{
    return m_anchor.empty() ? 0 : *std::min_element(m_anchor.begin(), m_anchor.end());
}

double PairedTimes::anchorMedian() const
{
    return median(m_anchor);
}

// Returns 0 when the anchor's median is 0 or there are no pairs, instead of dividing by zero.
double PairedTimes::ratio() const
{
    const double a = anchorMedian();
    return a > 0 ? oursMedian() / a : 0;
}

double PairedTimes::ratioOfMins() const
{
    const double a = anchorMin();
    return a > 0 ? oursMin() / a : 0;
}
