// The row codec's core on 8-byte words, without vector instructions: for any processor.
#define ROW_CODEC_SSE2 0
#define ROW_CODEC_SSSE3 0
#define ROW_CODEC_AVX2 0
#define ROW_CODEC_AVX512 0
#define ROW_CODEC_KERNELS PORTABLE_ROW_CODEC
#include "codec_kernels.ipp"
