/*
 * Counts refused connections per user in a hash and in all in an atomic; acquire checks the user's
 * count and the descriptor reserve before taking from the total.
 */
#include "refusedbudget.h"

#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

RefusedBudget::RefusedBudget(int perUser, int inAll, int descriptorReserve)
    : perUser(perUser)
    , descriptorReserve(descriptorReserve)
    , left(inAll)
{ }

bool RefusedBudget::acquire(uid_t uid)
{
    if (held.value(uid) >= perUser || !reserveLeft())
        return false;
    // fetch_sub returns the count before taking: at 1 the place is taken, at 0 or below the add
    // undoes it.
    if (left.fetch_sub(1, std::memory_order_relaxed) <= 0) {
        left.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ++held[uid];
    return true;
}

void RefusedBudget::release(uid_t uid)
{
    const auto found = held.find(uid);
    if (found == held.end())
        return;
    if (--found.value() <= 0)
        held.erase(found);
    left.fetch_add(1, std::memory_order_relaxed);
}

// Descriptors are handed out lowest first, so the lowest free one tells how many are in use.
int RefusedBudget::descriptorsLeft() const
{
    struct rlimit limit
    {
    };
    if (probe < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return INT_MAX;
    const int copy = ::fcntl(probe, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno == EMFILE ? 0 : INT_MAX;
    ::close(copy);
    // A soft limit of 1024 with 40 as the lowest free number gives 984.
    return limit.rlim_cur > rlim_t(copy) ? int(qMin<rlim_t>(limit.rlim_cur - copy, INT_MAX)) : 0;
}
