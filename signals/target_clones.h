#pragma once
// Builds of a function for several kinds of x86-64 processor, the one to
// run chosen when the program starts (GCC's and Clang's target_clones). The
// kinds are named for x86-64 only: elsewhere the function has its one
// build, whose vector types the compiler makes of that processor's own.
// Nor under ThreadSanitizer: the choosing function runs while the dynamic
// linker relocates the program, before the sanitizer's runtime is up, and
// its instrumented entry crashes there.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QELTONE_NO_TARGET_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QELTONE_NO_TARGET_CLONES
#endif
#if defined(__x86_64__) && !defined(QELTONE_NO_TARGET_CLONES)
#define QELTONE_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define QELTONE_TARGET_CLONES(...)
#endif
