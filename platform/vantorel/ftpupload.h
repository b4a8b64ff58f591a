#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vantorel {

struct UploadJob
{
    std::string host; // "name:port", "[v6]:port" or a host without port (21)
    std::string user;
    std::string password;
    std::string remotePath; // relative to the login folder; a leading "/" is ignored
    std::string localPath;
    std::string uniqueId;
    std::int64_t entityId = 0;
    std::string databaseName;
    int timeoutSeconds = 30;
};

struct UploadResult
{
    bool ok = false;
    std::string url; // on success: ftp://host:port/path, no credentials
    std::string note; // on success: how it went, when worth saying (plain FTP)
    std::string what; // on failure: what failed
    std::string reason; // on failure: the server's or libcurl's words
    std::int64_t size = -1;
    int attempts = 0;
};

// False when the job cannot be sent at all (missing texts, control characters that would end
// an FTP command, a host naming a user or a path).
bool isUploadJobAcceptable(const UploadJob &job);

// Sends one file, in explicit TLS when the server offers it (its certificate checked against
// the system's trust store; a check that fails fails the upload), else in plain FTP: STOR under a
// temporary name in the target folder (created when missing), a size check, then a rename to the
// final name. Failed transfers are tried again with growing pauses and resumed (APPE) from what the
// server already holds. Blocks until done; abort makes it give up at the next progress tick or
// pause.
UploadResult uploadFile(const UploadJob &job, const std::atomic<bool> &abort);

} // namespace vantorel
