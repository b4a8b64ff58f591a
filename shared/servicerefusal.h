#pragma once

#include <QString>

// The reason the service gives, in the close frame of code 1008, to a user it does not serve;
// written by the service and read by the client, which names the group in its advice. Any
// thread.

// "uid <uid> is not root and not in group <group>".
QString serviceRefusalReason(uint uid, const QString &group);

// The group named by a reason serviceRefusalReason wrote; empty for any other text.
QString refusedGroupOf(const QString &reason);
