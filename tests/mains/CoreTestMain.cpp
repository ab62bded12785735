// Tests of the logic: a core application for event loops and timers, no display needed.
#ifdef CORVANA_TEST_PRIVATE_NETWORK
#include "support/PrivateNetwork.h"
#endif

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef CORVANA_TEST_PRIVATE_NETWORK
    // A network of the program's own, with an address of this machine outside the private ranges
    // (support/PrivateNetwork.h): before any thread exists. Listing the tests needs none.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
    if (!listing && !PrivateNetwork::enter())
        qWarning("no network of its own (%s): the tests of this machine's own addresses will fail",
                 qPrintable(PrivateNetwork::error()));
#endif
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
