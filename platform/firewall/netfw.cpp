/*
 * Serves the firewall interfaces of netfw.h in-process, with entries kept in the profile file
 * through loadProfile and updateProfile rather than in memory. CoCreateInstance hands out a
 * Manager or a new entry object. From the Manager comes a Policy, from the Policy a Profile bound
 * to the file path of that moment, and each collection request reads the file anew into a
 * ProfileCollection snapshot. Entry objects only hold values until a collection's Add checks one
 * and writes it through under the file lock.
 */
#include "netfw.h"

#include "profilefile.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>

// Only the addresses of these constants matter, because CoCreateInstance compares ids by identity;
// a copied GUID with the same name is not recognised.
const CLSID CLSID_NetFwMgr = { "NetFwMgr" };
const CLSID CLSID_NetFwAuthorizedApplication = { "NetFwAuthorizedApplication" };
const CLSID CLSID_NetFwOpenPort = { "NetFwOpenPort" };
const IID IID_INetFwMgr = { "INetFwMgr" };
const IID IID_INetFwAuthorizedApplication = { "INetFwAuthorizedApplication" };
const IID IID_INetFwOpenPort = { "INetFwOpenPort" };

namespace {

// Apartment state of the calling thread: how often it initialised COM and in which mode.
thread_local int comInitCount = 0;
// Counts only while comInitCount is above zero; it is not reset when the count falls to zero, and
// the next first call overwrites it.
thread_local DWORD comMode = 0;

// The count starts at 1, so an object returned right after new carries exactly the caller's
// reference and needs no AddRef.
template<class Interface> class RefCounted : public Interface
{
public:
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        // Kept in a local before delete this, so the return does not read the freed object.
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs { 1 };
};

QString fromBstr(BSTR text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

BSTR toBstr(const QString &text)
{
    // Null when SysAllocString cannot allocate; getText turns that into E_OUTOFMEMORY.
    return SysAllocString(text.toStdWString().c_str());
}

// The caller owns the new BSTR and frees it with SysFreeString.
HRESULT getText(const QString &text, BSTR *out)
{
    if (!out)
        return E_POINTER;
    *out = toBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT getFlag(bool flag, VARIANT_BOOL *out)
{
    if (!out)
        return E_POINTER;
    *out = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Sets text from a caller's string; an empty one is refused and leaves text as it was.
HRESULT putText(BSTR value, QString &text)
{
    // SysStringLen gives 0 for a null BSTR too, so null and empty are both E_INVALIDARG.
    if (SysStringLen(value) == 0)
        return E_INVALIDARG;
    text = fromBstr(value);
    return S_OK;
}

// The properties both kinds of entry have: a name that may not be empty and the enabled flag.
template<class Interface, class Entry> class EntryObject : public RefCounted<Interface>
{
public:
    explicit EntryObject(const Entry &entry)
        : entry(entry)
    { }
    HRESULT get_Name(BSTR *name) override { return getText(entry.name, name); }
    HRESULT put_Name(BSTR name) override { return putText(name, entry.name); }
    HRESULT get_Enabled(VARIANT_BOOL *enabled) override { return getFlag(entry.enabled, enabled); }
    HRESULT put_Enabled(VARIANT_BOOL enabled) override
    {
        // Any non-zero value counts as enabled, not only VARIANT_TRUE; e.g. 1 is stored as true.
        entry.enabled = enabled != VARIANT_FALSE;
        return S_OK;
    }

    // Public so that ProfileCollection::Add can read it after dynamic_cast; puts change only this
    // copy until the object is added.
    Entry entry;
};

class AuthorizedApplication
    : public EntryObject<INetFwAuthorizedApplication, AuthorizedApplicationEntry>
{
public:
    explicit AuthorizedApplication(const AuthorizedApplicationEntry &entry = {})
        : EntryObject(entry)
    { }
    HRESULT get_ProcessImageFileName(BSTR *path) override { return getText(entry.path, path); }
    HRESULT put_ProcessImageFileName(BSTR path) override { return putText(path, entry.path); }
};

class OpenPort : public EntryObject<INetFwOpenPort, OpenPortEntry>
{
public:
    explicit OpenPort(const OpenPortEntry &entry = {})
        : EntryObject(entry)
    { }
    HRESULT get_Port(LONG *port) override
    {
        if (!port)
            return E_POINTER;
        *port = entry.port;
        return S_OK;
    }
    HRESULT put_Port(LONG port) override
    {
        // Port 0 can never be put, only kept from construction, which is why PortKind::complete
        // rejects 0 before Add.
        if (port < 1 || port > 65535)
            return E_INVALIDARG;
        entry.port = port;
        return S_OK;
    }
    HRESULT get_Protocol(NET_FW_IP_PROTOCOL *protocol) override
    {
        if (!protocol)
            return E_POINTER;
        *protocol = static_cast<NET_FW_IP_PROTOCOL>(entry.protocol);
        return S_OK;
    }
    HRESULT put_Protocol(NET_FW_IP_PROTOCOL protocol) override
    {
        // NET_FW_IP_PROTOCOL_ANY is refused too, matching what validPort accepts when the file is
        // read back.
        if (protocol != NET_FW_IP_PROTOCOL_TCP && protocol != NET_FW_IP_PROTOCOL_UDP)
            return E_INVALIDARG;
        entry.protocol = protocol;
        return S_OK;
    }
};

// What the two collections of a profile differ in: their interfaces, the object class of one
// entry, where the entries stand in the profile and what makes two entries the same.
struct ApplicationKind
{
    using Collection = INetFwAuthorizedApplications;
    using Item = INetFwAuthorizedApplication;
    using Object = AuthorizedApplication;
    using Entry = AuthorizedApplicationEntry;
    static QVector<Entry> &entries(ProfileContents &contents) { return contents.applications; }
    // Checked before writing so that Add fails with E_INVALIDARG rather than writing an entry that
    // parseProfile would call damage.
    static bool complete(const Entry &entry)
    {
        return !entry.path.isEmpty() && !entry.name.isEmpty();
    }
    // Paths compare exactly, so paths that differ only in case are separate entries.
    static bool sameKey(const Entry &a, const Entry &b) { return a.path == b.path; }
};

struct PortKind
{
    using Collection = INetFwOpenPorts;
    using Item = INetFwOpenPort;
    using Object = OpenPort;
    using Entry = OpenPortEntry;
    static QVector<Entry> &entries(ProfileContents &contents) { return contents.ports; }
    static bool complete(const Entry &entry) { return entry.port != 0 && !entry.name.isEmpty(); }
    static bool sameKey(const Entry &a, const Entry &b)
    {
        // TCP and UDP on one port are distinct: adding port 53 UDP leaves a port 53 TCP entry in
        // place.
        return a.port == b.port && a.protocol == b.protocol;
    }
};

// A collection as read when it was obtained. Add writes through to the profile file and
// replaces the entry of the same key; Item hands out copies.
template<class Kind> class ProfileCollection : public RefCounted<typename Kind::Collection>
{
public:
    using Entry = typename Kind::Entry;

    ProfileCollection(const QString &filePath, const QVector<Entry> &entries)
        : filePath(filePath)
        , entries(entries)
    { }
    HRESULT get_Count(LONG *count) override
    {
        if (!count)
            return E_POINTER;
        *count = entries.size();
        return S_OK;
    }
    // Rejects foreign or incomplete objects, then lets updateProfile reload the file under its
    // lock and change that fresh copy, so entries other processes added meanwhile survive.
    HRESULT Add(typename Kind::Item *item) override
    {
        // Only our own objects can be added, as with a COM server and its own classes.
        auto *ours = dynamic_cast<typename Kind::Object *>(item);
        if (!ours)
            return E_INVALIDARG;
        // The entry as it is at this call; later puts on the object do not reach the file.
        const Entry entry = ours->entry;
        if (!Kind::complete(entry))
            return E_INVALIDARG;
        ProfileContents written;
        const HRESULT hr = updateProfile(
            filePath,
            [&entry](ProfileContents &contents) {
                // Removing entries of the same key before appending keeps keys unique, and a
                // replaced entry moves to the end: re-adding the first of three applications makes
                // it the third.
                QVector<Entry> &list = Kind::entries(contents);
                list.erase(std::remove_if(list.begin(), list.end(),
                               [&entry](const Entry &e) { return Kind::sameKey(e, entry); }),
                    list.end());
                list.append(entry);
            },
            written);
        // The snapshot becomes the file as written, so Count may grow by more than one if other
        // processes added entries; on failure it stays as it was.
        if (SUCCEEDED(hr))
            entries = Kind::entries(written);
        return hr;
    }

protected:
    // A hit gives a new object holding a copy of the first matching entry, with one reference for
    // the caller; a miss leaves *item null.
    template<class Matches> HRESULT findItem(Matches matches, typename Kind::Item **item) const
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        for (const Entry &entry : entries) {
            if (matches(entry)) {
                *item = new typename Kind::Object(entry);
                return S_OK;
            }
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }

private:
    const QString filePath;
    QVector<Entry> entries;
};

class AuthorizedApplications final : public ProfileCollection<ApplicationKind>
{
public:
    using ProfileCollection::ProfileCollection;
    HRESULT Item(BSTR path, INetFwAuthorizedApplication **app) override
    {
        const QString wanted = fromBstr(path);
        // Searches the snapshot, not the file, so an entry another process added after this
        // collection was read is not found.
        return findItem([&wanted](const Entry &entry) { return entry.path == wanted; }, app);
    }
};

class OpenPorts final : public ProfileCollection<PortKind>
{
public:
    using ProfileCollection::ProfileCollection;
    HRESULT Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort **openPort) override
    {
        return findItem(
            [&](const Entry &entry) { return entry.port == port && entry.protocol == protocol; },
            openPort);
    }
};

class Profile : public RefCounted<INetFwProfile>
{
public:
    explicit Profile(const QString &filePath)
        : filePath(filePath)
    { }
    HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications **apps) override
    {
        return readCollection<AuthorizedApplications>(apps, &ProfileContents::applications);
    }
    HRESULT get_GloballyOpenPorts(INetFwOpenPorts **ports) override
    {
        return readCollection<OpenPorts>(ports, &ProfileContents::ports);
    }

private:
    // The collection as the profile file holds it now; *out stays null when it cannot be read.
    template<class Collection, class Interface, class Entries>
    HRESULT readCollection(Interface **out, Entries ProfileContents::*entries) const
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ProfileContents contents;
        const HRESULT hr = loadProfile(filePath, contents);
        if (FAILED(hr))
            return hr;
        *out = new Collection(filePath, contents.*entries);
        return S_OK;
    }

    const QString filePath;
};

class Policy : public RefCounted<INetFwPolicy>
{
public:
    HRESULT get_CurrentProfile(INetFwProfile **profile) override
    {
        if (!profile)
            return E_POINTER;
        *profile = new Profile(currentProfileFilePath());
        return S_OK;
    }
};

class Manager : public RefCounted<INetFwMgr>
{
public:
    HRESULT get_LocalPolicy(INetFwPolicy **policy) override
    {
        if (!policy)
            return E_POINTER;
        *policy = new Policy;
        return S_OK;
    }
};

} // namespace

HRESULT CoInitializeEx(void *, DWORD coInit)
{
    // Only the apartment bit is kept, so COINIT_DISABLE_OLE1DDE changes nothing. E.g. a first
    // COINIT_APARTMENTTHREADED call stores 2 and returns S_OK; a later COINIT_MULTITHREADED call
    // computes 0, differs, and returns RPC_E_CHANGED_MODE without counting.
    const DWORD mode = coInit & COINIT_APARTMENTTHREADED;
    if (comInitCount > 0 && comMode != mode)
        return RPC_E_CHANGED_MODE;
    comMode = mode;
    return comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // Calls beyond the successful CoInitializeEx calls leave the count at zero.
    if (comInitCount > 0)
        --comInitCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid, void **object)
{
    // The checks run in this order, so a null out pointer wins over every other error and an
    // uninitialised thread over a wrong class.
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (comInitCount == 0)
        return CO_E_NOTINITIALIZED;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    // Each class answers only its own interface id; e.g. CLSID_NetFwOpenPort with IID_INetFwMgr
    // gives E_NOINTERFACE.
    if (&clsid == &CLSID_NetFwMgr) {
        if (&iid != &IID_INetFwMgr)
            return E_NOINTERFACE;
        *object = static_cast<INetFwMgr *>(new Manager);
        return S_OK;
    }
    if (&clsid == &CLSID_NetFwAuthorizedApplication) {
        if (&iid != &IID_INetFwAuthorizedApplication)
            return E_NOINTERFACE;
        *object = static_cast<INetFwAuthorizedApplication *>(new AuthorizedApplication);
        return S_OK;
    }
    if (&clsid == &CLSID_NetFwOpenPort) {
        if (&iid != &IID_INetFwOpenPort)
            return E_NOINTERFACE;
        *object = static_cast<INetFwOpenPort *>(new OpenPort);
        return S_OK;
    }
    return REGDB_E_CLASSNOTREG;
}

BSTR SysAllocString(const OLECHAR *text)
{
    if (!text)
        return nullptr;
    const std::size_t length = std::wcslen(text);
    // Room for the terminating zero, which wmemcpy copies with the text; a failed malloc gives
    // null.
    auto *copy = static_cast<BSTR>(std::malloc((length + 1) * sizeof(OLECHAR)));
    if (copy)
        std::wmemcpy(copy, text, length + 1);
    return copy;
}

void SysFreeString(BSTR text)
{
    std::free(text);
}

unsigned SysStringLen(BSTR text)
{
    // Counts up to the first zero character.
    return text ? static_cast<unsigned>(std::wcslen(text)) : 0;
}
