/*
 * Checks which pages may show desktop notifications and what text those carry. The permission
 * follows from the page's origin and the Allowed value passed in, so opening another cockpit moves
 * it without a separate step to withdraw it. The heading goes further: the stored business, the
 * open cockpit and the sending page must agree on one origin before the business name is used.
 */
#include "core/notifications.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

// A bad URL throws and so fails the test at once. A substitute page would satisfy the many rows
// that expect false and hide the mistake.
Url url(std::string_view text)
{
    auto parsed = parse_url(text);
    if (!parsed) throw std::runtime_error("bad test URL");
    return *parsed;
}

// The login origin is listed as an identity origin, so the tests can show that being allowed to
// load in the window does not include the right to notify.
Allowed cockpit(std::string_view address)
{
    return make_allowed(url(address), {"https://login.solvane.de"});
}

struct Case {
    std::string_view page;
    bool may;
    std::string_view why;
};

// The whole origin has to match, not a part of it. The look-alike host begins with the cockpit's
// full host name and still fails, and a port counts unless it is the scheme's default, which
// parsing removes.
constexpr Case pages_with_cockpit_open[] = {
    {"https://meinbetrieb.solvane.de/cockpit", true, "the cockpit's own page"},
    {"https://meinbetrieb.solvane.de:443/nachrichten?x=1#y", true, "the default port written out is the same origin"},
    {"https://MeinBetrieb.Solvane.de/", true, "host case does not matter after parsing"},
    {"https://meinbetrieb.solvane.de:8443/cockpit", false, "another port is another origin"},
    {"http://meinbetrieb.solvane.de/cockpit", false, "another scheme is another origin"},
    {"https://login.solvane.de/auth/login", false, "a sign-in page, though the window may show it"},
    {"https://karten.solvane.de/benachrichtigung", false, "another business or site under the same domain"},
    {"https://meinbetrieb.solvane.de.example.org/", false, "a look-alike host"},
    {"solvane-app://localhost/index.html", false, "the built-in setup page"},
    {"http://solvane.localhost/index.html", false, "the built-in pages' host"},
    {"blob:https://meinbetrieb.solvane.de/0b6c", false, "only the cockpit's address itself counts"},
    {"about:blank", false, "an empty document"},
};

TEST(MayNotify, OnlyTheOpenCockpitsExactOrigin)
{
    const Allowed open = cockpit("https://meinbetrieb.solvane.de/");
    for (const auto& c : pages_with_cockpit_open) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(may_notify(url(c.page), open), c.may) << c.page;
    }
}

// The old page is judged with an empty and with a changed Allowed and fails both times, so nothing
// carries over from an earlier cockpit.
TEST(MayNotify, NothingWithoutACockpitAndOnlyTheNewOneAfterAChange)
{
    const Url old_page = url("https://meinbetrieb.solvane.de/cockpit");
    const Url new_page = url("https://nachrichten.solvane.de/benachrichtigung");
    EXPECT_FALSE(may_notify(old_page, Allowed{})) << "before any cockpit, and after another business is set up";
    const Allowed changed = cockpit("https://nachrichten.solvane.de/");
    EXPECT_FALSE(may_notify(old_page, changed)) << "the grant belongs to the cockpit that is open now";
    EXPECT_TRUE(may_notify(new_page, changed));
}

TEST(NotifyingOrigins, TheOpenCockpitOrNone)
{
    EXPECT_TRUE(notifying_origins(Allowed{}).empty());
    // The result is the bare origin without the final slash. The login origin is left out,
    // although the same Allowed lists it.
    EXPECT_EQ(notifying_origins(cockpit("https://meinbetrieb.solvane.de/")),
              std::vector<std::string>{"https://meinbetrieb.solvane.de"});
}

// The body joins title and text with a line break, and the break appears only when both are there.
// Text is passed on as it came, except that bidirectional controls are removed from heading, title
// and body.
TEST(NotificationText, HeadedWithTheBusinessOfTheOpenCockpit)
{
    const Allowed open = cockpit("https://meinbetrieb.solvane.de/");
    const Business bakery{"https://meinbetrieb.solvane.de", "Bäckerei Müller"};
    const Business other{"https://nachrichten.solvane.de", "Café am Markt"};
    const Business markup{"https://meinbetrieb.solvane.de", "Angriff <b>fett</b> &amp; GmbH"};
    // U+202E makes a display run the following letters from right to left until U+202C. With both
    // removed, the letters show in their stored order, which is what the matching row expects.
    const Business reversed{"https://meinbetrieb.solvane.de", "Firma \u202Egnuldnah\u202C GmbH"};
    const std::string_view bakery_page = "https://meinbetrieb.solvane.de/cockpit";
    struct TextCase {
        std::optional<Business> business;
        Allowed allowed;
        // The rows fill these views by position: page, title and body go in, summary and text are
        // expected, and why explains. Swapping two of them would still compile.
        std::string_view page, title, body, summary, text, why;
    };
    const TextCase cases[] = {
        {bakery, open, bakery_page, "Neue Bestellung", "Tisch 4", "Bäckerei Müller", "Neue Bestellung\nTisch 4", "title, then body"},
        {bakery, open, bakery_page, "Neue Bestellung", "", "Bäckerei Müller", "Neue Bestellung", "no body"},
        {bakery, open, bakery_page, "", "Tisch 4", "Bäckerei Müller", "Tisch 4", "no title"},
        {bakery, open, bakery_page, "<b>&</b>", "", "Bäckerei Müller", "<b>&</b>", "the page's text as it came"},
        {markup, open, bakery_page, "", "", "Angriff <b>fett</b> &amp; GmbH", "", "the name as it came (the shell escapes for the service)"},
        {reversed, open, bakery_page, "Rechnung \u2067fdp.exe\u2069", "\u200Fx\u061C\u202Dy", "Firma gnuldnah GmbH",
         "Rechnung fdp.exe\nxy", "bidirectional controls dropped everywhere"},
        {other, open, bakery_page, "Neue Bestellung", "", "Solvane", "Neue Bestellung", "a name of another cockpit is never used"},
        {std::nullopt, open, bakery_page, "Neue Bestellung", "", "Solvane", "Neue Bestellung", "no name known"},
        {bakery, Allowed{}, bakery_page, "Neue Bestellung", "", "Solvane", "Neue Bestellung", "no cockpit open any more"},
        {bakery, open, "https://nachrichten.solvane.de/cockpit", "Neue Bestellung", "", "Solvane", "Neue Bestellung",
         "a page of another origin never gets the open cockpit's name"},
        {other, cockpit("https://nachrichten.solvane.de/"), bakery_page, "Neue Bestellung", "", "Solvane",
         "Neue Bestellung", "the old cockpit's page after a change: not headed with the new name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The fourth argument is the heading to fall back on when the origins do not agree or no
        // business is known.
        const auto text = notification_text(c.business, c.allowed, url(c.page), "Solvane", c.title, c.body);
        EXPECT_EQ(text.summary, c.summary);
        // The result is compared with the text column; the body column is only the input.
        EXPECT_EQ(text.body, c.text);
    }
}

}  // namespace
}  // namespace solvane
