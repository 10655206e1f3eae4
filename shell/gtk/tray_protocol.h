// What the tray says on the session bus, as values: the StatusNotifierItem's properties, its
// menu in the DBusMenu protocol (com.canonical.dbusmenu), and the method calls of both read
// into typed requests. Nothing here touches a bus, a widget or the clock, so that every value
// a desktop's host sees can be checked in a test; shell/gtk/tray.cpp only carries them.
//
// The menu on the bus: entries numbered from 1 in menu order, 0 is the root. The numbers are
// positions, so a menu that loses an entry is announced with a new layout (hosts then read it
// again), never with a property change of a number that now means another entry.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/images.h"
#include "shell/shell.h"

namespace solvane::gtk {

using VariantPtr = Owned<GVariant, g_variant_unref>;

/// Owns a newly made value (a floating reference is sunk).
[[nodiscard]] VariantPtr take_variant(GVariant* value);

inline constexpr const char* TRAY_ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* TRAY_MENU_PATH = "/MenuBar";
inline constexpr const char* TRAY_ITEM_INTERFACE = "org.kde.StatusNotifierItem";
inline constexpr const char* TRAY_MENU_INTERFACE = "com.canonical.dbusmenu";
/// The two interfaces as D-Bus introspection data.
extern const char* const TRAY_INTERFACES_XML;

/// A D-Bus error as the caller receives it.
struct BusError {
    std::string name;  // such as org.freedesktop.DBus.Error.InvalidArgs
    std::string message;
};
inline constexpr const char* UNKNOWN_METHOD = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr const char* INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";

// --- the menu ---------------------------------------------------------------------------------

using MenuEntries = std::span<const TrayMenuEntry>;
/// The properties a caller asks for; none means all.
using PropertyNames = std::vector<std::string>;

/// One entry's properties (a{sv}); empty for a number the menu does not have.
[[nodiscard]] VariantPtr menu_entry_properties(MenuEntries menu, std::int32_t id, const PropertyNames& names = {});
/// An entry with its children, as GetLayout answers it ((ia{sv}av)); depth -1 is all levels.
[[nodiscard]] VariantPtr menu_layout(MenuEntries menu, std::int32_t parent, std::int32_t depth,
                                     const PropertyNames& names = {});

struct GetLayout {
    std::int32_t parent = 0;
    std::int32_t depth = -1;
    PropertyNames names;
};
struct GetGroupProperties {
    std::vector<std::int32_t> ids;  // none means every entry and the root
    PropertyNames names;
};
struct GetProperty {
    std::int32_t id = 0;
    std::string name;
};
/// The event's data and time stamp mean nothing to this menu and are not kept.
struct MenuEvent {
    std::int32_t id = 0;
    std::string kind;  // "clicked", "hovered", "opened", "closed"
};
struct EventGroup {
    std::vector<MenuEvent> events;
};
struct AboutToShow {
    std::int32_t id = 0;
};
struct AboutToShowGroup {
    std::vector<std::int32_t> ids;
};
using MenuRequest = std::variant<GetLayout, GetGroupProperties, GetProperty, MenuEvent, EventGroup, AboutToShow,
                                 AboutToShowGroup>;

/// A call of the menu object as a request; an unknown method or arguments of another type is
/// the error to answer.
[[nodiscard]] expected<MenuRequest, BusError> read_menu_call(std::string_view method, GVariant* parameters);

/// Menu events taken from one EventGroup call; any peer of the user's session may send one.
inline constexpr std::size_t MAX_EVENTS_PER_CALL = 16;

/// The answer to one request, and the entries it chose: the ids the program gave them, to be
/// handed on after the answer went out (the quit entry ends the loop).
struct MenuAnswer {
    expected<VariantPtr, BusError> reply;  // the out arguments; null for a method without
    std::vector<std::string> chosen;
};
[[nodiscard]] MenuAnswer answer_menu_call(MenuEntries menu, std::uint32_t revision, const MenuRequest& request);

/// A property of the menu object itself (Version, TextDirection, Status, IconThemePath); null
/// for another name.
[[nodiscard]] VariantPtr menu_object_property(std::string_view name);

/// A signal for the hosts.
struct BusSignal {
    std::string name;
    VariantPtr arguments;
};
/// What hosts are told when the menu changed from `before` to `after`: LayoutUpdated (with
/// `revision` counted up) when entries came, went or changed kind, else ItemsPropertiesUpdated
/// with the properties that changed and those that are gone; nothing when nothing changed.
[[nodiscard]] std::optional<BusSignal> menu_changes(MenuEntries before, MenuEntries after, std::uint32_t& revision);

// --- the item ---------------------------------------------------------------------------------

struct Activate {};           // a left click on the item
struct SecondaryActivate {};  // a middle click
struct ContextMenu {};        // the host wants the item to show its menu itself
struct Scroll {};
struct ProvideXdgActivationToken {
    std::string token;
};
using ItemRequest = std::variant<Activate, SecondaryActivate, ContextMenu, Scroll, ProvideXdgActivationToken>;

/// A call of the item as a request; every item method answers with no values.
[[nodiscard]] expected<ItemRequest, BusError> read_item_call(std::string_view method, GVariant* parameters);

/// What the item shows.
struct ItemLook {
    std::string id;
    std::string title;      // also the tooltip
    std::string icon_name;  // only when the icon theme has it
    std::vector<ArgbPixmap> pixmaps;
};
/// A property of the item; null for a name it does not have.
[[nodiscard]] VariantPtr item_property(const ItemLook& look, std::string_view name);

}  // namespace solvane::gtk
