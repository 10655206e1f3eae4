// The window's keys: which key a Windows key press is, who has it first, and how the page's
// answer for a page-first key is matched to a real press.
#include "shell/window_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace solvane {
namespace {

using enum BrowsingKey;
using Clock = PageFirstKeys::Clock;
using namespace std::chrono_literals;

// The three flags are Ctrl, Shift and Alt, in this order.
constexpr KeyModifiers NONE{};
constexpr KeyModifiers CTRL{true, false, false};
constexpr KeyModifiers CTRL_SHIFT{true, true, false};
constexpr KeyModifiers ALT{false, false, true};
// Windows reports AltGr as Ctrl and Alt held together. A lookup that asked for Ctrl alone would
// take AltGr+Q, which types "@", for Ctrl+Q and quit.
constexpr KeyModifiers ALT_GR{true, false, true};
constexpr KeyModifiers SHIFT{false, true, false};

TEST(WindowsKeys, VirtualKeysWithModifiers)
{
    // Letters and digits have their capital ASCII code as virtual key; the others are given in
    // hexadecimal. Modifiers have to fit exactly: 'W' with Ctrl closes, while 'W' with Ctrl and
    // Shift is no browsing key. Plus is the exception that takes both forms, because "+" needs
    // Shift on some keyboards.
    const struct {
        std::uint32_t code;
        KeyModifiers held;
        std::optional<BrowsingKey> key;
        const char* what;
    } cases[] = {
        {0xBB, CTRL, ZoomIn, "Ctrl and the plus key (\"=\" on an English keyboard)"},
        {0xBB, CTRL_SHIFT, ZoomIn, "Ctrl+Shift and the same key (\"+\" on an English keyboard)"},
        {0x6B, CTRL, ZoomIn, "Ctrl and the number block's plus"},
        {0xBD, CTRL, ZoomOut, "Ctrl+minus"},
        {0x6D, CTRL, ZoomOut, "Ctrl and the number block's minus"},
        {'0', CTRL, ZoomReset, "Ctrl+0"},
        {0x60, CTRL, ZoomReset, "Ctrl and the number block's 0"},
        {'0', CTRL_SHIFT, std::nullopt, "Ctrl+Shift+0 is \"=\" on a German keyboard"},
        {'0', ALT_GR, std::nullopt, "AltGr+0 is \"}\" on a German keyboard"},
        {'Q', ALT_GR, std::nullopt, "AltGr+Q is \"@\""},
        {0xBB, ALT_GR, std::nullopt, "AltGr++ is \"~\""},
        {'Q', CTRL, Quit, "Ctrl+Q"},
        {'W', CTRL, Close, "Ctrl+W"},
        {'W', CTRL_SHIFT, std::nullopt, "Ctrl+Shift+W"},
        {'F', CTRL, Find, "Ctrl+F"},
        {'G', CTRL, FindNext, "Ctrl+G"},
        {'G', CTRL_SHIFT, FindPrevious, "Ctrl+Shift+G"},
        {'P', CTRL, Print, "Ctrl+P"},
        {'R', CTRL, Reload, "Ctrl+R"},
        {'R', CTRL_SHIFT, ReloadFully, "Ctrl+Shift+R"},
        {'Q', NONE, std::nullopt, "a letter alone"},
        {0x74, NONE, Reload, "F5"},
        {0x74, CTRL, ReloadFully, "Ctrl+F5"},
        {0x74, SHIFT, std::nullopt, "Shift+F5"},
        {0xA8, NONE, Reload, "the keyboard's refresh key"},
        {0x72, NONE, FindNext, "F3"},
        {0x72, SHIFT, FindPrevious, "Shift+F3"},
        {0x7A, NONE, FullScreen, "F11"},
        {0x7A, CTRL, std::nullopt, "Ctrl+F11"},
        {0x25, ALT, Back, "Alt+Left"},
        {0x27, ALT, Forward, "Alt+Right"},
        {0x25, NONE, std::nullopt, "Left alone moves the caret"},
        {0x25, ALT_GR, std::nullopt, "AltGr+Left"},
        {0xA6, NONE, Back, "the keyboard's back key"},
        {0xA7, NONE, Forward, "the keyboard's forward key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(windows_browsing_key(c.code, c.held), c.key);
    }
}

TEST(WindowsKeys, WhoHasEachKeyFirst)
{
    // The three loops sort the keys by owner, and is_reserved has to agree with the sorting: it
    // holds for the window's own keys and for neither of the other two groups.
    for (const auto key : {FullScreen, Close, Quit, Back, Forward}) {
        EXPECT_TRUE(is_reserved(key));
        EXPECT_EQ(windows_key_owner(key), KeyOwner::Window) << key_name(key);
    }
    for (const auto key : {ZoomIn, ZoomOut, ZoomReset}) {
        EXPECT_FALSE(is_reserved(key));
        EXPECT_EQ(windows_key_owner(key), KeyOwner::WindowAfterPage) << key_name(key);
    }
    for (const auto key : {Find, FindNext, FindPrevious, Print, Reload, ReloadFully}) {
        EXPECT_FALSE(is_reserved(key));
        EXPECT_EQ(windows_key_owner(key), KeyOwner::Runtime) << key_name(key);
    }
    // Names convert back to their key, tried with at least one key of each owner. Spelling counts,
    // so the enumerator's capitalised "Quit" is not a name.
    for (const auto key : {ZoomIn, Find, Back, Quit, ReloadFully}) EXPECT_EQ(key_named(key_name(key)), key);
    EXPECT_EQ(key_named("Quit"), std::nullopt);
}

TEST(PageKeyMessages, OnlyThePageFirstKeysTheWindowActsOn)
{
    // A press gets a message when it is a browsing key and the page has that key first. Ctrl+0
    // becomes ZoomReset, owned by WindowAfterPage, and so "zoom-reset".
    EXPECT_EQ(page_key_message('0', CTRL), R"({"key":"zoom-reset"})");
    EXPECT_EQ(page_key_message(0x6B, CTRL), R"({"key":"zoom-in"})");
    EXPECT_EQ(key_of_page_message(R"({"key":"zoom-reset"})"), ZoomReset);
    EXPECT_EQ(key_of_page_message(R"({"key":"zoom-out"})"), ZoomOut);
    // Reserved keys never wait for the page, the runtime's own keys never come back: neither
    // has a message, and nothing else is read as one.
    for (const char* message : {R"({"key":"quit"})", R"({"key":"close"})", R"({"key":"full-screen"})",
                                R"({"key":"reload"})", R"({"key":"print"})", R"({"key": "zoom-in"})",
                                R"({"key":"zoom-in","again":true})", R"( {"key":"zoom-in"})", R"({"call":1})", ""}) {
        // Three of these texts name zoom-in and are still refused, for a blank after the colon, a
        // further member and a leading blank. A sender has to write the message byte for byte.
        EXPECT_EQ(key_of_page_message(message), std::nullopt) << message;
    }
    // Three different reasons for no message: Ctrl+Q is reserved for the window, F5 belongs to the
    // runtime, and AltGr+0 is no browsing key at all.
    EXPECT_EQ(page_key_message('Q', CTRL), std::nullopt);
    EXPECT_EQ(page_key_message(0x74, NONE), std::nullopt);
    EXPECT_EQ(page_key_message('0', ALT_GR), std::nullopt);

    // The page's script knows exactly those presses, by keyCode and modifiers, and sends
    // nothing for the others (it never sees a key it has no entry for).
    const std::string script = page_key_script();
    // An entry reads keyCode, Ctrl, Shift, Alt: 48 is '0' and 187 is 0xBB, the plus key.
    // "48,1,0,1", which must be missing, would be AltGr+0. The script is compared as text here and
    // not run.
    EXPECT_NE(script.find(R"(keys["48,1,0,0"] = '{"key":"zoom-reset"}';)"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(keys["187,1,1,0"] = '{"key":"zoom-in"}';)"), std::string::npos);
    EXPECT_EQ(script.find("48,1,0,1"), std::string::npos);
    EXPECT_EQ(script.find("quit"), std::string::npos);
    EXPECT_NE(script.find("window !== window.top"), std::string::npos);
    EXPECT_NE(script.find("event.defaultPrevented"), std::string::npos);
}

TEST(PageFirstKeys, AnAnswerActsOnlyForARealPressNotYetUsed)
{
    // Times are offsets from this one instant and are passed in, so the test never sleeps and the
    // limits can be hit to the millisecond.
    const auto t = Clock::now();
    struct Event {
        bool press;  // else the page's answer
        BrowsingKey key;
        std::chrono::milliseconds at;
        // Read for answers only; for a press the value has no effect.
        bool acts;  // for an answer
    };
    // An answer uses up one waiting press of its own key. In the last case two ZoomIn presses and
    // one ZoomOut wait: the answers at 30 and 32 ms use up the first two, the one at 31 ms the
    // third, and the answer at 33 ms finds nothing. ANSWER_TIME itself still counts as in time,
    // one millisecond more does not.
    const struct {
        std::vector<Event> events;
        const char* what;
    } cases[] = {
        {{{false, ZoomReset, 0ms, false}}, "an answer without a press: forged"},
        {{{true, ZoomReset, 0ms, false}, {false, ZoomReset, 20ms, true}}, "a press left alone"},
        {{{true, ZoomReset, 0ms, false}, {false, ZoomReset, 20ms, true}, {false, ZoomReset, 40ms, false}},
         "one press, one act: the second answer is forged"},
        {{{true, ZoomReset, 0ms, false}, {false, ZoomIn, 20ms, false}}, "an answer for another key"},
        {{{true, ZoomIn, 0ms, false}, {false, ZoomIn, PageFirstKeys::ANSWER_TIME + 1ms, false}},
         "an answer too late: the press has gone"},
        {{{true, ZoomIn, 0ms, false}, {false, ZoomIn, PageFirstKeys::ANSWER_TIME, true}}, "just in time"},
        {{{true, ZoomIn, 0ms, false},
          {true, ZoomIn, 10ms, false},
          {true, ZoomOut, 20ms, false},
          {false, ZoomIn, 30ms, true},
          {false, ZoomOut, 31ms, true},
          {false, ZoomIn, 32ms, true},
          {false, ZoomIn, 33ms, false}},
         "a key held down: each repeat answered once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so presses left unanswered in one cannot satisfy an answer
        // in the next.
        PageFirstKeys keys;
        for (const auto& event : c.events) {
            if (event.press)
                keys.pressed(event.key, t + event.at);
            else
                EXPECT_EQ(keys.left_alone(event.key, t + event.at), event.acts) << key_name(event.key) << " at "
                                                                                 << event.at.count();
        }
    }
}

TEST(PageFirstKeys, WaitingPressesAreBounded)
{
    const auto t = Clock::now();
    PageFirstKeys keys;
    // The oldest press gets a key of its own, so its loss can be seen: with MAX_WAITING presses of
    // ZoomIn after it, one more waits than is allowed.
    keys.pressed(ZoomOut, t);
    for (std::size_t i = 0; i < PageFirstKeys::MAX_WAITING; ++i) keys.pressed(ZoomIn, t + 1ms);
    EXPECT_EQ(keys.waiting(t + 2ms), PageFirstKeys::MAX_WAITING);
    EXPECT_FALSE(keys.left_alone(ZoomOut, t + 2ms)) << "the oldest press went";
    // The ZoomIn presses came at 1 ms and are now ANSWER_TIME + 1 ms old, just past their time, so
    // waiting() no longer counts them.
    EXPECT_EQ(keys.waiting(t + PageFirstKeys::ANSWER_TIME + 2ms), 0u);
}

}  // namespace
}  // namespace solvane
