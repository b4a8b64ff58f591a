#pragma once

// The Windows Firewall COM interfaces of the current profile, as corvane-agent uses them,
// over a profile file of our own: <root>/var/lib/corvane/firewall/profile.ini, root being
// CORVANE_SYSTEM_ROOT (default "/"). The kernel firewall is not programmed.
//
// Objects are reference counted as in COM: each object handed out carries one reference that
// the caller gives back with Release(). CoCreateInstance works only on a thread that called
// CoInitializeEx. Objects are not shared between threads; separate processes may add to the
// same profile at once (writes are locked and atomic).

#include <cstdint>

using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using VARIANT_BOOL = short;
using OLECHAR = wchar_t;
using BSTR = OLECHAR *;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr HRESULT hresultFromBits(std::uint32_t bits)
{
    return static_cast<HRESULT>(bits);
}
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error)
{
    return error == 0 ? 0 : hresultFromBits((error & 0xFFFFu) | 0x80070000u);
}

constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_DISK_FULL = 112;
constexpr std::uint32_t ERROR_FILE_CORRUPT = 1392;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = hresultFromBits(0x80004005u);
constexpr HRESULT E_POINTER = hresultFromBits(0x80004003u);
constexpr HRESULT E_NOINTERFACE = hresultFromBits(0x80004002u);
constexpr HRESULT E_OUTOFMEMORY = hresultFromBits(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = hresultFromBits(0x80070057u);
constexpr HRESULT E_ACCESSDENIED = hresultFromBits(0x80070005u);
constexpr HRESULT RPC_E_CHANGED_MODE = hresultFromBits(0x80010106u);
constexpr HRESULT CO_E_NOTINITIALIZED = hresultFromBits(0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresultFromBits(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = hresultFromBits(0x80040110u);

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Class and interface ids are compared by identity: use the constants below.
struct GUID
{
    const char *name;
};
using CLSID = GUID;
using IID = GUID;
using REFCLSID = const CLSID &;
using REFIID = const IID &;

extern const CLSID CLSID_NetFwMgr;
extern const CLSID CLSID_NetFwAuthorizedApplication;
extern const CLSID CLSID_NetFwOpenPort;
extern const IID IID_INetFwMgr;
extern const IID IID_INetFwAuthorizedApplication;
extern const IID IID_INetFwOpenPort;

enum NET_FW_IP_PROTOCOL
{
    NET_FW_IP_PROTOCOL_TCP = 6,
    NET_FW_IP_PROTOCOL_UDP = 17,
    NET_FW_IP_PROTOCOL_ANY = 256,
};

class IUnknown
{
public:
    virtual ULONG AddRef() = 0;
    // Drops one reference; the object is destroyed with the last one.
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// A new object is enabled and has neither path nor name; put both before Add.
class INetFwAuthorizedApplication : public IUnknown
{
public:
    virtual HRESULT get_Name(BSTR *name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_ProcessImageFileName(BSTR *path) = 0;
    virtual HRESULT put_ProcessImageFileName(BSTR path) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL *enabled) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
};

// The profile's authorised applications as read when the collection was obtained; Add writes
// through to the profile file at once and replaces an entry of the same path. Objects from
// Item are copies: a change to one takes effect when it is added again.
class INetFwAuthorizedApplications : public IUnknown
{
public:
    virtual HRESULT get_Count(LONG *count) = 0;
    virtual HRESULT Add(INetFwAuthorizedApplication *app) = 0;
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the path is not in the list.
    virtual HRESULT Item(BSTR path, INetFwAuthorizedApplication **app) = 0;
};

// A new object is enabled, TCP, port 0 and without a name; put port and name before Add.
class INetFwOpenPort : public IUnknown
{
public:
    virtual HRESULT get_Name(BSTR *name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Port(LONG *port) = 0;
    virtual HRESULT put_Port(LONG port) = 0; // 1..65535, else E_INVALIDARG
    virtual HRESULT get_Protocol(NET_FW_IP_PROTOCOL *protocol) = 0;
    virtual HRESULT put_Protocol(NET_FW_IP_PROTOCOL protocol) = 0; // TCP or UDP
    virtual HRESULT get_Enabled(VARIANT_BOOL *enabled) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
};

// Same contract as INetFwAuthorizedApplications, keyed by port and protocol.
class INetFwOpenPorts : public IUnknown
{
public:
    virtual HRESULT get_Count(LONG *count) = 0;
    virtual HRESULT Add(INetFwOpenPort *port) = 0;
    virtual HRESULT Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort **openPort) = 0;
};

// Getting a collection reads the profile file: a missing file is an empty profile, a damaged
// one fails with HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT) and is left as it is.
class INetFwProfile : public IUnknown
{
public:
    virtual HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications **apps) = 0;
    virtual HRESULT get_GloballyOpenPorts(INetFwOpenPorts **ports) = 0;
};

class INetFwPolicy : public IUnknown
{
public:
    // The profile of the system root as it is at this call.
    virtual HRESULT get_CurrentProfile(INetFwProfile **profile) = 0;
};

class INetFwMgr : public IUnknown
{
public:
    virtual HRESULT get_LocalPolicy(INetFwPolicy **policy) = 0;
};

// S_OK on the first call of a thread, S_FALSE on a further one in the same mode,
// RPC_E_CHANGED_MODE when the thread is already in the other mode (and then no
// CoUninitialize is owed).
HRESULT CoInitializeEx(void *reserved, DWORD coInit);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid, void **object);

// A copy of the zero-terminated text (null for null); free it with SysFreeString.
BSTR SysAllocString(const OLECHAR *text);
void SysFreeString(BSTR text);
unsigned SysStringLen(BSTR text);
