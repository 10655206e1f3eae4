// Must not compile: a backend knows nothing of the program.
#include "app/event_log.h"
