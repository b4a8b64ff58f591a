#pragma once

#include <curl/curl.h>

#include <string>

namespace vantorel {

// The FTP connections of one upload that go to this machine (a loopback address, or a name such
// as localhost that resolves to one): libcurl would connect and send the login at once, and any
// local user may listen on a free port, beside the FTP server or in its place while it is down.
// So such a connection is made here, through libcurl's open-socket callback, and handed over
// only when the kernel names root or a system account as the owner of the server's end; the
// control connection and every data connection alike. Connections to other machines are left
// to libcurl as they are. Lives with its curl handle, on the upload's thread.
class ServerLoginCheck
{
public:
    // Installs the callbacks on the handle (again after every curl_easy_reset).
    void install(CURL *curl, long connectTimeoutSeconds);
    // Forgets what the last request met.
    void clear();
    // Why the last request reached no server, when this check stopped it: a server of another
    // user, or a local connection that failed; empty otherwise.
    const std::string &refusal() const;

private:
    static curl_socket_t openSocket(void *check, curlsocktype purpose, curl_sockaddr *address);
    static int socketOptions(void *check, curl_socket_t socket, curlsocktype purpose);
    curl_socket_t open(curlsocktype purpose, const curl_sockaddr &address);

    long timeoutSeconds = 30;
    // The socket connected and checked here that libcurl is about to take.
    curl_socket_t connected = CURL_SOCKET_BAD;
    std::string ownerRefusal;
    std::string connectFailure;
};

} // namespace vantorel
