#include "shell/gtk/hidden_memory.h"

#include <malloc.h>

#include "shell/gtk/shell_state.h"

namespace solvane::gtk {

HiddenMemory::~HiddenMemory()
{
    if (timer_) g_source_remove(timer_);
}

bool HiddenMemory::all_hidden() const
{
    for (const auto& window : shell_.windows)
        if (window->is_visible()) return false;
    return true;
}

bool HiddenMemory::any_loading() const
{
    for (const auto& window : shell_.windows)
        if (webkit_web_view_is_loading(window->view())) return true;
    return false;
}

void HiddenMemory::windows_changed()
{
    if (!all_hidden()) {
        released_ = false;  // on screen again: the next stay in the tray releases again
        if (timer_) {
            g_source_remove(timer_);
            timer_ = 0;
        }
        return;
    }
    if (released_ || shell_.windows.empty()) return;
    // Every change starts the quiet time anew: a page that just loaded settles first.
    if (timer_) g_source_remove(timer_);
    timer_ = g_timeout_add_seconds(QUIET_SECONDS, on_quiet, this);
}

gboolean HiddenMemory::on_quiet(gpointer data)
{
    auto& self = *static_cast<HiddenMemory*>(data);
    self.timer_ = 0;  // the source ends with this call
    try {
        if (!self.all_hidden() || self.released_) return G_SOURCE_REMOVE;
        if (self.any_loading()) {
            self.timer_ = g_timeout_add_seconds(QUIET_SECONDS, on_quiet, &self);
            return G_SOURCE_REMOVE;
        }
        self.release();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void HiddenMemory::release()
{
    released_ = true;
    WebKitWebContext* context = shell_.context.get();
    if (!context) return;
    // The engine's in-memory caches (resources, pages kept for going back); cookies, storage
    // and the disk cache stay, and so does every page on show.
    if (WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context))
        webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
    malloc_trim(0);
}

}  // namespace solvane::gtk
