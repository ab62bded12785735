// Who may start a program that shows web pages: as root only when the user chose to run the pages
// outside the web engine's sandbox, by the same switches the engine itself reads.
#include "Platform/Web/WebEngineSandbox.h"

#include <gtest/gtest.h>

namespace {
TEST(WebEngineSandbox, RootStartsOnlyWhenTheUserChoseToRunPagesOutsideTheSandbox)
{
    struct Case {
        const char* what;
        bool root;
        std::optional<QByteArray> variable;
        QByteArray flags;
        bool refused;
    };
    const Case cases[] = {
        {"a user, nothing set", false, std::nullopt, "", false},
        {"root, nothing set", true, std::nullopt, "", true},
        {"root, other switches only", true, std::nullopt, "--disable-gpu-shader-disk-cache --no-sandboxes", true},
        {"root, the variable set", true, QByteArray("1"), "", false},
        // The engine reads whether it is set, not its value.
        {"root, the variable set empty", true, QByteArray(""), "", false},
        {"root, the variable set to 0", true, QByteArray("0"), "", false},
        {"root, the switch among others", true, std::nullopt, "  --disable-gpu\t--no-sandbox ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebEngineSandbox::refusesToStart(c.root, c.variable, c.flags), c.refused) << c.what;
}
}
