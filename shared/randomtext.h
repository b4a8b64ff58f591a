#pragma once

#include <QString>

// count letters of "a..zA..Z", for connection names and the device id. Any thread: each call
// seeds its own generator from the system's random generator.
QString randomLetters(int count);
