// The tray's bus protocol as values: calls written in GVariant's text form go in, the answers
// come out printed with their types, so a case shows exactly what a desktop's host receives.
#include "shell/gtk/tray_protocol.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/images.h"

namespace solvane::gtk {
namespace {

TrayMenuEntry item(std::string id, std::string text, bool enabled = true, std::string hint = {})
{
    TrayMenuEntry entry;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.enabled = enabled;
    entry.hint = std::move(hint);
    return entry;
}

TrayMenuEntry check(std::string id, std::string text, bool checked)
{
    TrayMenuEntry entry = item(std::move(id), std::move(text));
    entry.kind = TrayEntryKind::Check;
    entry.checked = checked;
    return entry;
}

TrayMenuEntry separator()
{
    TrayMenuEntry entry;
    entry.kind = TrayEntryKind::Separator;
    return entry;
}

// Numbered 1 to 4 on the bus.
const std::vector<TrayMenuEntry> menu = {
    item("open", "Öffnen"),
    separator(),
    check("start", "Beim Anmelden starten", true),
    item("other", "Anderes einrichten …", false, "Vom Administrator festgelegt"),
};

VariantPtr parse(const char* text)
{
    GError* error = nullptr;
    VariantPtr value(g_variant_parse(nullptr, text, nullptr, nullptr, &error));  // not floating
    if (error) {
        ADD_FAILURE() << text << ": " << error->message;
        g_error_free(error);
    }
    return value;
}

std::string print(GVariant* value)
{
    if (!value) return "(none)";
    GText text(g_variant_print(value, TRUE));
    return text.get();
}

// The reply (or error name) and the chosen ids of one call.
struct Outcome {
    std::string reply;
    std::vector<std::string> chosen;
    std::string type = "()";  // of the reply; a method without out arguments answers with none
};

Outcome call_menu(const std::vector<TrayMenuEntry>& entries, const char* method, const char* arguments)
{
    VariantPtr parameters = parse(arguments);
    auto request = read_menu_call(method, parameters.get());
    if (!request) return {request.error().name, {}};
    MenuAnswer answer = answer_menu_call(entries, 7, *request);
    if (!answer.reply) return {answer.reply.error().name, std::move(answer.chosen)};
    GVariant* reply = answer.reply->get();
    return {print(reply), std::move(answer.chosen), reply ? g_variant_get_type_string(reply) : "()"};
}

using NodeInfoPtr = Owned<GDBusNodeInfo, g_dbus_node_info_unref>;

NodeInfoPtr announced()
{
    GError* error = nullptr;
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(TRAY_INTERFACES_XML, &error));
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return node;
}

struct MenuCase {
    const char* method;
    const char* arguments;
    std::string reply;
    std::vector<std::string> chosen;
    const char* why;
};

const std::vector<MenuCase> menu_cases = {
    {"GetLayout", "(0, -1, @as [])",
     "(uint32 7, (0, {'children-display': <'submenu'>}, ["
     "<(1, {'label': <'Öffnen'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
     "<(2, {'type': <'separator'>}, @av [])>, "
     "<(3, {'label': <'Beim Anmelden starten'>, 'enabled': <true>, 'visible': <true>, "
     "'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])>, "
     "<(4, {'label': <'Anderes einrichten …'>, 'enabled': <false>, "
     "'accessible-desc': <'Vom Administrator festgelegt'>, 'visible': <true>}, @av [])>]))",
     {},
     "the whole menu: numbers in menu order, German labels as UTF-8, a disabled entry with its reason"},
    {"GetLayout", "(0, 1, ['label', 'toggle-state'])",
     "(uint32 7, (0, @a{sv} {}, [<(1, {'label': <'Öffnen'>}, @av [])>, <(2, @a{sv} {}, @av [])>, "
     "<(3, {'label': <'Beim Anmelden starten'>, 'toggle-state': <1>}, @av [])>, "
     "<(4, {'label': <'Anderes einrichten …'>}, @av [])>]))",
     {},
     "only the properties asked for"},
    {"GetLayout", "(0, 0, ['label'])", "(uint32 7, (0, @a{sv} {}, @av []))", {}, "depth 0: the root without children"},
    {"GetLayout", "(3, -1, ['toggle-state'])", "(uint32 7, (3, {'toggle-state': <1>}, @av []))", {},
     "an entry has no children"},
    {"GetLayout", "(5, -1, @as [])", INVALID_ARGS, {}, "a number the menu does not have"},
    {"GetGroupProperties", "([1, 9, 2], ['label', 'enabled'])",
     "([(1, {'label': <'Öffnen'>, 'enabled': <true>}), (2, {})],)", {},
     "a missing number is left out, the others answered"},
    {"GetGroupProperties", "(@ai [], ['toggle-state', 'enabled'])",
     "([(0, @a{sv} {}), (1, {'enabled': <true>}), (2, {}), (3, {'enabled': <true>, 'toggle-state': <1>}), "
     "(4, {'enabled': <false>})],)",
     {},
     "no numbers: the root and every entry"},
    {"GetProperty", "(3, 'toggle-state')", "(<1>,)", {}, "the check mark"},
    {"GetProperty", "(4, 'accessible-desc')", "(<'Vom Administrator festgelegt'>,)", {}, "the reason"},
    {"GetProperty", "(1, 'toggle-state')", INVALID_ARGS, {}, "a plain entry has no check mark"},
    {"GetProperty", "(-1, 'label')", INVALID_ARGS, {}, "an unknown number"},
    {"Event", "(1, 'clicked', <''>, uint32 0)", "(none)", {"open"}, "a click chooses the entry"},
    {"Event", "(3, 'clicked', <0>, uint32 5)", "(none)", {"start"}, "the data may be of any type"},
    {"Event", "(4, 'clicked', <''>, uint32 0)", "(none)", {}, "a disabled entry stays disabled for any peer"},
    {"Event", "(2, 'clicked', <''>, uint32 0)", "(none)", {}, "a separator is no entry to choose"},
    {"Event", "(1, 'hovered', <''>, uint32 0)", "(none)", {}, "only a click chooses"},
    {"Event", "(9, 'clicked', <''>, uint32 0)", "(none)", {}, "an unknown number is ignored"},
    {"EventGroup",
     "([(1, 'clicked', <''>, uint32 0), (9, 'clicked', <''>, 0), (1, 'clicked', <''>, 0), (3, 'clicked', <''>, 0), "
     "(0, 'clicked', <''>, 0)],)",
     "([9, 0],)",
     {"open", "start"},
     "unknown numbers (and the root) answered as errors, an entry taken once"},
    {"EventGroup", "(@a(isvu) [],)", "(@ai [],)", {}, "no events"},
    {"AboutToShow", "(1,)", "(false,)", {}, "the menu never needs an update before it opens"},
    {"AboutToShowGroup", "([1, 2],)", "(@ai [], @ai [])", {}, "nor a group of it"},
    {"GetLayout", "(0, 0)", INVALID_ARGS, {}, "arguments missing"},
    {"Event", "(1, 'clicked')", INVALID_ARGS, {}, "arguments missing"},
    {"GetProperty", "('1', 'label')", INVALID_ARGS, {}, "a number as text"},
    {"Frobnicate", "(1,)", UNKNOWN_METHOD, {}, "no such method"},
    {"getlayout", "(0, -1, @as [])", UNKNOWN_METHOD, {}, "names are case-sensitive"},
};

// The out arguments the introspection data announces for a method of the menu.
std::string announced_reply(GDBusNodeInfo* node, const char* method)
{
    const GDBusMethodInfo* info = g_dbus_interface_info_lookup_method(
        g_dbus_node_info_lookup_interface(node, TRAY_MENU_INTERFACE), method);
    if (!info) return "(unknown)";
    std::string type = "(";
    for (GDBusArgInfo** arg = info->out_args; arg && *arg; ++arg) type += (*arg)->signature;
    return type + ")";
}

TEST(TrayProtocol, AnswersTheMenusCallsExactly)
{
    NodeInfoPtr node = announced();
    ASSERT_TRUE(node);
    for (const auto& c : menu_cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.arguments + ": " + c.why);
        const Outcome outcome = call_menu(menu, c.method, c.arguments);
        EXPECT_EQ(outcome.reply, c.reply);
        EXPECT_EQ(outcome.chosen, c.chosen);
        if (c.reply != INVALID_ARGS && c.reply != UNKNOWN_METHOD)
            EXPECT_EQ(outcome.type, announced_reply(node.get(), c.method));
    }
}

TEST(TrayProtocol, RefusesMissingArgumentsWithAnError)
{
    auto menu_call = read_menu_call("GetLayout", nullptr);
    ASSERT_FALSE(menu_call);
    EXPECT_EQ(menu_call.error().name, INVALID_ARGS);
    EXPECT_EQ(menu_call.error().message, "GetLayout takes (iias), not ()");
    auto item_call = read_item_call("Activate", nullptr);
    ASSERT_FALSE(item_call);
    EXPECT_EQ(item_call.error().name, INVALID_ARGS);
}

TEST(TrayProtocol, TakesAtMostSixteenEntriesFromOneEventGroup)
{
    std::vector<TrayMenuEntry> many;
    std::string events = "([";
    for (int i = 1; i <= 20; ++i) {
        many.push_back(item("entry" + std::to_string(i), "Eintrag " + std::to_string(i)));
        events += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'clicked', <''>, uint32 0)";
    }
    events += "],)";
    const Outcome outcome = call_menu(many, "EventGroup", events.c_str());
    EXPECT_EQ(outcome.reply, "(@ai [],)");
    ASSERT_EQ(outcome.chosen.size(), MAX_EVENTS_PER_CALL);
    EXPECT_EQ(outcome.chosen.front(), "entry1");
    EXPECT_EQ(outcome.chosen.back(), "entry16");
}

// Each method the introspection data announces has a row, and the row takes exactly the
// arguments announced there (GDBus checks calls against the announcement before they arrive).
TEST(TrayProtocol, ReadsEveryAnnouncedMethodWithItsAnnouncedArguments)
{
    NodeInfoPtr node = announced();
    ASSERT_TRUE(node);
    int methods = 0;
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface) {
        const bool is_item = std::string_view((*interface)->name) == TRAY_ITEM_INTERFACE;
        for (GDBusMethodInfo** method = (*interface)->methods; *method; ++method) {
            ++methods;
            std::string arguments = "(";
            for (GDBusArgInfo** arg = (*method)->in_args; arg && *arg; ++arg) arguments += (*arg)->signature;
            arguments += ")";
            VariantPtr nothing = parse("(@as [],)");
            auto error_of = [&]() -> std::optional<BusError> {
                if (is_item) {
                    auto read = read_item_call((*method)->name, nothing.get());
                    return read ? std::nullopt : std::optional(read.error());
                }
                auto read = read_menu_call((*method)->name, nothing.get());
                return read ? std::nullopt : std::optional(read.error());
            }();
            ASSERT_TRUE(error_of) << (*method)->name;
            EXPECT_EQ(error_of->name, INVALID_ARGS) << (*method)->name;
            EXPECT_EQ(error_of->message, std::string((*method)->name) + " takes " + arguments + ", not (as)");
        }
    }
    EXPECT_EQ(methods, 12);
}

// Every property announced is served, with the type announced (a host reading all of them at
// once gets nothing when one is missing).
TEST(TrayProtocol, ServesEveryAnnouncedPropertyWithItsAnnouncedType)
{
    NodeInfoPtr node = announced();
    ASSERT_TRUE(node);
    const ItemLook look{"com.example.tool", "Werkzeug", "", {ArgbPixmap{1, {1, 2, 3, 4}}}};
    int properties = 0;
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface) {
        const bool is_item = std::string_view((*interface)->name) == TRAY_ITEM_INTERFACE;
        for (GDBusPropertyInfo** property = (*interface)->properties; *property; ++property) {
            ++properties;
            SCOPED_TRACE((*property)->name);
            VariantPtr value = is_item ? item_property(look, (*property)->name) : menu_object_property((*property)->name);
            ASSERT_TRUE(value);
            EXPECT_STREQ(g_variant_get_type_string(value.get()), (*property)->signature);
        }
    }
    EXPECT_EQ(properties, 20);
}

TEST(TrayProtocol, ReadsTheItemsCalls)
{
    struct Case {
        const char* method;
        const char* arguments;
        std::size_t kind;  // index into ItemRequest, or none for an error
        const char* error;
    };
    const Case cases[] = {
        {"Activate", "(10, 20)", 0, nullptr},
        {"SecondaryActivate", "(0, 0)", 1, nullptr},
        {"ContextMenu", "(0, 0)", 2, nullptr},
        {"Scroll", "(3, 'vertical')", 3, nullptr},
        {"ProvideXdgActivationToken", "('abc',)", 4, nullptr},
        {"Activate", "('x', 0)", 0, INVALID_ARGS},
        {"Activate", "(0, 0, 0)", 0, INVALID_ARGS},
        {"Quit", "(0, 0)", 0, UNKNOWN_METHOD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.arguments);
        VariantPtr parameters = parse(c.arguments);
        auto request = read_item_call(c.method, parameters.get());
        if (c.error) {
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error().name, c.error);
            continue;
        }
        ASSERT_TRUE(request);
        EXPECT_EQ(request->index(), c.kind);
    }
    VariantPtr token = parse("('abc\\u00e9',)");
    auto request = read_item_call("ProvideXdgActivationToken", token.get());
    ASSERT_TRUE(request);
    EXPECT_EQ(std::get<ProvideXdgActivationToken>(*request).token, "abc\xc3\xa9");
}

std::vector<TrayMenuEntry> changed(auto change)
{
    std::vector<TrayMenuEntry> after = menu;
    change(after);
    return after;
}

TEST(TrayProtocol, TellsHostsWhatChanged)
{
    struct Case {
        std::vector<TrayMenuEntry> after;
        std::string signal;
        std::string arguments;
        std::uint32_t revision;
        const char* why;
    };
    NodeInfoPtr node = announced();
    ASSERT_TRUE(node);
    const Case cases[] = {
        {menu, "", "", 7, "nothing changed: no signal"},
        {changed([](auto& m) { m[2].checked = false; }), "ItemsPropertiesUpdated",
         "([(3, {'toggle-state': <0>})], @a(ias) [])", 7, "a check mark taken off"},
        {changed([](auto& m) {
             m[3].enabled = true;
             m[3].text = "Größe ändern";
         }),
         "ItemsPropertiesUpdated", "([(4, {'label': <'Größe ändern'>, 'enabled': <true>})], @a(ias) [])", 7,
         "a label and the enabled state"},
        {changed([](auto& m) { m[3].hint.clear(); }), "ItemsPropertiesUpdated", "(@a(ia{sv}) [], [(4, ['accessible-desc'])])",
         7, "a property that is gone"},
        {changed([](auto& m) { m.pop_back(); }), "LayoutUpdated", "(uint32 8, 0)", 8, "an entry removed"},
        {changed([](auto& m) { m[1] = item("more", "Mehr"); }), "LayoutUpdated", "(uint32 8, 0)", 8,
         "a separator became an entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::uint32_t revision = 7;
        auto signal = menu_changes(menu, c.after, revision);
        EXPECT_EQ(revision, c.revision);
        if (c.signal.empty()) {
            EXPECT_FALSE(signal);
            continue;
        }
        ASSERT_TRUE(signal);
        EXPECT_EQ(signal->name, c.signal);
        EXPECT_EQ(print(signal->arguments.get()), c.arguments);
        // Of the type the introspection data announces.
        const GDBusSignalInfo* info = g_dbus_interface_info_lookup_signal(
            g_dbus_node_info_lookup_interface(node.get(), TRAY_MENU_INTERFACE), c.signal.c_str());
        ASSERT_TRUE(info);
        std::string announced_type = "(";
        for (GDBusArgInfo** arg = info->args; arg && *arg; ++arg) announced_type += (*arg)->signature;
        EXPECT_EQ(g_variant_get_type_string(signal->arguments.get()), announced_type + ")");
    }
}

TEST(TrayProtocol, ARemovedEntryIsGoneFromTheNewLayout)
{
    const auto after = changed([](auto& m) { m.erase(m.begin()); });
    EXPECT_EQ(call_menu(after, "GetProperty", "(4, 'label')").reply, INVALID_ARGS);
    EXPECT_EQ(call_menu(after, "GetProperty", "(1, 'type')").reply, "(<'separator'>,)");
    EXPECT_EQ(call_menu(after, "GetGroupProperties", "([4, 3], ['label'])").reply,
              "([(3, {'label': <'Anderes einrichten …'>})],)");
    EXPECT_TRUE(call_menu(after, "Event", "(4, 'clicked', <''>, uint32 0)").chosen.empty());
}

TEST(TrayProtocol, DescribesTheItemAndTheMenuObject)
{
    ItemLook look;
    look.id = "com.example.tool";
    look.title = "Werkzeug – läuft";
    look.icon_name = "com.example.tool";
    look.pixmaps = {ArgbPixmap{1, {0xff, 0x10, 0x20, 0x30}}};
    struct Case {
        const char* name;
        std::string value;
    };
    const Case cases[] = {
        {"Id", "'com.example.tool'"},
        {"Title", "'Werkzeug – läuft'"},
        {"Category", "'ApplicationStatus'"},
        {"Status", "'Active'"},
        {"IconName", "'com.example.tool'"},
        {"IconPixmap", "[(1, 1, [byte 0xff, 0x10, 0x20, 0x30])]"},
        {"AttentionIconPixmap", "@a(iiay) []"},
        {"ToolTip", "('com.example.tool', @a(iiay) [], 'Werkzeug – läuft', '')"},
        {"ItemIsMenu", "false"},
        {"Menu", "objectpath '/MenuBar'"},
        {"WindowId", "0"},
        {"Colour", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(print(item_property(look, c.name).get()), c.value);
    }
    EXPECT_EQ(print(menu_object_property("Version").get()), "uint32 3");
    EXPECT_EQ(print(menu_object_property("TextDirection").get()), "'ltr'");
    EXPECT_EQ(print(menu_object_property("IconThemePath").get()), "@as []");
    EXPECT_EQ(print(menu_object_property("Label").get()), "(none)");
}

// A 3 × 2 PNG without alpha: the item shows its 2 × 2 square, opaque, each pixel ARGB.
TEST(TrayImages, DecodesAPngIntoTheItemsPixmap)
{
    auto source = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2));
    guint8* pixels = gdk_pixbuf_get_pixels(source.get());
    const int stride = gdk_pixbuf_get_rowstride(source.get());
    const guint8 rows[2][9] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    for (int y = 0; y < 2; ++y) std::copy(rows[y], rows[y] + 9, pixels + y * stride);
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(source.get(), &buffer, &size, "png", nullptr, nullptr));
    const std::string png(buffer, size);
    g_free(buffer);

    auto decoded = decode_png(png);
    ASSERT_TRUE(decoded);
    const ArgbPixmap pixmap = to_argb_pixmap(decoded.get());
    EXPECT_EQ(pixmap.size, 2);
    EXPECT_EQ(pixmap.argb, (std::vector<std::uint8_t>{255, 1, 2, 3, 255, 4, 5, 6, 255, 10, 11, 12, 255, 13, 14, 15}));

    EXPECT_FALSE(decode_png(png.substr(0, png.size() / 2)));
    EXPECT_FALSE(decode_png("GIF89a"));
    EXPECT_FALSE(decode_png(""));
}

}  // namespace
}  // namespace solvane::gtk
