// Drives the core from a shell; prints JSON lines.
#include <cstdio>
int main(int, char**) { std::puts("{\"error\":\"no command\"}"); return 2; }
