// Must not compile: the shell interface knows nothing of the program.
#include "app/app.h"
