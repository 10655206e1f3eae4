// Must compile: the same seams, taken the allowed way (the probes above fail for their include alone).
#include "app/app.h"
#include "core/navigation.h"
#include "core/url.h"
#include "shell/shell.h"
