// One record per installed service: <name>.ini.
#include "scmfiles.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace scm {

// Fills record from the key=value pairs of <name>.ini, so a fresh record should be passed: unknown
// keys are skipped, and a field whose key is absent keeps what the record already held. It returns
// false only when readKeyValues fails.
bool readRecord(const std::string &name, ServiceRecord *record)
{
    std::vector<std::pair<std::string, std::string>> values;
    if (!readKeyValues(servicePath(name, ".ini"), &values))
        return false;
    for (const auto &[key, value] : values) {
        // Type, Start and ErrorControl go through strtoul in base 10, so text that is not a
        // decimal number reads as 0; DeleteFlag counts as set only when it is exactly "1".
        if (key == "DisplayName")
            record->displayName = value;
        else if (key == "ImagePath")
            record->binaryPath = value;
        else if (key == "Type")
            record->serviceType = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "Start")
            record->startType = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "ErrorControl")
            record->errorControl = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "ObjectName")
            record->account = value;
        else if (key == "Description")
            record->description = value;
        else if (key == "DeleteFlag")
            record->markedForDelete = value == "1";
    }
    return true;
}

// Text fields pass through escape and numbers are written in decimal, which matches the strtoul
// parse in readRecord. DeleteFlag is written only when set, because readRecord treats a missing
// key as not marked.
bool writeRecord(const std::string &name, const ServiceRecord &record, bool exclusive)
{
    std::ostringstream out;
    out << "[" << escape(name) << "]\n"
        << "DisplayName=" << escape(record.displayName) << "\n"
        << "ImagePath=" << escape(record.binaryPath) << "\n"
        << "Type=" << record.serviceType << "\n"
        << "Start=" << record.startType << "\n"
        << "ErrorControl=" << record.errorControl << "\n"
        << "ObjectName=" << escape(record.account) << "\n"
        << "Description=" << escape(record.description) << "\n";
    if (record.markedForDelete)
        out << "DeleteFlag=1\n";
    return writeAtomically(servicePath(name, ".ini"), out.str(), exclusive);
}

// Under the service lock, rereads the record and deletes the service once it is marked for delete
// and its status reads stopped. It returns true with the record while the service still stands,
// and false with errno ENOENT once it counts as gone. The .status file is unlinked only after the
// .ini unlink succeeds, and nothing is unlinked unless the lock was obtained.
bool settleDeletion(const std::string &name, ServiceRecord *record)
{
    ServiceLock lock(name);
    if (!readRecord(name, record))
        return false;
    if (!record->markedForDelete || readStatus(name).status.dwCurrentState != SERVICE_STOPPED)
        return true;
    if (lock.locked() && unlink(servicePath(name, ".ini").c_str()) == 0)
        unlink(servicePath(name, ".status").c_str());
    errno = ENOENT;
    return false;
}

// Checks without the lock first, so a live or unmarked service takes no lock; only a marked
// service whose status reads stopped goes on to settleDeletion.
bool readInstalledRecord(const std::string &name, ServiceRecord *record)
{
    if (!readRecord(name, record))
        return false;
    if (!record->markedForDelete || readStatus(name).status.dwCurrentState != SERVICE_STOPPED)
        return true;
    // Looked at again under the lock: a start or a second install may have come between.
    return settleDeletion(name, record);
}

} // namespace scm
