/*
 * Registers the running program with the manager under the controller's service name, used as
 * display name too, with the quoted program path as its command and startupType as its start type.
 * A description is added once the service exists, and both handles are closed before returning
 * whether the service was created.
 */
#include "qtservicebase_p.h"
#include "scmapi.h"

#include <cstdio>

bool QtServiceBasePrivate::install(const QString &account, const QString &password)
{
    if (!winServiceInit())
        return false;
    const ScmApi &api = scmApi();
    SC_HANDLE manager = api.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        std::printf("[install] OpenSCManager failed, error %s\r\n",
            scmErrorWithMeaning(scmLastError()).constData());
        return false;
    }
    QString user = account;
    // Example: svc becomes .\svc, an account of this machine, while host\svc is kept as given.
    if (!user.isEmpty() && !user.contains(QLatin1Char('\\')))
        user.prepend(QLatin1String(".\\"));
    if (user.endsWith(QLatin1String("\\LocalSystem")))
        user.clear();
    const bool withAccount = !user.isEmpty();
    const std::wstring name = controller.serviceName().toStdWString();
    const std::wstring command = (QLatin1Char('"') + filePath() + QLatin1Char('"')).toStdWString();
    const std::wstring wideUser = user.toStdWString();
    const std::wstring widePassword = password.toStdWString();
    // Without an account the service is also marked interactive; the password is sent only
    // together with an account and only when it is not empty.
    SC_HANDLE service = api.CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
        withAccount ? SERVICE_WIN32_OWN_PROCESS
                    : SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
        DWORD(startupType), SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
        withAccount ? wideUser.c_str() : nullptr,
        withAccount && !password.isEmpty() ? widePassword.c_str() : nullptr);
    if (service) {
        if (!serviceDescription.isEmpty()) {
            std::wstring description = serviceDescription.toStdWString();
            SERVICE_DESCRIPTIONW info { description.data() };
            // A failed description change is ignored; the service stays installed.
            api.ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info);
        }
        api.CloseServiceHandle(service);
    }
    api.CloseServiceHandle(manager);
    return service != nullptr;
}
