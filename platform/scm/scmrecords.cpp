// One record per installed service: <name>.ini.
#include "scmfiles.h"

#include <cstdlib>
#include <sstream>

namespace scm {

bool readRecord(const std::string &name, ServiceRecord *record)
{
    std::vector<std::pair<std::string, std::string>> values;
    if (!readKeyValues(servicePath(name, ".ini"), &values))
        return false;
    for (const auto &[key, value] : values) {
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
    }
    return true;
}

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
    return writeAtomically(servicePath(name, ".ini"), out.str(), exclusive);
}

} // namespace scm
