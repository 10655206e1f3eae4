// Fuzzes the checks of a return link and its matching against a pending sign-in.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/signin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace solvane;
    using namespace std::chrono_literals;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = parse_url(input);
    if (!url) return 0;
    const auto link = check_return_link(*url);
    if (!link) return 0;

    // An accepted link carries a valid code and a cockpit in https-origin normal form.
    if (!is_valid_code(link->code)) std::abort();
    const auto cockpit_url = parse_url(link->cockpit);
    if (!cockpit_url || https_origin(*cockpit_url) != link->cockpit) std::abort();

    const auto started = SignInClock::time_point{} + 24h;
    const PendingSignIn pending{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "https://meinbetrieb.solvane.de",
                                "/auth", started};

    // Too late never matches and never touches the slot.
    std::optional<PendingSignIn> slot = pending;
    if (take_matching_sign_in(*link, slot, started + 601s) || slot != pending) std::abort();

    // In time, it matches exactly when the cockpit is the pending origin, and is used once.
    const auto redeem = take_matching_sign_in(*link, slot, started + 600s);
    if (redeem.has_value() != (link->cockpit == pending.origin)) std::abort();
    if (!redeem) {
        if (slot != pending) std::abort();
        return 0;
    }
    if (slot) std::abort();
    const std::string expected =
        pending.origin + pending.path_prefix + "/desktop/redeem?code=" + link->code + "&verifier=" + pending.verifier;
    if (redeem->href() != expected) std::abort();
    if (take_matching_sign_in(*link, slot, started + 600s)) std::abort();
    return 0;
}
