#include "shell/gtk/proxy.h"

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

namespace solvane::gtk {

void prepare_proxy_lookups()
{
    (void)g_vfs_get_default();
    // Made once per process and kept by GIO; a fraction of a millisecond. The proxy resolver
    // itself (tens of milliseconds for libproxy) is left to the thread that first asks it.
    g_object_unref(g_settings_backend_get_default());
}

}  // namespace solvane::gtk
