// The row codec's core with SSE2, which every x86-64 processor has.
#if defined(__x86_64__)
#define ROW_CODEC_SSE2 1
#define ROW_CODEC_SSSE3 0
#define ROW_CODEC_AVX2 0
#define ROW_CODEC_AVX512 0
#define ROW_CODEC_KERNELS SSE2_ROW_CODEC
#include "codec_kernels.ipp"
#endif
