// Whether openat2 with RESOLVE_BENEATH can be called, judged by what the
// kernel's headers declare: the call goes through syscall() by its number,
// which C libraries older than glibc 2.32 leave out of their SYS_ names
// although <linux/openat2.h> and __NR_openat2 are there. CMake includes
// this header to say at configure time whether a build has the call.
#pragma once

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <asm/unistd.h>
#include <linux/openat2.h>
#endif
#if defined(__NR_openat2) && defined(RESOLVE_BENEATH)
#define HORAVIK_OPENAT2 1
#else
#define HORAVIK_OPENAT2 0
#endif
