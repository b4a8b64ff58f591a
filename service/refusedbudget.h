#pragma once

#include <QHash>

#include <atomic>
#include <sys/types.h>

// What connections of refused users may hold at once: a few per user, a few dozen in all, and
// never the descriptors kept free for backup runs, their records, uploads and administrators.
// A connection is held only once acquire() said yes, and gives its place back by release().
// Owned by the gate; main thread only.
class RefusedBudget
{
public:
    RefusedBudget(int perUser, int inAll, int descriptorReserve);

    // True, and one place of uid's taken, when uid holds fewer than perUser, all hold fewer
    // than inAll and more than the reserve of descriptors is left; false takes nothing.
    bool acquire(uid_t uid);
    // Gives back a place acquire() took.
    void release(uid_t uid);

    // Whether more descriptors than the reserve are left to the process.
    bool reserveLeft() const { return descriptorsLeft() > descriptorReserve; }
    // Descriptors the process may still open; `probe`, an open descriptor, is copied to find
    // the lowest free number. Without a probe, or a limit, as many as an int holds.
    int descriptorsLeft() const;
    void setProbe(int descriptor) { probe = descriptor; }

private:
    const int perUser;
    const int descriptorReserve;
    // Places left in all.
    std::atomic<int> left;
    QHash<uid_t, int> held;
    int probe = -1;
};
