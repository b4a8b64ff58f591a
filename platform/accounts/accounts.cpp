/*
 * Looks up passwd and group entries through the reentrant calls, growing the buffer on ERANGE, and
 * decides from the UID_MIN line of /etc/login.defs whether a uid is a system account. Root or a
 * system account may serve logins; userText formats a uid, with its name, for messages.
 */
#include "accounts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>

namespace {

// Refused by isSystemAccount alongside any account named "nobody".
constexpr uid_t nobodyUid = 65534;
// An entry no bigger than this is one the system would not make.
constexpr size_t largestBuffer = size_t(1) << 24;

// Calls lookup(buffer, size) with a buffer that grows while the entry does not fit.
template<typename Lookup> bool withBuffer(Lookup lookup)
{
    std::vector<char> buffer(16384);
    for (;;) {
        const int error = lookup(buffer.data(), buffer.size());
        // Starting at 16384 and growing fourfold, the buffer stops at 16777216; an ERANGE at that
        // size returns false, as does any error other than 0.
        if (error != ERANGE || buffer.size() >= largestBuffer)
            return error == 0;
        buffer.resize(buffer.size() * 4);
    }
}

} // namespace

bool accountOf(uid_t uid, Account &account)
{
    return withBuffer([&](char *buffer, size_t size) {
        passwd storage {};
        passwd *found = nullptr;
        const int error = ::getpwuid_r(uid, &storage, buffer, size, &found);
        if (error != 0)
            return error;
        // A return of 0 with no entry means the uid has none; ENOENT makes withBuffer report
        // false.
        if (!found)
            return ENOENT;
        account.uid = found->pw_uid;
        account.group = found->pw_gid;
        account.name = found->pw_name;
        return 0;
    });
}

bool groupNamed(const std::string &name, gid_t &gid)
{
    return withBuffer([&](char *buffer, size_t size) {
        group storage {};
        group *found = nullptr;
        const int error = ::getgrnam_r(name.c_str(), &storage, buffer, size, &found);
        if (error != 0)
            return error;
        if (!found)
            return ENOENT;
        gid = found->gr_gid;
        return 0;
    });
}

bool groupsOf(const Account &account, std::vector<gid_t> &groups)
{
    groups.resize(64);
    for (;;) {
        int count = int(groups.size());
        // When the list is too small, getgrouplist fails and sets count to the number needed; the
        // vector grows to it and the call runs again.
        if (::getgrouplist(account.name.c_str(), account.group, groups.data(), &count) >= 0) {
            groups.resize(size_t(count));
            return true;
        }
        // A count no larger than the buffer after a failure is no answer at all.
        if (count <= int(groups.size()))
            return false;
        groups.resize(size_t(count));
    }
}

uid_t firstLoginUid()
{
    // The file is read again on each call; without it, or without a positive UID_MIN line, the
    // first login uid is 1000.
    std::FILE *defs = std::fopen("/etc/login.defs", "re");
    if (!defs)
        return 1000;
    uid_t first = 1000;
    char line[512];
    while (std::fgets(line, sizeof line, defs)) {
        char key[64];
        unsigned long value = 0;
        // A commented line such as "#UID_MIN 500" reads its key as "#UID_MIN" and is passed over.
        if (std::sscanf(line, " %63s %lu", key, &value) == 2 && std::strcmp(key, "UID_MIN") == 0
            && value > 0) {
            first = uid_t(value);
            break;
        }
    }
    std::fclose(defs);
    return first;
}

bool isSystemAccount(uid_t uid)
{
    Account account;
    // With UID_MIN 1000, uid 999 counts only when passwd has an entry for it.
    return uid != 0 && uid != nobodyUid && uid < firstLoginUid() && accountOf(uid, account)
        && account.name != "nobody";
}

bool mayServeLogins(uid_t uid)
{
    return uid == 0 || isSystemAccount(uid);
}

std::string userText(uid_t uid)
{
    Account account;
    // A uid without an entry reads as "uid 4242 (no such user)".
    const std::string name = accountOf(uid, account) ? account.name : "no such user";
    return "uid " + std::to_string(uid) + " (" + name + ")";
}
