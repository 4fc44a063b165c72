#pragma once
// Builds of a function for several kinds of x86-64 processor, the one to
// run chosen when the program starts (GCC's and Clang's target_clones). The
// kinds are named for x86-64 only: elsewhere the function has its one
// build, whose vector types the compiler makes of that processor's own.
#if defined(__x86_64__)
#define QELTONE_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define QELTONE_TARGET_CLONES(...)
#endif
