// Must not compile: the core knows nothing above it.
#include "app/app.h"
