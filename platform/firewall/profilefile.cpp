/*
 * Stores the firewall profile as line-based text: serializeProfile writes every application
 * section, then every port section, and parseProfile reads them back strictly, refusing the whole
 * file at the first bad line. loadProfile treats a missing file as an empty profile and turns read
 * and parse failures into HRESULTs. updateProfile takes a lock file, reloads under the lock,
 * applies the caller's change and replaces the file whole, so writers in separate processes keep
 * each other's entries.
 */
#include "profilefile.h"

#include "durablefile.h"
#include "systemroot.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>

namespace {

// A header line must equal one of these exactly, with no blanks around it.
const char applicationSection[] = "[AuthorizedApplication]";
const char portSection[] = "[OpenPort]";

// Values are always quoted so that a rule name keeps its trailing blank.
QByteArray quoted(const QString &text)
{
    // Escapes the UTF-8 bytes; escaping newline and CR keeps every value on one line, as the
    // line-wise parser needs. E.g. the name say "hi" is written as "say \"hi\"".
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + '"';
}

// The value must start and end with a quote, hold no bare quote inside and use only the five
// escapes of quoted. E.g. "ab\" fails: the backslash takes the closing quote, leaving nothing to
// end the value. An empty "" passes here, but the valid checks reject empty names and paths.
bool unquoted(const QByteArray &value, QString &text)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return false;
    QByteArray bytes;
    for (int i = 1; i < value.size() - 1; ++i) {
        char c = value.at(i);
        if (c == '"')
            return false;
        if (c == '\\') {
            if (++i >= value.size() - 1)
                return false;
            switch (value.at(i)) {
            case '"':
                c = '"';
                break;
            case '\\':
                c = '\\';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            default:
                return false;
            }
        }
        bytes += c;
    }
    text = QString::fromUtf8(bytes);
    return true;
}

bool parseBool(const QByteArray &value, bool &flag)
{
    // Only exact lowercase words; TRUE or 1 make the file damaged.
    if (value != "true" && value != "false")
        return false;
    flag = value == "true";
    return true;
}

bool parseInt(const QByteArray &value, int &number)
{
    bool ok = false;
    // Base 10; an empty value or one outside int fails.
    number = value.toInt(&ok, 10);
    return ok;
}

bool validApplication(const AuthorizedApplicationEntry &app)
{
    return !app.path.isEmpty() && !app.name.isEmpty();
}

bool validPort(const OpenPortEntry &port)
{
    return port.port >= 1 && port.port <= 65535 && !port.name.isEmpty()
        && (port.protocol == NET_FW_IP_PROTOCOL_TCP || port.protocol == NET_FW_IP_PROTOCOL_UDP);
}

HRESULT hresultOfFileError(QFileDevice::FileError error)
{
    // Only permission problems are told apart; any other open failure is E_FAIL.
    return error == QFileDevice::PermissionsError ? E_ACCESSDENIED : E_FAIL;
}

HRESULT hresultOfWriteError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default:
        return E_FAIL;
    }
}

} // namespace

QString currentProfileFilePath()
{
    return systemRootFilePath(QStringLiteral("var/lib/corvane/firewall/profile.ini"));
}

QByteArray serializeProfile(const ProfileContents &contents)
{
    // Starts with ';', so parseProfile skips it.
    QByteArray out = "; corvane firewall profile: a record only, the kernel firewall is not "
                     "programmed\n";
    for (const AuthorizedApplicationEntry &app : contents.applications) {
        out += QByteArray("\n") + applicationSection + "\n";
        out += "ProcessImageFileName=" + quoted(app.path) + "\n";
        out += "Name=" + quoted(app.name) + "\n";
        out += QByteArray("Enabled=") + (app.enabled ? "true" : "false") + "\n";
    }
    for (const OpenPortEntry &port : contents.ports) {
        out += QByteArray("\n") + portSection + "\n";
        out += "Port=" + QByteArray::number(port.port) + "\n";
        // Written as its number, e.g. 6 for TCP, which parseInt reads back.
        out += "Protocol=" + QByteArray::number(port.protocol) + "\n";
        out += "Name=" + quoted(port.name) + "\n";
        out += QByteArray("Enabled=") + (port.enabled ? "true" : "false") + "\n";
    }
    return out;
}

bool parseProfile(const QByteArray &text, ProfileContents &contents, int &errorLine)
{
    enum class Section
    {
        None,
        Application,
        Port
    } section
        = Section::None;
    ProfileContents parsed;
    // Every key of an entry must appear exactly once before the entry counts.
    int seenKeys = 0;
    // Each key sets one bit: 0x7 means path, name and enabled were seen for an application, 0xF
    // means all four port keys. Before the first header there is nothing to complete, so an empty
    // or comment-only file parses as an empty profile.
    const auto entryComplete = [&] {
        if (section == Section::Application)
            return seenKeys == 0x7 && validApplication(parsed.applications.last());
        if (section == Section::Port)
            return seenKeys == 0xF && validPort(parsed.ports.last());
        return true;
    };

    const QList<QByteArray> lines = text.split('\n');
    int lineNumber = 0;
    for (QByteArray line : lines) {
        ++lineNumber;
        errorLine = lineNumber;
        // Strips the CR of CRLF; a comment needs ';' as the first character.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line == applicationSection || line == portSection) {
            if (!entryComplete())
                return false;
            seenKeys = 0;
            if (line == applicationSection) {
                section = Section::Application;
                parsed.applications.append(AuthorizedApplicationEntry());
            } else {
                section = Section::Port;
                parsed.ports.append(OpenPortEntry());
            }
            continue;
        }
        const int equals = line.indexOf('=');
        // The key ends at the first '=', so values may contain '='; a line with no '=', an empty
        // key or a key before the first header is damage.
        if (equals <= 0 || section == Section::None)
            return false;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        // An unknown key leaves ok false, so it fails below.
        int bit = 0;
        bool ok = false;
        if (section == Section::Application) {
            AuthorizedApplicationEntry &app = parsed.applications.last();
            if (key == "ProcessImageFileName") {
                bit = 0x1;
                ok = unquoted(value, app.path);
            } else if (key == "Name") {
                bit = 0x2;
                ok = unquoted(value, app.name);
            } else if (key == "Enabled") {
                bit = 0x4;
                ok = parseBool(value, app.enabled);
            }
        } else {
            OpenPortEntry &port = parsed.ports.last();
            if (key == "Port") {
                bit = 0x1;
                ok = parseInt(value, port.port);
            } else if (key == "Protocol") {
                bit = 0x2;
                ok = parseInt(value, port.protocol);
            } else if (key == "Name") {
                bit = 0x4;
                ok = unquoted(value, port.name);
            } else if (key == "Enabled") {
                bit = 0x8;
                ok = parseBool(value, port.enabled);
            }
        }
        // Fails on a value that does not parse or on a key seen twice in one entry.
        if (!ok || (seenKeys & bit))
            return false;
        seenKeys |= bit;
    }
    errorLine = lineNumber;
    if (!entryComplete())
        return false;
    // Copied out only on success, so on failure the caller's contents is untouched.
    contents = parsed;
    return true;
}

HRESULT loadProfile(const QString &filePath, ProfileContents &contents)
{
    QFile file(filePath);
    // Reset so that no entries the caller held before remain.
    if (!QFileInfo::exists(filePath)) {
        contents = ProfileContents();
        return S_OK;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("firewall profile %1 cannot be read: %2")
                                    .arg(filePath, file.errorString());
        return hresultOfFileError(file.error());
    }
    int errorLine = 0;
    if (!parseProfile(file.readAll(), contents, errorLine)) {
        qWarning().noquote() << QStringLiteral("firewall profile %1 is damaged at line %2")
                                    .arg(filePath, QString::number(errorLine));
        return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    }
    return S_OK;
}

HRESULT updateProfile(const QString &filePath, const std::function<void(ProfileContents &)> &change,
    ProfileContents &written)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        qWarning().noquote()
            << QStringLiteral("firewall profile folder %1 cannot be created").arg(folder);
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    // Two set-up runs at once must not lose each other's entries.
    QLockFile lock(filePath + QStringLiteral(".lock"));
    // Waits up to 10 seconds; the lock is released when lock goes out of scope at any return.
    if (!lock.tryLock(10000)) {
        qWarning().noquote()
            << QStringLiteral("firewall profile %1 cannot be locked").arg(filePath);
        return lock.error() == QLockFile::PermissionError ? E_ACCESSDENIED : E_FAIL;
    }
    ProfileContents contents;
    // Reloaded under the lock so the change applies to the file as it is now; a damaged file stops
    // here and is never overwritten.
    const HRESULT hr = loadProfile(filePath, contents);
    if (FAILED(hr))
        return hr;
    change(contents);

    // Replaced whole or not at all: a crash or a full disk leaves the old file.
    int error = 0;
    const QString failure = replaceFileWhole(filePath, serializeProfile(contents), 0644, &error);
    if (!failure.isEmpty()) {
        qWarning().noquote()
            << QStringLiteral("firewall profile %1 cannot be written: %2").arg(filePath, failure);
        return hresultOfWriteError(error);
    }
    // Set only once the new file is in place, so the caller sees the saved state or nothing.
    written = contents;
    return S_OK;
}
