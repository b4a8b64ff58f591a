#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opening the files of the backup folder without following a link that someone planted there:
// the service runs as root, and a link in place of a backup or compressed file would otherwise
// let it overwrite, or upload, any file of the machine. Header only, so that every program
// compiling a7zEncode has it. Any thread.

// A regular file opened for reading; -1 with errno set for a missing file, a symbolic link
// (ELOOP), a folder, a device or a pipe (EINVAL), whose open would also not block.
inline int openRegularFileForReading(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A new file for writing that only its owner may read and write. What was at path before is
// removed first (a link itself, never its target); a folder there, or anything that appears
// between the removal and the creation, makes it fail with -1.
inline int createPrivateFile(const char *path)
{
    if (::unlink(path) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}
