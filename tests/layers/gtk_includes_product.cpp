// Must not compile: the GTK backend sees only the generic core, never the product's policy.
#include "core/notifications.h"
#include "core/version.h"
