/*
 * Points the log sink at Logs/corvana.log in the application folder, when that folder is known.
 */
#include "AppLog.h"

#include "ApplicationSupport.h"

namespace AppLog {
void enableFileLog()
{
    if (const auto base = applicationSupportBaseURL())
        LogSink::setFilePath(base->toLocalFile() + QStringLiteral("/Logs/corvana.log"));
}
}
