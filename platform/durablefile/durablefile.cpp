#include "durablefile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString failure(const char *step, const QString &path, int error)
{
    return QStringLiteral("cannot %1 %2: %3")
        .arg(QLatin1String(step), path, qt_error_string(error));
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *at = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, at, size_t(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        at += done;
        left -= done;
    }
    return true;
}

} // namespace

QString replaceFileWhole(const QString &path, const QByteArray &bytes, mode_t mode, int *error)
{
    QByteArray temp = QFile::encodeName(path) + QByteArrayLiteral(".XXXXXX");
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return failure("create a file beside", path, errno);
    }
    // Buffered writers (QSaveFile among them) report a failed flush too late: the rename then
    // puts an empty or cut file in place of the only copy. Each step is checked here, and the
    // rename comes only after fsync said the bytes are on the disk.
    const char *step = nullptr;
    if (::fchmod(fd, mode) != 0)
        step = "set the rights of";
    else if (!writeAll(fd, bytes))
        step = "write";
    else if (::fsync(fd) != 0)
        step = "flush to disk";
    int failed = errno;
    if (::close(fd) != 0 && !step) {
        step = "close";
        failed = errno;
    }
    if (!step && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        step = "replace";
        failed = errno;
    }
    if (step) {
        ::unlink(temp.constData());
        if (error)
            *error = failed;
        return failure(step, path, failed);
    }
    // The rename itself reaches the disk with the folder. The new file is whole and in place
    // either way; a folder that cannot be synced (some file systems refuse) changes nothing.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return QString();
}
