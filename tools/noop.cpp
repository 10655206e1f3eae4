// Does nothing: the time to start a C++ program, the floor of the second-start benchmark.
int main() { return 0; }
