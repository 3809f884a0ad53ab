// The row codec's core with AVX2 and POPCNT (x86-64-v3's vector half), compiled with -mavx2
// -mpopcnt and run only where the processor and the system report both.
#if defined(__x86_64__)
#if !defined(__AVX2__) || !defined(__POPCNT__)
#error "codec_avx2.cpp needs -mavx2 -mpopcnt"
#endif
#define ROW_CODEC_SSE2 1
#define ROW_CODEC_SSSE3 1
#define ROW_CODEC_AVX2 1
#define ROW_CODEC_AVX512 0
#include "codec_pack.ipp"
#include "codec_unpack.ipp"
#include "codec_unpack_row.ipp"

namespace artfile {
extern const RowCodecKernels AVX2_ROW_CODEC{pack, count_packed, unpack};
}  // namespace artfile
#endif
