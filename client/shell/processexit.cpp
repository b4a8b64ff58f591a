#include "processexit.h"

#include <cstdio>
#include <unistd.h>

void exitProcessNow(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}
