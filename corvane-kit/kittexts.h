#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

// The tool's own texts, shown as they stand.
namespace KitTexts {

inline QString caption()
{
    return QStringLiteral("CorvaneKit");
}
// Title of the tool's message boxes: the program's name, as the system gives it.
inline QString boxTitle()
{
    return QStringLiteral("corvane-kit");
}
inline QString done()
{
    return QStringLiteral("执行完毕!");
}
// After the automatic sequence that corvane-desk's repair started, corvane-desk having ended.
inline QString doneStartDeskAgain()
{
    return done() + QStringLiteral("\r\n请重新启动 corvane-desk。");
}
// %1: full path of the service program.
inline QString missingFile()
{
    return QStringLiteral("缺失文件: %1\r\n请重新下载最新安装包!");
}
inline QString aboutEntry()
{
    return QStringLiteral("关于 corvane-kit(&A)...");
}
inline QString aboutCaption()
{
    return QStringLiteral("关于 corvane-kit");
}
inline QString aboutVersion()
{
    return QStringLiteral("corvane-kit，版本 1.0");
}
inline QString ok()
{
    return QStringLiteral("确定");
}
// %1: the command, %2: the terminal program that did not run it.
inline QString notRun()
{
    return QStringLiteral("未能执行: %1\r\n终端程序 %2 没有运行该命令。");
}
// %1: the command.
inline QString notStarted()
{
    return QStringLiteral("未能执行: %1\r\n服务程序无法启动。");
}
// %1: the command, %2: the line that says how it failed.
inline QString stepFailed()
{
    return QStringLiteral("执行失败: %1\r\n%2");
}
// %1: the command, shown in a terminal that closed before it ended.
inline QString notEnded()
{
    return QStringLiteral("未能确认: %1\r\n终端在该命令结束前关闭。");
}
// %1: the command, %2: seconds waited.
inline QString stillRunning()
{
    return QStringLiteral("未能确认: %1\r\n该命令 %2 秒后仍未结束。");
}
inline QString endedBySignal()
{
    return QStringLiteral("服务程序异常终止。");
}
// %1: the exit code.
inline QString exitCode()
{
    return QStringLiteral("退出码 %1");
}
// Why the tool could not get the rights: pkexec is not installed...
inline QString pkexecMissing()
{
    return QStringLiteral("corvane-kit 需要管理员权限，但没有安装 pkexec（/usr/bin/pkexec）。"
                          "\r\n请安装 pkexec（apt-get install pkexec），或以 root 身份运行。");
}
// ...pkexec answered "Not authorized"...
inline QString pkexecNotAuthorized()
{
    return QStringLiteral("corvane-kit 需要管理员权限，pkexec 回答未获授权（Not authorized）。"
                          "\r\n请以管理员的密码确认，或以 root 身份运行。");
}
// ...no polkit authentication agent runs to ask for the password (a bare window-manager
// session, or the tool started from a menu without a terminal)...
inline QString pkexecNoAgent()
{
    return QStringLiteral("corvane-kit 需要管理员权限，但当前没有运行 polkit 认证代理，"
                          "pkexec 无法询问密码。"
                          "\r\n请启动桌面环境自带的认证代理，或安装并运行另一个，例如 lxpolkit："
                          "\r\napt-get install lxpolkit\r\nlxpolkit &"
                          "\r\n之后重新打开 corvane-kit，或以 root 身份运行。");
}
// ...or pkexec failed otherwise; %1: what it said.
inline QString pkexecFailed()
{
    return QStringLiteral("corvane-kit 需要管理员权限，pkexec 未能提升权限: %1"
                          "\r\n请以 root 身份运行。");
}

// The switch list of the help group, one entry per line.
inline QStringList helpLines()
{
    return {
        QStringLiteral("corvane-agent -[i|u|t|p|r|c|v|f|h]"),
        QStringLiteral("  -i(nstall)[account][password] : Install the service, optionally using "
                       "given account and password"),
        QStringLiteral("  -u(ninstall) : Uninstall the service."),
        QStringLiteral("  -t(erminate) : Stop the service."),
        QStringLiteral("  -p(ause) : Pause the service."),
        QStringLiteral("  -r(esume) : Resume a paused service."),
        QStringLiteral("  -c(ommand) num : Send command code num to the service."),
        QStringLiteral("  -v(ersion) : Print version and status information."),
        QStringLiteral("  -f(irewall) : Add rules to firewall."),
        QStringLiteral("  -h(elp) : Show this help"),
        QStringLiteral("  No arguments : Start the service."),
    };
}

// Qt's labels break lines at "\n" and would draw the "\r" of a Windows line end.
inline QString forDisplay(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

} // namespace KitTexts
