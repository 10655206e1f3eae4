// Must not compile: a backend knows nothing of the program.
#include "app/config.h"
