// Must not compile: the shell interface sees only the generic core, never the product's policy.
#include "core/navigation.h"
#include "core/json.h"
