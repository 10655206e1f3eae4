// Must not compile: the program reaches GTK only through shell/shell.h.
#include "shell/gtk/gtk_shell.h"
