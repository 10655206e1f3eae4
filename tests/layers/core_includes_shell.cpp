// Must not compile: the core knows nothing above it.
#include "shell/shell.h"
