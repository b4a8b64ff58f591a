/*
 * Adds a Windows Firewall application rule for this program and a TCP port rule for the stored
 * service port, through the COM firewall profile. addFirewallRules builds the names and the path,
 * and addFirewallRule validates them and brackets the COM work. addRule drives either rule kind
 * through the shared steps: check whether the rule is there and enabled, and if not, create an
 * item, fill its fields and name, and add it to the profile's collection. Scoped owners free every
 * COM pointer and BSTR, and each failed step prints its name and HRESULT.
 */
#include "firewallrules.h"

#include "programpaths.h"
#include "servicephrases.h"
#include "serviceport.h"

#include <QDebug>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// HRESULTs print as the eight hex digits of their 32 bits, whatever the width of long.
unsigned long hexOf(HRESULT hr)
{
    // Going through 32 bits makes a failure code such as E_OUTOFMEMORY print as 8007000E instead
    // of being sign-extended where long is wider.
    return static_cast<std::uint32_t>(hr);
}

// A step of the firewall profile that failed, with its HRESULT.
void printStepFailed(const char *step, unsigned long hr)
{
    std::printf(ServicePhrases::kFirewallStepFailed, step, hr);
}

// printf's own wide conversion gives up on non-ASCII text in the "C" locale of a service.
QByteArray utf8(const wchar_t *text)
{
    return QString::fromWCharArray(text).toUtf8();
}

// Owns one COM reference and releases it on scope exit; copying is deleted so that a reference is
// never released twice. Callers pass &ptr to the COM functions that fill it.
template<class T> class Released
{
public:
    Released() = default;
    Released(const Released &) = delete;
    Released &operator=(const Released &) = delete;
    ~Released()
    {
        if (ptr)
            ptr->Release();
    }
    T *ptr = nullptr;
};

// Owns a BSTR and frees it on scope exit; SysFreeString does nothing for a null string, so a
// failed allocation needs no separate path.
class FreedBstr
{
public:
    explicit FreedBstr(BSTR text)
        : text(text)
    { }
    ~FreedBstr() { SysFreeString(text); }
    FreedBstr(const FreedBstr &) = delete;
    FreedBstr &operator=(const FreedBstr &) = delete;
    BSTR text;
};

HRESULT WindowsFirewallInitialize(INetFwProfile **profile)
{
    *profile = nullptr;
    Released<INetFwMgr> manager;
    HRESULT hr = CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
        reinterpret_cast<void **>(&manager.ptr));
    if (FAILED(hr)) {
        printStepFailed("CoCreateInstance", hexOf(hr));
        return hr;
    }
    Released<INetFwPolicy> policy;
    hr = manager.ptr->get_LocalPolicy(&policy.ptr);
    if (FAILED(hr)) {
        printStepFailed("get_LocalPolicy", hexOf(hr));
        return hr;
    }
    // The manager and the policy are released on return; the profile's reference passes to the
    // caller.
    hr = policy.ptr->get_CurrentProfile(profile);
    if (FAILED(hr))
        printStepFailed("get_CurrentProfile", hexOf(hr));
    return hr;
}

// What an application rule and a port rule differ in; addRule and ruleIsEnabled hold the
// steps they share, with the console lines of each step.
struct AppRule
{
    using Collection = INetFwAuthorizedApplications;
    using Item = INetFwAuthorizedApplication;
    static constexpr const char *checkName = "WindowsFirewallAppIsEnabled";
    static constexpr const char *collectionName = "get_AuthorizedApplications";
    static const CLSID &itemClass() { return CLSID_NetFwAuthorizedApplication; }
    static const IID &itemInterface() { return IID_INetFwAuthorizedApplication; }
    static HRESULT collection(INetFwProfile *profile, Collection **out)
    {
        return profile->get_AuthorizedApplications(out);
    }

    // A path that is not in the list is simply not there: S_OK with no item.
    HRESULT find(Collection *apps, Item **item) const
    {
        FreedBstr bstrPath(SysAllocString(path));
        if (!bstrPath.text) {
            printStepFailed("SysAllocString", hexOf(E_OUTOFMEMORY));
            return E_OUTOFMEMORY;
        }
        apps->Item(bstrPath.text, item);
        return S_OK;
    }
    HRESULT putFields(Item *app) const
    {
        FreedBstr bstrPath(SysAllocString(path));
        if (!bstrPath.text) {
            printStepFailed("SysAllocString", hexOf(E_OUTOFMEMORY));
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = app->put_ProcessImageFileName(bstrPath.text);
        if (FAILED(hr))
            printStepFailed("put_ProcessImageFileName", hexOf(hr));
        return hr;
    }
    void printState(bool enabled) const
    {
        std::printf(enabled ? "Authorized application %s is enabled in the firewall.\n"
                            : "Authorized application %s is disabled in the firewall.\n",
            utf8(path).constData());
    }
    void printAdded() const
    {
        std::printf(
            "Authorized application %s is now enabled in the firewall.\n", utf8(path).constData());
    }

    const wchar_t *path;
};

struct PortRule
{
    using Collection = INetFwOpenPorts;
    using Item = INetFwOpenPort;
    static constexpr const char *checkName = "WindowsFirewallPortIsEnabled";
    static constexpr const char *collectionName = "get_GloballyOpenPorts";
    static const CLSID &itemClass() { return CLSID_NetFwOpenPort; }
    static const IID &itemInterface() { return IID_INetFwOpenPort; }
    static HRESULT collection(INetFwProfile *profile, Collection **out)
    {
        return profile->get_GloballyOpenPorts(out);
    }

    HRESULT find(Collection *ports, Item **item) const
    {
        // Rules are keyed by the port and protocol together, so TCP 8080 and UDP 8080 are separate
        // entries.
        ports->Item(port, protocol, item);
        return S_OK;
    }
    HRESULT putFields(Item *openPort) const
    {
        HRESULT hr = openPort->put_Port(port);
        if (FAILED(hr)) {
            printStepFailed("put_Port", hexOf(hr));
            return hr;
        }
        hr = openPort->put_Protocol(protocol);
        if (FAILED(hr))
            printStepFailed("put_Protocol", hexOf(hr));
        return hr;
    }
    void printState(bool enabled) const
    {
        std::printf(enabled ? "Port %ld is open in the firewall.\n"
                            : "Port %ld is not open in the firewall.\n",
            static_cast<long>(port));
    }
    void printAdded() const
    {
        std::printf("Port %ld is now open in the firewall.\n", static_cast<long>(port));
    }

    LONG port;
    NET_FW_IP_PROTOCOL protocol;
};

// Leaves enabled false unless an item is found and its flag is set; the state is printed whether
// the rule was found or not.
template<class Rule> HRESULT ruleIsEnabled(INetFwProfile *profile, const Rule &rule, bool &enabled)
{
    enabled = false;
    Released<typename Rule::Collection> collection;
    HRESULT hr = Rule::collection(profile, &collection.ptr);
    if (FAILED(hr)) {
        printStepFailed(Rule::collectionName, hexOf(hr));
        return hr;
    }
    Released<typename Rule::Item> item;
    hr = rule.find(collection.ptr, &item.ptr);
    if (FAILED(hr))
        return hr;
    if (item.ptr) {
        VARIANT_BOOL flag = VARIANT_FALSE;
        hr = item.ptr->get_Enabled(&flag);
        if (FAILED(hr)) {
            printStepFailed("get_Enabled", hexOf(hr));
            return hr;
        }
        // VARIANT_TRUE is -1, so any value other than VARIANT_FALSE counts as enabled.
        enabled = flag != VARIANT_FALSE;
    }
    rule.printState(enabled);
    return S_OK;
}

// Adds the rule unless it is there and enabled already.
template<class Rule> HRESULT addRule(INetFwProfile *profile, const Rule &rule, const wchar_t *name)
{
    bool enabled = false;
    HRESULT hr = ruleIsEnabled(profile, rule, enabled);
    if (FAILED(hr)) {
        printStepFailed(Rule::checkName, hexOf(hr));
        return hr;
    }
    // A rule that exists but is disabled falls through and goes through the add steps with the
    // same fields.
    if (enabled)
        return S_OK;

    // ruleIsEnabled released its collection, so the collection is fetched again for the add.
    Released<typename Rule::Collection> collection;
    hr = Rule::collection(profile, &collection.ptr);
    if (FAILED(hr)) {
        printStepFailed(Rule::collectionName, hexOf(hr));
        return hr;
    }
    Released<typename Rule::Item> item;
    // The item is created on its own and filled in before Add, so a failing field returns before
    // the item reaches the collection.
    hr = CoCreateInstance(Rule::itemClass(), nullptr, CLSCTX_INPROC_SERVER, Rule::itemInterface(),
        reinterpret_cast<void **>(&item.ptr));
    if (FAILED(hr)) {
        printStepFailed("CoCreateInstance", hexOf(hr));
        return hr;
    }
    hr = rule.putFields(item.ptr);
    if (FAILED(hr))
        return hr;
    FreedBstr bstrName(SysAllocString(name));
    // SysStringLen of a null string is 0, so a failed allocation stops here; an empty name stops
    // here as well.
    if (SysStringLen(bstrName.text) == 0) {
        hr = E_OUTOFMEMORY;
        printStepFailed("SysAllocString", hexOf(hr));
        return hr;
    }
    hr = item.ptr->put_Name(bstrName.text);
    if (FAILED(hr)) {
        printStepFailed("put_Name", hexOf(hr));
        return hr;
    }
    hr = collection.ptr->Add(item.ptr);
    if (FAILED(hr)) {
        printStepFailed("Add", hexOf(hr));
        return hr;
    }
    rule.printAdded();
    return S_OK;
}

} // namespace

HRESULT WindowsFirewallAddApp(INetFwProfile *profile, const wchar_t *path, const wchar_t *name)
{
    // The temporary rule lives until addRule returns, which is as long as path must stay valid.
    return addRule(profile, AppRule { path }, name);
}

HRESULT WindowsFirewallPortAdd(
    INetFwProfile *profile, LONG port, NET_FW_IP_PROTOCOL protocol, const wchar_t *name)
{
    return addRule(profile, PortRule { port, protocol }, name);
}

bool addFirewallRule(int port, const QString &portRuleName, const QString &appPath,
    const QString &appRuleName, QString &message)
{
    // A path of one character or less is not taken as a program, and the file must exist as a
    // regular file.
    const bool appValid = appPath.size() > 1 && QFileInfo(appPath).isFile();
    const bool portValid = port >= 1 && port <= 65536;
    // Both failures are printed before returning, so one call reports each bad argument.
    if (!appValid || !portValid) {
        if (!appValid)
            std::printf(ServicePhrases::kFirewallNoProgram, appPath.toLocal8Bit().constData());
        if (!portValid)
            std::printf(ServicePhrases::kFirewallNoPort, port);
        message = QStringLiteral("无效参数");
        return false;
    }

    const HRESULT comInit
        = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Another mode on this thread is fine: COM is usable, just not ours to uninitialise.
    if (comInit != RPC_E_CHANGED_MODE && FAILED(comInit)) {
        message = QStringLiteral("CoInitializeEx failed!");
        return false;
    }

    bool result = false;
    {
        // The scope ends the profile's reference before CoUninitialize, and the wide strings keep
        // the buffers passed to COM alive through every call.
        Released<INetFwProfile> profile;
        const std::wstring path = appPath.toStdWString();
        const std::wstring appName = appRuleName.toStdWString();
        const std::wstring portName = portRuleName.toStdWString();
        // Each step runs only after the one before it succeeded, and message names the first step
        // that failed.
        if (FAILED(WindowsFirewallInitialize(&profile.ptr))) {
            message = QStringLiteral("WindowsFirewallInitialize failed!");
        } else if (FAILED(WindowsFirewallAddApp(profile.ptr, path.c_str(), appName.c_str()))) {
            message = QStringLiteral("WindowsFirewallAddApp failed!");
        } else if (FAILED(WindowsFirewallPortAdd(
                       profile.ptr, port, NET_FW_IP_PROTOCOL_TCP, portName.c_str()))) {
            message = QStringLiteral("WindowsFirewallPortAdd failed!");
        } else {
            result = true;
        }
    }
    // S_FALSE, from a thread already in this mode, also counts as success, so each successful
    // CoInitializeEx is balanced here.
    if (SUCCEEDED(comInit))
        CoUninitialize();
    return result;
}

bool addFirewallRules(const QString &serviceName)
{
    // A port of zero or less is not announced, and addFirewallRule then rejects it as invalid.
    const int port = readServicePort();
    if (port > 0)
        std::printf("[INFO] local listen port %d\r\n", port);
    const QString portRuleName = QStringLiteral("%1 listen port").arg(serviceName);
    const QString appRuleName = QStringLiteral("%1 system service ").arg(serviceName);
    const QString appPath = moduleFilePath();

    QString message;
    const bool added = addFirewallRule(port, portRuleName, appPath, appRuleName, message);
    // The debug output is unbuffered; keep the console lines ahead of it.
    std::fflush(stdout);
    if (added) {
        qDebug().noquote() << QStringLiteral("add fireware rule success \r\n");
        if (port > 0)
            qDebug().noquote() << QStringLiteral("add fireware port rule ")
                    + QStringLiteral("%1 %2").arg(QString::number(port), portRuleName);
        qDebug().noquote() << QStringLiteral("add fireware app rule ")
                + QStringLiteral("%1 %2").arg(appPath, appRuleName);
    } else {
        qDebug().noquote() << QString::asprintf(
            ServicePhrases::kFirewallRuleFailed, qUtf8Printable(message));
    }
    // The outcome is reported only through the console and debug lines; the caller always gets
    // true.
    return true;
}
