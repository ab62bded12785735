#pragma once
// Shared by the fuzz targets: a Qt application object for the code that wants one, and a stop
// that libFuzzer reports as a finding.
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A property the code must keep did not hold: abort, so the input is saved as a crash.
[[noreturn]] inline void violated(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}
}
