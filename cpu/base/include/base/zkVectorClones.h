#pragma once

// Hot loops marked ZK_VECTOR_CLONES are compiled twice, for AVX2 and for the baseline instruction set
// (SSE2), and the loader picks the AVX2 code on processors that have it. Only the vector width changes (no
// fused multiply-add): every value goes through the same arithmetic in the same order, so results do not
// depend on the processor. Other compilers get the baseline loops, and so do sanitized builds: the loader
// runs the clones' resolver while it relocates the library, before a sanitizer's runtime is ready.

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) &&      \
    !defined(__SANITIZE_ADDRESS__)
#define ZK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZK_VECTOR_CLONES
#endif
