#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The system's users and groups, read with the reentrant calls of the C library (their buffer
// grown as an entry needs), and which accounts the system made for its services. No Qt. Any
// thread.

struct Account
{
    uid_t uid = 0;
    gid_t group = 0; // the primary group
    std::string name;
};

// False when the system knows no such user, or could not say.
bool accountOf(uid_t uid, Account &account);
// False when the system knows no such group, or could not say.
bool groupNamed(const std::string &name, gid_t &gid);
// The account's primary and supplementary groups; false when they cannot be read.
bool groupsOf(const Account &account, std::vector<gid_t> &groups);

// The first user id of the login range: UID_MIN of /etc/login.defs, 1000 when it names none.
uid_t firstLoginUid();

// An account made for a service, which no user who logs in can act as: a user the system
// knows, below the login range, neither root nor nobody (the stand-in for unmapped users).
bool isSystemAccount(uid_t uid);

// Root or a system account: the users a server on this machine may belong to for a login of
// ours to be sent to it.
bool mayServeLogins(uid_t uid);

// "uid 65534 (nobody)"; "uid 4242 (no such user)" for a user the system does not know.
std::string userText(uid_t uid);
