// Must not compile: the program reaches the Linux services only through shell/shell.h.
#include "shell/linux/link_scheme.h"
