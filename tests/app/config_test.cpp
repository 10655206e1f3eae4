#include "app/config.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(Config, BuiltInPagesCarryExactlyTheirSecurityPolicy)
{
    // Every directive counts: a looser one here lets a cockpit page's content into the setup page.
    constexpr std::string_view expected =
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' https://*.solvane.de; "
        "connect-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    EXPECT_EQ(page_security_policy(), expected);
    EXPECT_EQ(build_config().page_security_policy, expected) << "the shell serves the same text";
}

}  // namespace
}  // namespace solvane
