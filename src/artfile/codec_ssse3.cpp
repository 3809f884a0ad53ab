// The row codec's core with SSSE3 and POPCNT (x86-64-v2), compiled with -mssse3 -mpopcnt and
// run only where the processor reports both.
#if defined(__x86_64__)
#if !defined(__SSSE3__) || !defined(__POPCNT__)
#error "codec_ssse3.cpp needs -mssse3 -mpopcnt"
#endif
#define ROW_CODEC_SSE2 1
#define ROW_CODEC_SSSE3 1
#define ROW_CODEC_AVX2 0
#define ROW_CODEC_AVX512 0
#include "codec_pack.ipp"
#include "codec_unpack.ipp"
#include "codec_unpack_row.ipp"

namespace artfile {
extern const RowCodecKernels SSSE3_ROW_CODEC{pack, count_packed, unpack};
}  // namespace artfile
#endif
