// The row codec's core with AVX-512 (F, BW, VL, VBMI, VBMI2), BMI2 and POPCNT, compiled with their
// flags and run only where the processor reports them and the system saves the AVX-512 state.
// Its unpacker is AVX-512's own; packing and counting are the AVX2 core's.
#if defined(__x86_64__)
#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__) || !defined(__AVX512VBMI__) || \
    !defined(__AVX512VBMI2__) || !defined(__BMI2__) || !defined(__POPCNT__)
#error "codec_avx512.cpp needs -mavx512f -mavx512bw -mavx512vl -mavx512vbmi -mavx512vbmi2 -mbmi2 -mpopcnt"
#endif
#define ROW_CODEC_SSE2 1
#define ROW_CODEC_SSSE3 1
#define ROW_CODEC_AVX2 1
#define ROW_CODEC_AVX512 1
#include "codec_pack.ipp"
#include "codec_unpack.ipp"
#include "codec_unpack_avx512.ipp"
#include "codec_unpack_row.ipp"

namespace artfile {
extern const RowCodecKernels AVX512_ROW_CODEC{pack, count_packed, unpack};
}  // namespace artfile
#endif
