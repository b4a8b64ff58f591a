#pragma once

#include <unistd.h>

// Owns a POSIX file descriptor and closes it when it goes out of scope; release() hands it
// back to the caller (for a close whose result matters). Not shared between threads.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : fd(fd)
    { }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    int release()
    {
        const int taken = fd;
        fd = -1;
        return taken;
    }

private:
    int fd;
};
