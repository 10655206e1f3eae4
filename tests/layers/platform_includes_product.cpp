// Must not compile: the platform services see only the generic core.
#include "core/address.h"
