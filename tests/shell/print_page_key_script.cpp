// Prints the script a Windows program window adds to its documents for the page-first keys,
// for page_key_script_test.mjs.
#include <iostream>

#include "shell/window_keys.h"

int main() { std::cout << solvane::page_key_script(); }
