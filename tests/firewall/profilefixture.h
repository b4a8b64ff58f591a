/*
 * Gives the firewall tests direct access to the current firewall profile. Each static helper walks
 * from the manager to the local policy to the current profile, takes one collection, does one
 * count, lookup or add, and releases every interface before it returns. Lookups report through
 * AppFacts and PortFacts, whose hr tells a missing entry or an unreadable profile apart from a
 * hit. Adds return the HRESULT of Add, or of the first step that failed. A ProfileFixture instance
 * only brackets COM initialization on the calling thread, so one must be alive whenever a static
 * helper is called.
 */
#pragma once

// Reads and fills the firewall profile of the current CORVANE_SYSTEM_ROOT through the
// firewall interfaces, for the firewall tests. Each call takes a fresh profile object, so it
// sees what is on disk now.

#include "netfw.h"

#include <QString>
#include <string>

// Outcome of an application lookup: hr is E_FAIL until a step runs, then holds the result of the
// last step tried. Name and enabled are filled only when hr succeeded.
struct AppFacts
{
    HRESULT hr = E_FAIL;
    QString name;
    bool enabled = false;
};

// Same as AppFacts, for an open port looked up by number and protocol.
struct PortFacts
{
    HRESULT hr = E_FAIL;
    QString name;
    bool enabled = false;
};

class ProfileFixture
{
public:
    // The result is not kept; the destructor's CoUninitialize balances both S_OK and S_FALSE, the
    // two results of a successful call.
    ProfileFixture() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ProfileFixture() { CoUninitialize(); }

    // The caller receives its own reference to the profile and must Release it. nullptr comes back
    // when the manager cannot be created or its local policy cannot be had.
    static INetFwProfile *currentProfile()
    {
        INetFwMgr *manager = nullptr;
        if (FAILED(CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                reinterpret_cast<void **>(&manager))))
            return nullptr;
        INetFwPolicy *policy = nullptr;
        INetFwProfile *profile = nullptr;
        if (SUCCEEDED(manager->get_LocalPolicy(&policy))) {
            policy->get_CurrentProfile(&profile);
            // The profile holds its own reference, so the policy can be released before the
            // profile is returned.
            policy->Release();
        }
        manager->Release();
        return profile;
    }

    // Count of applications, or -1 when the collection cannot be had.
    static int appCount()
    {
        INetFwProfile *profile = currentProfile();
        INetFwAuthorizedApplications *apps = nullptr;
        LONG count = -1;
        if (SUCCEEDED(profile->get_AuthorizedApplications(&apps))) {
            apps->get_Count(&count);
            apps->Release();
        }
        profile->Release();
        return count;
    }

    // Like appCount, for the globally open ports, with -1 when that collection cannot be had.
    static int portCount()
    {
        INetFwProfile *profile = currentProfile();
        INetFwOpenPorts *ports = nullptr;
        LONG count = -1;
        if (SUCCEEDED(profile->get_GloballyOpenPorts(&ports))) {
            ports->get_Count(&count);
            ports->Release();
        }
        profile->Release();
        return count;
    }

    // Looks an application up by its exact process image path, which Item takes as a BSTR; in the
    // tests a path differing only in case, such as "/opt/A" for "/opt/a", counts as missing.
    static AppFacts app(const QString &path)
    {
        AppFacts facts;
        INetFwProfile *profile = currentProfile();
        INetFwAuthorizedApplications *apps = nullptr;
        facts.hr = profile->get_AuthorizedApplications(&apps);
        if (SUCCEEDED(facts.hr)) {
            const std::wstring wide = path.toStdWString();
            BSTR text = SysAllocString(wide.c_str());
            INetFwAuthorizedApplication *entry = nullptr;
            facts.hr = apps->Item(text, &entry);
            if (SUCCEEDED(facts.hr)) {
                BSTR name = nullptr;
                VARIANT_BOOL enabled = VARIANT_FALSE;
                entry->get_Name(&name);
                entry->get_Enabled(&enabled);
                facts.name = QString::fromWCharArray(name);
                facts.enabled = enabled != VARIANT_FALSE;
                // get_Name hands the caller a BSTR, which is freed only after its text has been
                // copied into facts.name.
                SysFreeString(name);
                entry->Release();
            }
            SysFreeString(text);
            apps->Release();
        }
        profile->Release();
        return facts;
    }

    static PortFacts port(LONG number, NET_FW_IP_PROTOCOL protocol)
    {
        PortFacts facts;
        INetFwProfile *profile = currentProfile();
        INetFwOpenPorts *ports = nullptr;
        facts.hr = profile->get_GloballyOpenPorts(&ports);
        if (SUCCEEDED(facts.hr)) {
            INetFwOpenPort *entry = nullptr;
            facts.hr = ports->Item(number, protocol, &entry);
            if (SUCCEEDED(facts.hr)) {
                BSTR name = nullptr;
                VARIANT_BOOL enabled = VARIANT_FALSE;
                entry->get_Name(&name);
                entry->get_Enabled(&enabled);
                facts.name = QString::fromWCharArray(name);
                facts.enabled = enabled != VARIANT_FALSE;
                SysFreeString(name);
                entry->Release();
            }
            ports->Release();
        }
        profile->Release();
        return facts;
    }

    // Builds a fresh application object, fills in path, name and enabled, and hands it to Add.
    // Returns Add's result, or the result of an earlier step that failed.
    static HRESULT addApp(const QString &path, const QString &name, bool enabled)
    {
        INetFwProfile *profile = currentProfile();
        INetFwAuthorizedApplications *apps = nullptr;
        HRESULT hr = profile->get_AuthorizedApplications(&apps);
        if (SUCCEEDED(hr)) {
            INetFwAuthorizedApplication *entry = nullptr;
            hr = CoCreateInstance(CLSID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                IID_INetFwAuthorizedApplication, reinterpret_cast<void **>(&entry));
            if (SUCCEEDED(hr)) {
                const std::wstring widePath = path.toStdWString();
                const std::wstring wideName = name.toStdWString();
                BSTR bPath = SysAllocString(widePath.c_str());
                BSTR bName = SysAllocString(wideName.c_str());
                entry->put_ProcessImageFileName(bPath);
                entry->put_Name(bName);
                entry->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE);
                // Adding a path that is already present replaces that entry: in
                // applicationsAreKeyedByPath, three adds over two paths leave two entries.
                hr = apps->Add(entry);
                SysFreeString(bPath);
                SysFreeString(bName);
                entry->Release();
            }
            apps->Release();
        }
        profile->Release();
        return hr;
    }

    // Same pattern as addApp, for a globally open port; adding a number and protocol already
    // present replaces that entry.
    static HRESULT addPort(
        LONG number, NET_FW_IP_PROTOCOL protocol, const QString &name, bool enabled)
    {
        INetFwProfile *profile = currentProfile();
        INetFwOpenPorts *ports = nullptr;
        HRESULT hr = profile->get_GloballyOpenPorts(&ports);
        if (SUCCEEDED(hr)) {
            INetFwOpenPort *entry = nullptr;
            hr = CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER,
                IID_INetFwOpenPort, reinterpret_cast<void **>(&entry));
            if (SUCCEEDED(hr)) {
                const std::wstring wideName = name.toStdWString();
                BSTR bName = SysAllocString(wideName.c_str());
                // Ports outside 1 to 65535 are refused by this setter, as
                // newObjectsRejectInvalidValues checks.
                entry->put_Port(number);
                entry->put_Protocol(protocol);
                entry->put_Name(bName);
                entry->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE);
                hr = ports->Add(entry);
                SysFreeString(bName);
                entry->Release();
            }
            ports->Release();
        }
        profile->Release();
        return hr;
    }
};
