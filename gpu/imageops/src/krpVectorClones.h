#pragma once

// The hot row loops of the kernels are compiled twice, for AVX2 and for the baseline instruction set (SSE2),
// and the loader picks the AVX2 code on processors that have it, as OpenCV dispatches its kernels at run
// time. Only the vector width changes (no fused multiply-add): every sample goes through the same arithmetic
// in the same order, so results do not depend on the processor. Other compilers get the baseline loops, and
// so do sanitized builds: the loader runs the clones' resolver while it relocates the library, before the
// sanitizer's instrumentation in that resolver can reach its runtime, and loading the library crashes.

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) &&      \
    !defined(__SANITIZE_ADDRESS__)
#define KRP_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KRP_VECTOR_CLONES
#endif
