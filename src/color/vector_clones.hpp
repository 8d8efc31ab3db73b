// Marks a hot loop to be compiled twice, for AVX2 and for any x86-64, the version chosen when
// the program starts by what the processor has.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PALTEX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PALTEX_VECTOR_CLONES
#endif
