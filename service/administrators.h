#pragma once

#include <QString>

#include <sys/types.h>

// Who may use the local API: root, the service's own user and the members of one system group.
// The group is named by a constant; tests name another one through CORVANE_ADMIN_GROUP. Any
// thread.

inline constexpr char administratorsGroupName[] = "corvane";

// CORVANE_ADMIN_GROUP when set and not empty, else "corvane".
QString administratorsGroup();

// True for root, the service's own user, and a user whose primary or supplementary groups
// hold the group. A user or group the system does not know is no administrator.
bool isAdministrator(uid_t uid);

// Creates the group as a system group when it is missing, but only when the system root is the
// real "/": a test root leaves the machine's groups alone. True when the group exists
// afterwards or was left alone on purpose.
bool ensureAdministratorsGroup();
