// Must not compile: the generic core knows nothing of the product's policy.
#include "core/navigation.h"
