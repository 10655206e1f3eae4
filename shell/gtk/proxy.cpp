#include "shell/gtk/proxy.h"

#include <gio/gio.h>

namespace solvane::gtk {

void prepare_proxy_lookups() { (void)g_vfs_get_default(); }

}  // namespace solvane::gtk
