#pragma once

// The lines corvane-agent prints when a switch fails, written once for both sides: the service
// framework, the firewall switch and the service manager print with them, and corvane-kit
// reads a step's output with them, so a line reworded here is reworded for both. Each is a
// printf format (%s, %d, %08lx) that begins the line it is printed on; a reason may follow it
// on the same line. Constants only, no Qt; any thread.
namespace ServicePhrases {

// Failures of the switches, whatever the switch.
inline constexpr char kInstallFailed[] = "The service %s could not be installed";
inline constexpr char kUninstallFailed[] = "The service %s could not be uninstalled";
inline constexpr char kStopFailed[] = "The service could not be stopped.";
inline constexpr char kPauseFailed[] = "The service could not be paused.";
inline constexpr char kResumeFailed[] = "The service could not be resumed.";
inline constexpr char kCommandFailed[] = "The command %d could not be sent to the service.";
inline constexpr char kStartFailed[] = "The service %s could not start";
inline constexpr char kDispatcherSilent[]
    = "The service's control dispatcher did not answer within %d s";
inline constexpr char kLibraryNotLoaded[] = "The service manager library could not be loaded: %s";
inline constexpr char kLibraryIncomplete[] = "The service manager library %s lacks %s";
inline constexpr char kNoFirewallRules[]
    = "QtService: no firewall rules are available in this program.";

// A control switch's failure line with the manager's reason after it.
inline constexpr char kFailureWithReason[] = "%s (%s)";

inline constexpr const char *kSwitchFailures[] = { kInstallFailed, kUninstallFailed, kStopFailed,
    kPauseFailed, kResumeFailed, kCommandFailed, kStartFailed, kDispatcherSilent, kLibraryNotLoaded,
    kLibraryIncomplete, kNoFirewallRules };

// A look-up of the service that could not open the manager: the switch then goes on as if the
// service were not installed ("-u" says it is not), so its answer does not hold. It is the
// step's failure where the switch printed no failure line of its own.
inline constexpr char kInstalledCheckFailed[] = "[isInstalled] OpenSCManager failed, error %s\r\n";

// The line after a failure that the manager refused: its code and meaning, as
// "error 5 (Access is denied.)".
inline constexpr char kManagerError[] = "error %s";

// Failures of the firewall switch (-f) alone: its arguments, each step of the firewall profile
// (the step's name and its HRESULT), and its summary.
inline constexpr char kFirewallNoProgram[] = "[ERROR] app file [%s] not exists \r\n";
inline constexpr char kFirewallNoPort[]
    = "[ERROR] local listen port [%d] not init, run corvane-daemon first \r\n";
inline constexpr char kFirewallStepFailed[] = "%s failed: 0x%08lx\n";
inline constexpr char kFirewallRuleFailed[] = "add fireware rule failed %s";

inline constexpr const char *kFirewallFailures[]
    = { kFirewallNoProgram, kFirewallNoPort, kFirewallStepFailed, kFirewallRuleFailed };

// The manager's words for a service that is not running, or not installed at all: the stop
// line then ends with one of them in parentheses, and there was nothing to stop.
inline constexpr char kServiceNotActive[] = "The service has not been started.";
inline constexpr char kServiceDoesNotExist[]
    = "The specified service does not exist as an installed service.";
// The manager's words for a start of a service that runs already (error 1056): the start's
// failure line is followed by its code with them, and there was nothing to start.
inline constexpr char kServiceAlreadyRunning[] = "An instance of the service is already running.";

} // namespace ServicePhrases
