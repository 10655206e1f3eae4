/*
 * Turns method calls on a tray icon and its menu into typed requests, and computes the replies,
 * property values and change signals as GVariants. A call first goes through read_menu_call or
 * read_item_call, where a table checks its name and argument type; a menu request then goes to
 * answer_menu_call, which yields the reply and the entries chosen. No state is kept here: the
 * menu, its revision and the item's look are passed in by the caller. menu_entry_properties is the
 * one source of an entry's values, shared by the replies and by menu_changes, so signals and
 * answers cannot disagree. New values start as floating references and are owned by a VariantPtr
 * before they leave.
 */
#include "shell/gtk/tray_protocol.h"

#include <algorithm>
#include <iterator>

namespace solvane::gtk {

// The "in" arguments of a method, taken in order, must form the tuple type in its row of
// menu_methods or item_methods: GetLayout's i, i and as are "(iias)" there. Likewise the property
// types must match what item_property and menu_object_property build. A change on one side needs
// the same change on the other.
const char* const TRAY_INTERFACES_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// Pass only a value made just now. On a reference that is no longer floating, g_variant_ref_sink
// adds one instead of taking it over, and the caller's own would still have to be released. Null
// passes through as an empty pointer, which the property functions use for an unknown name.
VariantPtr take_variant(GVariant* value) { return VariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

namespace {

// --- reading calls: one table per interface, each row a method, the type of its arguments
// and how they become a request. The type is checked once, before any row reads a value.

template <class Request>
struct Method {
    // Compared exactly, including case.
    std::string_view name;
    // The GVariant type of the whole argument tuple, such as "(is)" for an int and a string.
    const char* arguments;
    // A plain function pointer, so a row's lambda can capture nothing and the tables can be
    // constexpr. It may read children without checks because read_call runs it only after the type
    // matched.
    Request (*read)(GVariant* parameters);
};

// Finds the row by name, compares the type, then lets the row build the request. Both failures
// come back as a BusError to send to the caller, so no malformed call reaches the readers below.
template <class Request, std::size_t N>
expected<Request, BusError> read_call(const Method<Request> (&table)[N], std::string_view name, GVariant* parameters)
{
    // A linear search is enough for tables of a few rows; the array reference lets the compiler
    // supply N.
    const auto* row = std::find_if(std::begin(table), std::end(table), [&](const auto& m) { return m.name == name; });
    if (row == std::end(table)) return unexpected(BusError{UNKNOWN_METHOD, "no method " + std::string(name)});
    // Null parameters are refused before GLib looks at them, and the message then shows them as
    // "()". A GetProperty call with "(s)" is answered "GetProperty takes (is), not (s)".
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(row->arguments))) {
        const std::string given = parameters ? g_variant_get_type_string(parameters) : "()";
        return unexpected(BusError{INVALID_ARGS, std::string(name) + " takes " + row->arguments + ", not " + given});
    }
    // From here on each index and type the row reads is known to exist.
    return row->read(parameters);
}

// The child must be an int32, which the type check in read_call guarantees.
// g_variant_get_child_value returns a reference of our own, so VariantPtr has to release it.
std::int32_t int_at(GVariant* tuple, gsize index)
{
    VariantPtr value(g_variant_get_child_value(tuple, index));
    return g_variant_get_int32(value.get());
}

// Works on any container with string children, so strings_at uses it on an array too.
std::string string_at(GVariant* tuple, gsize index)
{
    VariantPtr value(g_variant_get_child_value(tuple, index));
    gsize length = 0;
    const gchar* text = g_variant_get_string(value.get(), &length);
    // The text belongs to the value, so it is copied into the result before VariantPtr lets the
    // value go.
    return {text, length};
}

// Reads the whole "ai" child as one block of memory instead of unpacking it number by number.
std::vector<std::int32_t> ints_at(GVariant* tuple, gsize index)
{
    VariantPtr value(g_variant_get_child_value(tuple, index));
    gsize count = 0;
    const auto* ints = static_cast<const gint32*>(g_variant_get_fixed_array(value.get(), &count, sizeof(gint32)));
    // Copied while value is still alive, since the block belongs to it. For an empty array count
    // is 0 and the result is an empty vector.
    return {ints, ints + count};
}

// An empty array gives an empty list, which menu_entry_properties takes as a wish for all
// properties.
PropertyNames strings_at(GVariant* tuple, gsize index)
{
    VariantPtr value(g_variant_get_child_value(tuple, index));
    PropertyNames names;
    const gsize count = g_variant_n_children(value.get());
    names.reserve(count);
    for (gsize i = 0; i < count; ++i) names.push_back(string_at(value.get(), i));
    return names;
}

// Each element is an "(isvu)" tuple, of which only children 0 and 1 are read: the entry number and
// the kind of event.
std::vector<MenuEvent> events_at(GVariant* tuple, gsize index)
{
    VariantPtr list(g_variant_get_child_value(tuple, index));
    std::vector<MenuEvent> events;
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        VariantPtr event(g_variant_get_child_value(list.get(), i));
        events.push_back(MenuEvent{int_at(event.get(), 0), string_at(event.get(), 1)});
    }
    return events;
}

// The indexes in each lambda must fit the type string beside it, because int_at and the others do
// not check again. A new method needs a row here, an alternative in MenuRequest and a handler in
// answer_menu_call.
constexpr Method<MenuRequest> menu_methods[] = {
    {"GetLayout", "(iias)",
     [](GVariant* p) -> MenuRequest { return GetLayout{int_at(p, 0), int_at(p, 1), strings_at(p, 2)}; }},
    {"GetGroupProperties", "(aias)",
     [](GVariant* p) -> MenuRequest { return GetGroupProperties{ints_at(p, 0), strings_at(p, 1)}; }},
    {"GetProperty", "(is)", [](GVariant* p) -> MenuRequest { return GetProperty{int_at(p, 0), string_at(p, 1)}; }},
    {"Event", "(isvu)", [](GVariant* p) -> MenuRequest { return MenuEvent{int_at(p, 0), string_at(p, 1)}; }},
    {"EventGroup", "(a(isvu))", [](GVariant* p) -> MenuRequest { return EventGroup{events_at(p, 0)}; }},
    {"AboutToShow", "(i)", [](GVariant* p) -> MenuRequest { return AboutToShow{int_at(p, 0)}; }},
    {"AboutToShowGroup", "(ai)", [](GVariant* p) -> MenuRequest { return AboutToShowGroup{ints_at(p, 0)}; }},
};

// The coordinates and the scroll arguments are type-checked like the rest and then dropped; only
// the activation token is carried on.
constexpr Method<ItemRequest> item_methods[] = {
    {"Activate", "(ii)", [](GVariant*) -> ItemRequest { return Activate{}; }},
    {"SecondaryActivate", "(ii)", [](GVariant*) -> ItemRequest { return SecondaryActivate{}; }},
    {"ContextMenu", "(ii)", [](GVariant*) -> ItemRequest { return ContextMenu{}; }},
    {"Scroll", "(is)", [](GVariant*) -> ItemRequest { return Scroll{}; }},
    {"ProvideXdgActivationToken", "(s)",
     [](GVariant* p) -> ItemRequest { return ProvideXdgActivationToken{string_at(p, 0)}; }},
};

// --- the menu's values

const TrayMenuEntry* entry_of(MenuEntries menu, std::int32_t id)
{
    // Bus numbers start at 1 and the span at 0, so in a menu of three the numbers 1 to 3 give
    // indexes 0 to 2, while -1, 0 and 4 give null. The test for less than 1 comes first because 0
    // would otherwise pass the size test and become index -1.
    if (id < 1 || static_cast<std::size_t>(id) > menu.size()) return nullptr;
    return &menu[static_cast<std::size_t>(id - 1)];
}

// The root counts as known although it has no TrayMenuEntry, so a true result for 0 does not mean
// that entry_of returns something.
bool is_known(MenuEntries menu, std::int32_t id) { return id == 0 || entry_of(menu, id); }

// GLib requires valid UTF-8 here, so the texts of the menu and of the item must arrive in that
// form.
GVariant* new_string(const std::string& text) { return g_variant_new_string(text.c_str()); }

// The element type is given explicitly because an array without children has nothing to infer it
// from.
GVariant* empty_ints() { return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0); }

// Joins the call operators of several lambdas into one object, so that std::visit picks the lambda
// by the request's type. An alternative of the variant without a matching lambda fails to compile.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

// Only the name and the types are judged here. Whether an entry number exists is decided in
// answer_menu_call, which has the menu.
expected<MenuRequest, BusError> read_menu_call(std::string_view method, GVariant* parameters)
{
    return read_call(menu_methods, method, parameters);
}

expected<ItemRequest, BusError> read_item_call(std::string_view method, GVariant* parameters)
{
    return read_call(item_methods, method, parameters);
}

// Builds the dictionary by the kind of the entry and leaves out what the caller did not ask for. A
// property that does not apply is absent, not empty, and menu_changes relies on this to report it
// as gone.
VariantPtr menu_entry_properties(MenuEntries menu, std::int32_t id, const PropertyNames& names)
{
    auto wanted = [&names](std::string_view name) {
        return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
    };
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // Takes over value in both branches: the builder sinks it when the name is wanted; otherwise
    // it is sunk and released at once, as the value has already been made and would leak.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(name))
            g_variant_builder_add(&builder, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    // Null for the root as well as for an unknown number, which is why id 0 is tested first below.
    // An unknown number matches no branch and leaves the dictionary empty.
    const TrayMenuEntry* item = entry_of(menu, id);
    if (id == 0) {
        add("children-display", g_variant_new_string("submenu"));
    } else if (item && item->kind == TrayEntryKind::Separator) {
        // A separator gets nothing but its type, so its text and enabled flag never reach the bus.
        add("type", g_variant_new_string("separator"));
    } else if (item) {
        add("label", new_string(item->text));
        add("enabled", g_variant_new_boolean(item->enabled));
        // DBusMenu has no tooltip of an entry; its accessible description is what hosts and
        // screen readers can offer.
        if (!item->hint.empty()) add("accessible-desc", new_string(item->hint));
        add("visible", g_variant_new_boolean(TRUE));
        // Only check entries carry a toggle. A checked one has toggle-state 1, an unchecked one 0.
        if (item->kind == TrayEntryKind::Check) {
            add("toggle-type", g_variant_new_string("checkmark"));
            add("toggle-state", g_variant_new_int32(item->checked ? 1 : 0));
        }
    }
    return take_variant(g_variant_builder_end(&builder));
}

// Gives the number, its properties and its children as one tuple. For a menu of two entries,
// parent 0 with depth 1 or -1 gives the root with children 1 and 2; parent 0 with depth 0, or
// parent 2 with any depth, gives an empty child list. A number outside the menu gives empty
// properties, so answer_menu_call checks the parent first.
VariantPtr menu_layout(MenuEntries menu, std::int32_t parent, std::int32_t depth, const PropertyNames& names)
{
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // The menu is one level deep: only the root has children, and depth 0 asks for none.
    if (parent == 0 && depth != 0) {
        for (std::int32_t id = 1; id <= static_cast<std::int32_t>(menu.size()); ++id) {
            VariantPtr properties = menu_entry_properties(menu, id, names);
            // The "@" places take finished values. properties is no longer floating, so the tuple
            // adds a reference of its own and VariantPtr still releases ours. The child's own
            // child list is empty but has to be there for the type to fit.
            GVariant* child = g_variant_new("(i@a{sv}@av)", id, properties.get(),
                                            g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
            // The protocol's child list is an array of variants, so each tuple is boxed in a "v".
            g_variant_builder_add(&children, "v", child);
        }
    }
    VariantPtr properties = menu_entry_properties(menu, parent, names);
    // Ending the builder hands its array over as a floating value, which the new tuple takes.
    return take_variant(g_variant_new("(i@a{sv}@av)", parent, properties.get(), g_variant_builder_end(&children)));
}

// The reply has three forms: a tuple of out arguments, an error, or a null pointer for a call that
// succeeds without values. Nothing is run here: chosen only names the entries, and the caller acts
// on them.
MenuAnswer answer_menu_call(MenuEntries menu, std::uint32_t revision, const MenuRequest& request)
{
    auto no_such_entry = [](std::int32_t id) {
        return unexpected(BusError{INVALID_ARGS, "no menu entry " + std::to_string(id)});
    };
    // Any peer on the session bus may send events: a disabled entry stays disabled for them too.
    auto chooses = [&](const MenuEvent& event) -> const TrayMenuEntry* {
        // An event chooses an entry only if the number exists, the entry is enabled and no
        // separator, and the kind is exactly "clicked". Hovering, opening and closing therefore
        // choose nothing.
        const TrayMenuEntry* item = entry_of(menu, event.id);
        if (!item || item->kind == TrayEntryKind::Separator || !item->enabled || event.kind != "clicked") return nullptr;
        return item;
    };
    return std::visit(
        Overloaded{
            [&](const GetLayout& call) -> MenuAnswer {
                if (!is_known(menu, call.parent)) return {no_such_entry(call.parent), {}};
                VariantPtr tree = menu_layout(menu, call.parent, call.depth, call.names);
                // The outer tuple is the list of out arguments. The revision goes out with the
                // tree, so a host can compare it with the number in a LayoutUpdated signal.
                return {take_variant(g_variant_new("(u@(ia{sv}av))", revision, tree.get())), {}};
            },
            [&](const GetGroupProperties& call) -> MenuAnswer {
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
                auto add = [&](std::int32_t id) {
                    // A number the menu does not have is left out, as the protocol wants.
                    if (!is_known(menu, id)) return;
                    VariantPtr properties = menu_entry_properties(menu, id, call.names);
                    g_variant_builder_add(&builder, "(i@a{sv})", id, properties.get());
                };
                // An empty list asks for everything, so this loop starts at 0 to include the root,
                // unlike the loops over entries, which start at 1.
                if (call.ids.empty()) {
                    for (std::int32_t id = 0; id <= static_cast<std::int32_t>(menu.size()); ++id) add(id);
                } else {
                    for (const std::int32_t id : call.ids) add(id);
                }
                return {take_variant(g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder))), {}};
            },
            [&](const GetProperty& call) -> MenuAnswer {
                if (!is_known(menu, call.id)) return {no_such_entry(call.id), {}};
                // Asks for the one name only, so the dictionary holds one value or none. The
                // "label" of a separator or of the root is not there and ends in the error below.
                VariantPtr properties = menu_entry_properties(menu, call.id, {call.name});
                VariantPtr value(g_variant_lookup_value(properties.get(), call.name.c_str(), nullptr));
                if (!value) return {unexpected(BusError{INVALID_ARGS, "no such property"}), {}};
                return {take_variant(g_variant_new("(v)", value.get())), {}};
            },
            [&](const MenuEvent& event) -> MenuAnswer {
                // Event has no out arguments, so the reply is a null value and not an error, even
                // when the event chose nothing.
                MenuAnswer answer{VariantPtr(), {}};
                // This is the string id the program gave the entry, not its number on the bus.
                if (const auto* item = chooses(event)) answer.chosen.push_back(item->id);
                return answer;
            },
            [&](const EventGroup& call) -> MenuAnswer {
                // Collects the numbers that the menu does not have; they are the call's only out
                // argument.
                GVariantBuilder errors;
                g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
                std::vector<std::int32_t> taken;
                std::vector<std::string> chosen;
                // One call is one moment of the user's: a few events at most, each entry once.
                for (const auto& event : call.events) {
                    // Unknown numbers go to the error list before the limit is looked at, so they
                    // do not use up any of MAX_EVENTS_PER_CALL.
                    if (!entry_of(menu, event.id)) {
                        g_variant_builder_add(&errors, "i", event.id);
                        continue;
                    }
                    if (std::find(taken.begin(), taken.end(), event.id) != taken.end()) continue;
                    if (taken.size() >= MAX_EVENTS_PER_CALL) continue;
                    taken.push_back(event.id);
                    if (const auto* item = chooses(event)) chosen.push_back(item->id);
                }
                return {take_variant(g_variant_new("(@ai)", g_variant_builder_end(&errors))), std::move(chosen)};
            },
            [&](const AboutToShow&) -> MenuAnswer {
                // The menu never changes while it opens.
                return {take_variant(g_variant_new("(b)", FALSE)), {}};
            },
            [&](const AboutToShowGroup&) -> MenuAnswer {
                // Both out arguments must be present for the reply to have the declared type, even
                // with nothing to list.
                return {take_variant(g_variant_new("(@ai@ai)", empty_ints(), empty_ints())), {}};
            },
        },
        request);
}

// These values are fixed and depend neither on the menu nor on its revision.
VariantPtr menu_object_property(std::string_view name)
{
    if (name == "Version") return take_variant(g_variant_new_uint32(3));
    if (name == "TextDirection") return take_variant(g_variant_new_string("ltr"));
    if (name == "Status") return take_variant(g_variant_new_string("normal"));
    if (name == "IconThemePath") return take_variant(g_variant_new_strv(nullptr, 0));
    return nullptr;
}

// Compares what the hosts can see, by building the properties of each number for both menus. The
// caller passes the menu it announced last as before and keeps revision between calls.
std::optional<BusSignal> menu_changes(MenuEntries before, MenuEntries after, std::uint32_t& revision)
{
    // The sizes are compared first because this form of std::equal reads as many entries of after
    // as before has. Two entries of the same kind that swap places keep the shape, and are
    // announced as changed properties of both numbers.
    const bool same_shape = before.size() == after.size() &&
                            std::equal(before.begin(), before.end(), after.begin(),
                                       [](const auto& a, const auto& b) { return a.kind == b.kind; });
    if (!same_shape) {
        // Counted before the signal is built, so the signal carries the new number: from 4 it
        // announces 5. The caller must answer later GetLayout calls with this same value. Property
        // changes leave it alone.
        ++revision;
        // The second argument is the entry whose subtree changed; 0 means the whole menu.
        return BusSignal{"LayoutUpdated", take_variant(g_variant_new("(ui)", revision, 0))};
    }
    // Two lists go out in one signal: new values by entry, and names of properties that no longer
    // exist.
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantBuilder removed;
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    bool changed = false;
    // Both menus have the same size here, so every number is valid in before as well.
    for (std::int32_t id = 1; id <= static_cast<std::int32_t>(after.size()); ++id) {
        VariantPtr old_properties = menu_entry_properties(before, id);
        VariantPtr new_properties = menu_entry_properties(after, id);
        GVariantBuilder values;
        g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
        bool values_changed = false;
        GVariantIter iter;
        const gchar* name = nullptr;
        GVariant* value = nullptr;
        g_variant_iter_init(&iter, new_properties.get());
        // The name is borrowed from the dictionary, but the value is a new reference in every
        // round, which VariantPtr must release.
        while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
            VariantPtr now(value);
            // Null when the property is new, which counts as a change. If check entry 3 gets
            // ticked, only toggle-state differs and the list receives (3, {toggle-state: 1}).
            VariantPtr was(g_variant_lookup_value(old_properties.get(), name, nullptr));
            if (was && g_variant_equal(was.get(), now.get())) continue;
            g_variant_builder_add(&values, "{sv}", name, now.get());
            values_changed = true;
        }
        // As the kinds are equal, only "accessible-desc" can disappear, when an entry loses its
        // hint. The pointers are borrowed from old_properties, which must live until the names are
        // copied below.
        std::vector<const gchar*> gone;
        g_variant_iter_init(&iter, old_properties.get());
        while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
            VariantPtr was(value);
            VariantPtr now(g_variant_lookup_value(new_properties.get(), name, nullptr));
            if (!now) gone.push_back(name);
        }
        if (values_changed) {
            g_variant_builder_add(&updated, "(i@a{sv})", id, g_variant_builder_end(&values));
            changed = true;
        } else {
            // A builder that is not ended has to be cleared, or what it allocated leaks.
            g_variant_builder_clear(&values);
        }
        if (!gone.empty()) {
            // "^as" reads a null-terminated array of strings, so the end marker is required.
            gone.push_back(nullptr);
            g_variant_builder_add(&removed, "(i^as)", id, gone.data());
            changed = true;
        }
    }
    // Without a change no signal goes out, and both open builders are released here in place of
    // being ended.
    if (!changed) {
        g_variant_builder_clear(&updated);
        g_variant_builder_clear(&removed);
        return std::nullopt;
    }
    return BusSignal{"ItemsPropertiesUpdated",
                     take_variant(g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                                                g_variant_builder_end(&removed)))};
}

// --- the item

namespace {

// Each image goes out as width, height and bytes. The size is written twice because the pixmaps
// are square. An empty list gives an empty array that still has the right type.
GVariant* pixmaps_variant(const std::vector<ArgbPixmap>& pixmaps)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& pixmap : pixmaps) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.size, pixmap.size, bytes);
    }
    return g_variant_builder_end(&builder);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Each branch makes a floating value and the single take_variant at the end sinks it; an unknown
// name passes through as null. Everything but the id, title, icon name and pixmaps is constant.
VariantPtr item_property(const ItemLook& look, std::string_view name)
{
    auto value = [&]() -> GVariant* {
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return new_string(look.id);
        if (name == "Title") return new_string(look.title);
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconThemePath") return g_variant_new_string("");
        if (name == "IconName") return new_string(look.icon_name);
        if (name == "IconPixmap") return pixmaps_variant(look.pixmaps);
        if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
        // The four parts are icon name, pixmaps, title and description. The title serves as the
        // tooltip's heading and the description stays empty.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", look.icon_name.c_str(), empty_pixmaps(), look.title.c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        // Leads the host to the object that carries the menu, so the menu interface must be
        // exported under this same path.
        if (name == "Menu") return g_variant_new_object_path(TRAY_MENU_PATH);
        return nullptr;
    };
    return take_variant(value());
}

}  // namespace solvane::gtk
