#pragma once

// Makes the "local 8-bit" encoding UTF-8, whatever the caller's locale, so that unique ids
// and the settings-file key come out the same for every user. Both programs call it first.
void useUtf8ForLocalEncoding();
