// The SDK's WebView2.h includes "EventToken.h" in the Windows SDK's spelling; mingw-w64
// ships the same header in lower case.
#pragma once
#include <eventtoken.h>
