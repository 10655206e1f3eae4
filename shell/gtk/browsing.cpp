/*
 * Gives a program window its browser controls: shortcut keys, zoom, history steps, a find bar,
 * printing and a context menu cut down by the program's policy. GTK and WebKit signals arrive in
 * the trampolines, which get the BrowsingControls back from the data pointer and call its methods;
 * keys pass through browsing_key first and are then carried out by act. The window record and its
 * policy decide which steps, zoom levels and menu entries are allowed. Print requests and menu
 * entries may run after the window has gone, so they carry a weak shell pointer and a window id
 * and look the window up again.
 */
#include "shell/gtk/browsing.h"

#include <cmath>
#include <string>
#include <vector>

#include "shell/gtk/shell_state.h"

namespace solvane::gtk {
namespace {

// The find bar lies over the page's top right corner, as a small panel in the theme's colours.
constexpr const char* find_bar_css =
    ".find-bar { background-color: @theme_bg_color; border: 1px solid @borders; border-top: none;"
    " border-radius: 0 0 6px 6px; padding: 4px 6px; }"
    ".find-bar label { margin: 0 6px; }";

// At most this many matches are counted and highlighted.
constexpr guint max_matches = 1000;

// The data must be the BrowsingControls that connected the signal. The print and menu callbacks
// carry structs of their own and must not go through here.
BrowsingControls& controls_of(gpointer data) { return *static_cast<BrowsingControls*>(data); }

void install_find_bar_style()
{
    // Set only after the style sheet was added, so a missing screen or a failed load is tried
    // again when the next find bar is built.
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || !screen) return;
    auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    if (!gtk_css_provider_load_from_data(provider.get(), find_bar_css, -1, nullptr)) return;
    // The screen takes its own reference to the provider, so the local one may end with this
    // function.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

// The accessible name and the tooltip of a button that shows only an icon.
GtkWidget* icon_button(const char* icon, const std::string& text)
{
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, text.c_str());
    if (AtkObject* accessible = gtk_widget_get_accessible(button)) atk_object_set_name(accessible, text.c_str());
    gtk_widget_set_can_focus(button, TRUE);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    return button;
}

// Replaces the first "{}" only: "{} matches" with 12 gives "12 matches". A text without the
// placeholder comes back unchanged.
std::string with_count(const std::string& text, guint count)
{
    std::string out = text;
    if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, std::to_string(count));
    return out;
}

// Translates WebKit's stock action into the shell's own name for it. The video and audio variants
// of open, download and copy address share one value each, and whatever is not listed becomes
// Other.
ContextAction action_of(WebKitContextMenuItem* item)
{
    // Asked first because a separator has no stock action and would otherwise end up as Other.
    if (webkit_context_menu_item_is_separator(item)) return ContextAction::Separator;
    using enum ContextAction;
    switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return Back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return Forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return InputMethods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return UnicodeControl;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return DownloadLink;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return OpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return DownloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return OpenMediaInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return DownloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD: return CopyMediaAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY: return PlayMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE: return PauseMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return MuteMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS: return MediaControls;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP: return LoopMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN: return MediaFullscreen;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return IgnoreGrammar;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return InspectElement;
    default: return Other;
    }
}

// Gives an empty string when the entry has no toolkit action or no label, so a null pointer never
// reaches std::string.
std::string label_of(WebKitContextMenuItem* item)
{
    // The label is only on the toolkit action that WebKit made for the entry.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    const char* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return label ? label : "";
}

// --- signal trampolines: never unwind into GTK or WebKit ---

// Keys reach the window first, before the widget with the focus. Only the reserved keys are
// taken here; every other key goes on to the focus widget. The web view hands it to the page
// and, when the page leaves it alone (no preventDefault), WebKit sends the same key through the
// window once more, where the view lets it pass: then no widget takes it, and it ends in
// on_key_left_alone. So a page that binds Ctrl+F to its own search gets it, as in a browser,
// and the find bar opens only for a page that does nothing with the key.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    try {
        // Runs for every key, shortcut or not, before the key is judged: the first input is what
        // turns spell checking on.
        controls_of(data).user_input();
        const auto state = static_cast<GdkModifierType>(event->state);
        // When act declines the key, FALSE lets it travel on to the focus widget like an ordinary
        // one.
        if (const auto key = browsing_key(event->keyval, state); key && is_reserved(*key))
            return controls_of(data).act(*key) ? TRUE : FALSE;
    } catch (...) {
    }
    return FALSE;
}

// After every widget: a key that neither the page nor the focus widget (the find bar's field)
// took. Also in the page's text fields, where the keys the field does not use come here.
gboolean on_key_left_alone(GtkWidget*, GdkEventKey* event, gpointer data)
{
    try {
        const auto state = static_cast<GdkModifierType>(event->state);
        // The exact opposite of the test in on_key_press, so a given key is acted on in only one
        // of the two handlers.
        if (const auto key = browsing_key(event->keyval, state); key && !is_reserved(*key))
            return controls_of(data).act(*key) ? TRUE : FALSE;
    } catch (...) {
    }
    return FALSE;
}

// Connected to the bar's box, so it is asked about keys that the field and the buttons inside have
// left unused.
gboolean on_bar_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    try {
        auto& controls = controls_of(data);
        const auto state = static_cast<GdkModifierType>(event->state);
        // Keeps only the modifiers that matter here. Without the mask, Caps Lock or Num Lock would
        // also set bits in the state, and the comparisons with 0 and Shift would fail.
        const auto mods = state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
        if (event->keyval == GDK_KEY_Escape && !mods) {
            controls.close_find_bar();
            return TRUE;
        }
        if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) &&
            (mods == 0 || mods == GDK_SHIFT_MASK)) {
            // Shift+Enter searches backwards, plain Enter forwards.
            controls.find(mods == GDK_SHIFT_MASK);
            return TRUE;
        }
    } catch (...) {
    }
    return FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data)
{
    try {
        controls_of(data).user_input();
        // The mouse's back and forward buttons: X11 buttons 8 and 9.
        if (event->button != 8 && event->button != 9) return FALSE;
        // GDK reports a double click as two presses plus an extra GDK_2BUTTON_PRESS event. Only
        // the plain presses count, so a double click steps twice, not three times.
        if (event->type == GDK_BUTTON_PRESS) controls_of(data).step_in_history(event->button == 8 ? -1 : 1);
        return TRUE;  // never passed to the page: the press and its release are the window's
    } catch (...) {
    }
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data)
{
    try {
        // The signal wants TRUE to suppress the menu, while trim_context_menu returns true when
        // there is something to show, hence the reversal.
        return controls_of(data).trim_context_menu(menu) ? FALSE : TRUE;
    } catch (...) {
        return TRUE;  // no menu rather than an untrimmed one
    }
}

// GtkSearchEntry sends this after a short pause in typing, so a fast typist does not start a
// search with each letter.
void on_search_changed(GtkSearchEntry*, gpointer data)
{
    try {
        controls_of(data).search_changed();
    } catch (...) {
    }
}

// The search entry's own Escape binding sends this signal; on_bar_key_press handles Escape for the
// rest of the bar, and both end in close_find_bar.
void on_stop_search(GtkSearchEntry*, gpointer data)
{
    try {
        controls_of(data).close_find_bar();
    } catch (...) {
    }
}

void on_next_match(GtkSearchEntry*, gpointer data)
{
    try {
        controls_of(data).find(false);
    } catch (...) {
    }
}

void on_previous_match(GtkSearchEntry*, gpointer data)
{
    try {
        controls_of(data).find(true);
    } catch (...) {
    }
}

// The three button handlers reuse the entry's trampolines. Passing null for the entry works
// because those functions ignore that parameter and use only the data.
void on_next_clicked(GtkButton*, gpointer data) { on_next_match(nullptr, data); }
void on_previous_clicked(GtkButton*, gpointer data) { on_previous_match(nullptr, data); }
void on_close_clicked(GtkButton*, gpointer data) { on_stop_search(nullptr, data); }

// WebKit answers searches asynchronously: this arrives some time after search_changed or find has
// returned, also for a step to the next or previous match.
void on_found(WebKitFindController*, guint matches, gpointer data)
{
    try {
        controls_of(data).found(matches);
    } catch (...) {
    }
}

void on_not_found(WebKitFindController*, gpointer data)
{
    try {
        controls_of(data).not_found();
    } catch (...) {
    }
}

// Printing runs the toolkit's modal print dialog, which spins a loop of its own: it starts
// from the main loop, not inside a key handler, and touches the window only through references
// of its own, since the window may close while the dialog is up.
struct PrintCall {
    // Weak, so that a waiting print request does not keep the shell alive.
    std::weak_ptr<ShellState> shell;
    // An id instead of a pointer: the record may be destroyed before the idle callback runs, and a
    // failed lookup then ends the request quietly.
    std::uint64_t window_id;
};

// A context-menu entry that goes through the window's own rules (back, forward, stop, reload).
struct MenuCall {
    std::weak_ptr<ShellState> shell;
    std::uint64_t window_id;
    // One of back, forward, stop and reload; own_menu_item makes no action for other entries.
    ContextAction action;
};

// Looks the window up anew, since it may have closed between the building of the menu and the
// click. With the shell or the window gone, nothing happens.
void on_menu_action(GSimpleAction*, GVariant*, gpointer data)
{
    try {
        const auto* call = static_cast<MenuCall*>(data);
        const auto shell = call->shell.lock();
        WindowRecord* record = shell ? shell->find(call->window_id) : nullptr;
        if (!record) return;
        switch (call->action) {
        // The permission is checked again inside step_in_history; the enabled state of the entry
        // only reflects the moment the menu was built.
        case ContextAction::Back: record->step_in_history(-1); break;
        case ContextAction::Forward: record->step_in_history(1); break;
        case ContextAction::Stop: webkit_web_view_stop_loading(record->view()); break;
        case ContextAction::Reload: record->reload(); break;
        default: break;
        }
    } catch (...) {
    }
}

gboolean run_print_dialog(gpointer data)
{
    // Shared by all windows. The dialog's nested loop can dispatch another print request into this
    // same function, and the flag makes that inner call return at once.
    static bool printing = false;
    try {
        const auto* call = static_cast<PrintCall*>(data);
        const auto shell = call->shell.lock();
        WindowRecord* record = shell ? shell->find(call->window_id) : nullptr;
        // Returns without touching the flag: when a dialog is up, the flag belongs to the outer
        // call, and clearing it here would allow a second dialog.
        if (!record || printing) return G_SOURCE_REMOVE;
        printing = true;
        // From here on only these references are used, not the record, which may vanish while the
        // dialog's loop runs.
        auto view = GRef<WebKitWebView>::share(record->view());
        auto window = GRef<GtkWindow>::share(record->window());
        auto operation = GRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(view.get()));
        (void)webkit_print_operation_run_dialog(operation.get(), window.get());
    } catch (...) {
    }
    // Also reached after an exception, so a failed dialog does not block printing for the rest of
    // the process.
    printing = false;
    // Removes the idle source, whose destroy callback then frees the PrintCall.
    return G_SOURCE_REMOVE;
}

}  // namespace

// Translates a key with its modifiers into a command, or nothing when it is no shortcut, without
// acting on it. Function and media keys are judged first, then Alt alone, then Ctrl without Alt.
// For example Alt+Left gives Back, Ctrl+Shift+G gives FindPrevious, and Ctrl+Alt+P gives nothing.
std::optional<BrowsingKey> browsing_key(guint keyval, GdkModifierType state)
{
    using enum BrowsingKey;
    const bool ctrl = state & GDK_CONTROL_MASK;
    const bool alt = state & GDK_MOD1_MASK;
    const bool shift = state & GDK_SHIFT_MASK;
    // A combination with Super, Hyper or Meta is never a shortcut here, even when Ctrl is held as
    // well.
    if (state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) return std::nullopt;
    switch (keyval) {
    case GDK_KEY_F5:
        if (alt || shift) return std::nullopt;
        return ctrl ? ReloadFully : Reload;
    // The dedicated reload, back and forward keys count whatever Ctrl, Alt and Shift say.
    case GDK_KEY_Reload:
    case GDK_KEY_Refresh:
        return Reload;
    case GDK_KEY_Back:
        return Back;
    case GDK_KEY_Forward:
        return Forward;
    case GDK_KEY_F3:
        if (ctrl || alt) return std::nullopt;
        return shift ? FindPrevious : FindNext;
    case GDK_KEY_F11:
        if (ctrl || alt || shift) return std::nullopt;
        return FullScreen;
    default:
        break;
    }
    if (alt && !ctrl && !shift) {
        if (keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left) return Back;
        if (keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right) return Forward;
        // Alt with any other key ends here and stays available to the page.
        return std::nullopt;
    }
    if (!ctrl || alt) return std::nullopt;
    // With Shift or Caps Lock the key arrives as a capital letter. Lowering it lets Ctrl+Shift+R
    // match GDK_KEY_r, while Shift itself is read from the state.
    switch (gdk_keyval_to_lower(keyval)) {
    // Plus sits on a shifted key on some keyboards and on its own on others (German).
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        return ZoomIn;
    case GDK_KEY_minus:
    // The underscore is what Shift makes of the minus key on many keyboards, so Ctrl+Shift+minus
    // zooms out too.
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
        return ZoomOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        return shift ? std::nullopt : std::optional(ZoomReset);
    case GDK_KEY_f:
        return shift ? std::nullopt : std::optional(Find);
    case GDK_KEY_g:
        return shift ? FindPrevious : FindNext;
    case GDK_KEY_p:
        return shift ? std::nullopt : std::optional(Print);
    case GDK_KEY_r:
        return shift ? ReloadFully : Reload;
    case GDK_KEY_w:
        return shift ? std::nullopt : std::optional(Close);
    case GDK_KEY_q:
        return shift ? std::nullopt : std::optional(Quit);
    default:
        return std::nullopt;
    }
}

BrowsingControls::BrowsingControls(WindowRecord& window, GtkOverlay* overlay, int zoom)
    : window_(window), overlay_(overlay)
{
    WebKitWebView* view = window_.view();
    // The zoom comes in percent and WebKit wants a factor: 125 becomes 1.25.
    webkit_web_view_set_zoom_level(view, zoom / 100.0);
    // The controller belongs to the web view and is only borrowed here, so it must not be used
    // once the view is gone.
    finder_ = webkit_web_view_get_find_controller(view);

    // The same signal is connected twice on purpose. The plain connection runs before the window's
    // default handler passes the key to the focus widget, the "after" one only when nobody has
    // taken the key.
    g_signal_connect(window_.window(), "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect_after(window_.window(), "key-press-event", G_CALLBACK(on_key_left_alone), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(finder_, "found-text", G_CALLBACK(on_found), this);
    g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
}

// Creates the bar and leaves it hidden; open_find_bar shows it. Must run once per window, as a
// second run would add another bar to the overlay.
void BrowsingControls::build_find_bar()
{
    const FindBarTexts& texts = window_.shell()->config.texts.find_bar;
    install_find_bar_style();
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "find-bar");
    gtk_widget_set_halign(bar_, GTK_ALIGN_END);
    gtk_widget_set_valign(bar_, GTK_ALIGN_START);
    gtk_widget_set_margin_end(bar_, 16);
    entry_ = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), texts.placeholder.c_str());
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
    if (AtkObject* accessible = gtk_widget_get_accessible(entry_)) atk_object_set_name(accessible, texts.placeholder.c_str());
    status_ = gtk_label_new("");
    GtkWidget* previous = icon_button("go-up-symbolic", texts.previous);
    GtkWidget* next = icon_button("go-down-symbolic", texts.next);
    GtkWidget* close = icon_button("window-close-symbolic", texts.close);
    for (GtkWidget* child : {entry_, status_, previous, next, close}) {
        gtk_container_add(GTK_CONTAINER(bar_), child);
        // Each child is shown by itself, because showing the bar later does not show what it
        // contains.
        gtk_widget_show(child);
    }
    // Also keeps a gtk_widget_show_all on the window from revealing the bar.
    gtk_widget_set_no_show_all(bar_, TRUE);  // shown by Ctrl+F only
    // The overlay takes over the new widget's floating reference and owns the bar from here on.
    gtk_overlay_add_overlay(overlay_, bar_);

    g_signal_connect(bar_, "key-press-event", G_CALLBACK(on_bar_key_press), this);
    g_signal_connect(entry_, "search-changed", G_CALLBACK(on_search_changed), this);
    g_signal_connect(entry_, "stop-search", G_CALLBACK(on_stop_search), this);
    g_signal_connect(entry_, "next-match", G_CALLBACK(on_next_match), this);
    g_signal_connect(entry_, "previous-match", G_CALLBACK(on_previous_match), this);
    g_signal_connect(previous, "clicked", G_CALLBACK(on_previous_clicked), this);
    g_signal_connect(next, "clicked", G_CALLBACK(on_next_clicked), this);
    g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), this);
}

// Every handler connected with `this` has to go, or a later signal from a widget that outlives the
// controls would reach a destroyed object.
BrowsingControls::~BrowsingControls()
{
    // Called while the window and its widgets still exist (the record drops this first).
    g_signal_handlers_disconnect_by_data(window_.window(), this);
    g_signal_handlers_disconnect_by_data(window_.view(), this);
    g_signal_handlers_disconnect_by_data(finder_, this);
    // A bar that was never opened was never built, and then no further handlers exist.
    if (!bar_) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar_));
    // Covers the field and the three buttons in one pass; the label has no handlers, and
    // disconnecting there does nothing.
    for (GList* child = children; child; child = child->next) g_signal_handlers_disconnect_by_data(child->data, this);
    // Frees only the list; the widgets in it belong to the bar.
    g_list_free(children);
    g_signal_handlers_disconnect_by_data(bar_, this);
}

// Returns whether the key was used, which the key handlers pass on to GTK as TRUE or FALSE.
bool BrowsingControls::act(BrowsingKey key)
{
    WebKitWebView* view = window_.view();
    switch (key) {
    case BrowsingKey::ZoomIn:
        zoom(ZoomStep::In);
        return true;
    case BrowsingKey::ZoomOut:
        zoom(ZoomStep::Out);
        return true;
    case BrowsingKey::ZoomReset:
        zoom(ZoomStep::Reset);
        return true;
    case BrowsingKey::Find:
        open_find_bar();
        return true;
    case BrowsingKey::FindNext:
    case BrowsingKey::FindPrevious:
        // With the bar closed there is no search to continue, so the key is declined and goes on
        // its way.
        if (!find_bar_open()) return false;
        find(key == BrowsingKey::FindPrevious);
        return true;
    case BrowsingKey::Print:
        print();
        return true;
    case BrowsingKey::Back:
        // The result is ignored: the key counts as used even when there is no entry to go to or
        // the window forbids the step.
        step_in_history(-1);
        return true;
    case BrowsingKey::Forward:
        step_in_history(1);
        return true;
    case BrowsingKey::Reload:
        window_.reload();
        return true;
    case BrowsingKey::ReloadFully:
        if (window_.stands_in_for_address())
            window_.reload();  // the program's own page: the address it stands for
        else
            webkit_web_view_reload_bypass_cache(view);
        return true;
    case BrowsingKey::FullScreen:
        window_.toggle_fullscreen();
        return true;
    case BrowsingKey::Close:
        window_.close_soon();
        return true;
    case BrowsingKey::Quit:
        window_.quit_soon();
        return true;
    }
    return false;
}

void BrowsingControls::zoom(ZoomStep step)
{
    WebKitWebView* view = window_.view();
    // Rounded, not cut off: a level of 1.15 times 100 is slightly below 115 in floating point, and
    // truncation would report 114 to the policy.
    const int current = static_cast<int>(std::lround(webkit_web_view_get_zoom_level(view) * 100.0));
    const auto next = window_.policy()->zoom(step, current);
    // The view keeps its level when the policy gives none, gives zero or less, or repeats the
    // current one.
    if (next && *next > 0 && *next != current) webkit_web_view_set_zoom_level(view, *next / 100.0);
}

// A negative direction goes back, any other forward. False when there is no such entry, its
// address cannot be parsed or the window does not allow the step; the view then stays where it is.
bool BrowsingControls::step_in_history(int direction)
{
    WebKitWebView* view = window_.view();
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    WebKitBackForwardListItem* target = direction < 0 ? webkit_back_forward_list_get_back_item(list)
                                                      : webkit_back_forward_list_get_forward_item(list);
    if (!target) return false;
    // The window's one rule for back and forward, whoever asks (keys, buttons, the menu).
    const char* target_uri = webkit_back_forward_list_item_get_uri(target);
    const auto destination = parse_url(target_uri ? target_uri : "");
    if (!destination || !window_.may_step(*destination)) return false;
    // Exactly the entry that was judged; the navigation still passes the window's policy.
    webkit_web_view_go_to_back_forward_list_item(view, target);
    return true;
}

// The pointer is null until the first opening; afterwards the bar is only hidden, never destroyed
// by the controls.
bool BrowsingControls::find_bar_open() const { return bar_ && gtk_widget_get_visible(bar_); }

void BrowsingControls::open_find_bar()
{
    if (!bar_) build_find_bar();  // most windows never search: built on first use
    const bool was_open = find_bar_open();
    gtk_widget_show(bar_);
    gtk_widget_grab_focus(entry_);  // selects the text, ready to be replaced
    // Closing ended the search but left the text in the field, so reopening with old text must
    // search again to bring back highlights and count. When the bar is already open, the running
    // search is left alone.
    if (!was_open && gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) search_changed();
}

void BrowsingControls::close_find_bar()
{
    // Several handlers can ask for the closing. A repeated call stops here, so it does not pull
    // the focus to the page again.
    if (!find_bar_open()) return;
    // Ends the search in WebKit, which also removes the highlights from the page.
    webkit_find_controller_search_finish(finder_);
    gtk_widget_hide(bar_);
    // Gives the keyboard back to the page, as the field that had the focus is now hidden.
    gtk_widget_grab_focus(GTK_WIDGET(window_.view()));
}

void BrowsingControls::search_changed()
{
    if (!bar_) return;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    GtkStyleContext* style = gtk_widget_get_style_context(entry_);
    // An emptied field is no failed search: the highlights, the count and the error colour are all
    // cleared, and WebKit is not asked.
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder_);
        gtk_label_set_text(GTK_LABEL(status_), "");
        gtk_style_context_remove_class(style, "error");
        return;
    }
    // Only starts the search; the label and the error colour change later, in found or not_found.
    webkit_find_controller_search(finder_, text,
                                  WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, max_matches);
}

// Moves on within the search that search_changed started, so it needs an open bar and a text in
// the field. The text and the options are the ones WebKit already has.
void BrowsingControls::find(bool backwards)
{
    if (!find_bar_open()) return;
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) return;
    if (backwards)
        webkit_find_controller_search_previous(finder_);
    else
        webkit_find_controller_search_next(finder_);
}

// Puts the count into the label: 12 matches fill the "{}" with 12, while a value above 1000 leaves
// the label empty. The error colour goes in both cases, since something was found.
void BrowsingControls::found(guint matches)
{
    if (!bar_) return;
    gtk_style_context_remove_class(gtk_widget_get_style_context(entry_), "error");
    // Beyond the counted number WebKit reports no count.
    const std::string status = matches > max_matches ? std::string()
                                                      : with_count(window_.shell()->config.texts.find_bar.matches, matches);
    gtk_label_set_text(GTK_LABEL(status_), status.c_str());
}

void BrowsingControls::not_found()
{
    if (!bar_) return;
    // The style class stays until found or an emptied field removes it.
    gtk_style_context_add_class(gtk_widget_get_style_context(entry_), "error");
    gtk_label_set_text(GTK_LABEL(status_), window_.shell()->config.texts.find_bar.no_match.c_str());
}

// Called on each key and mouse button event. Spell checking is set up at the first of them, and
// later calls return early in enable_spell_checking.
void BrowsingControls::user_input()
{
    ShellState& shell = *window_.shell();
    enable_spell_checking(shell.context.get(), shell.config);
}

void BrowsingControls::print()
{
    // The idle source owns this request: its destroy callback deletes it, whether or not the print
    // function got to run.
    auto* call = new PrintCall{window_.shell()->weak_from_this(), window_.id()};
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_print_dialog, call,
                    [](gpointer data) { delete static_cast<PrintCall*>(data); });
}

// Back, forward, stop and reload act through the window, under the same rules as the keys,
// and are enabled only when they can act.
WebKitContextMenuItem* BrowsingControls::own_menu_item(const ContextMenuEntry& entry)
{
    bool enabled = true;
    const char* name = nullptr;  // WebKit keeps the menu's actions by name: one name each
    switch (entry.action) {
    case ContextAction::Back:
        // The same test that a click goes through, so the entry is greyed out when the step would
        // be refused.
        enabled = can_step(-1);
        name = "solvane-back";
        break;
    case ContextAction::Forward:
        enabled = can_step(1);
        name = "solvane-forward";
        break;
    case ContextAction::Stop:
        enabled = webkit_web_view_is_loading(window_.view());
        name = "solvane-stop";
        break;
    case ContextAction::Reload:
        name = "solvane-reload";
        break;
    default:
        // Tells trim_context_menu to use WebKit's own item for this entry.
        return nullptr;
    }
    auto action = GRef<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
    g_simple_action_set_enabled(action.get(), enabled);
    auto* call = new MenuCall{window_.shell()->weak_from_this(), window_.id(), entry.action};
    // Ties the request to the action's lifetime: the handler below gets the same pointer, which
    // stays valid for as long as the action can be activated.
    g_object_set_data_full(G_OBJECT(action.get()), "solvane-call", call,
                           [](gpointer data) { delete static_cast<MenuCall*>(data); });
    g_signal_connect(action.get(), "activate", G_CALLBACK(on_menu_action), call);
    // The item keeps its own reference to the action, so the local one may end here.
    return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), entry.label.c_str(), nullptr);
}

// Repeats the checks of step_in_history without moving. The two must stay alike, or the menu would
// offer steps that do nothing.
bool BrowsingControls::can_step(int direction) const
{
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(window_.view());
    WebKitBackForwardListItem* target = direction < 0 ? webkit_back_forward_list_get_back_item(list)
                                                      : webkit_back_forward_list_get_forward_item(list);
    if (!target) return false;
    const char* target_uri = webkit_back_forward_list_item_get_uri(target);
    const auto destination = parse_url(target_uri ? target_uri : "");
    return destination && window_.may_step(*destination);
}

// Rebuilds the menu from the policy's choice, in the policy's order. Returns false when nothing is
// left, so that no empty menu appears.
bool BrowsingControls::trim_context_menu(WebKitContextMenu* menu)
{
    // Holds references of its own, because remove_all drops the menu's, and some of the original
    // items are appended again afterwards.
    std::vector<GRef<WebKitContextMenuItem>> items;
    std::vector<ContextMenuEntry> offered;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        items.push_back(GRef<WebKitContextMenuItem>::share(item));
        // The size before the insertion is the entry's position, 0 for the first, and matches its
        // index in `items`.
        offered.push_back({action_of(item), label_of(item), offered.size()});
    }
    const auto shown = window_.policy()->context_menu(offered);
    if (!shown) return true;  // as offered
    webkit_context_menu_remove_all(menu);
    for (const auto& entry : *shown) {
        if (entry.action == ContextAction::Separator) {
            webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
            continue;
        }
        // The position comes back from the policy and is checked before use: of five offered
        // items, 0 to 4 are valid and anything higher is skipped.
        if (entry.offered >= items.size()) continue;
        WebKitContextMenuItem* original = items[entry.offered].get();
        if (auto own = own_menu_item(entry)) {
            webkit_context_menu_append(menu, own);
            continue;
        }
        // An item with a submenu is reused even under a changed label, since one rebuilt from its
        // stock action would lose the submenu.
        if (entry.label == offered[entry.offered].label || webkit_context_menu_item_get_submenu(original)) {
            webkit_context_menu_append(menu, original);  // a spelling suggestion keeps its word
        } else {
            // An item's label cannot be changed in place, so a renamed entry becomes a new item
            // with the same stock action.
            webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(
                                                 webkit_context_menu_item_get_stock_action(original),
                                                 entry.label.c_str()));
        }
    }
    return webkit_context_menu_get_n_items(menu) > 0;
}

void enable_spell_checking(WebKitWebContext* context, const ShellConfig& config)
{
    // The mark sits on the web context, so windows that share one context set it up only once.
    // Without configured languages spell checking is left untouched.
    if (config.spell_checking_languages.empty() || g_object_get_data(G_OBJECT(context), "spell-checking")) return;
    g_object_set_data(G_OBJECT(context), "spell-checking", GINT_TO_POINTER(1));
    std::vector<const char*> names;
    for (const auto& language : config.spell_checking_languages) names.push_back(language.c_str());
    // WebKit expects a null-terminated array. The pointers before it are borrowed from the strings
    // in the configuration.
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace solvane::gtk
