// Marks a hot loop to be compiled twice, for AVX2 and for any x86-64, the version chosen when
// the program starts by what the processor has. The choice is an ifunc resolver, run before
// anything else of the program; a build without them (PALTEX_NO_VECTOR_CLONES: ThreadSanitizer,
// whose runtime is not yet set up when resolvers run, and systems without ifunc) compiles each
// loop once, for the target's baseline.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PALTEX_NO_VECTOR_CLONES)
#define PALTEX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PALTEX_VECTOR_CLONES
#endif
