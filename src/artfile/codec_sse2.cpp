// The row codec's core with SSE2, which every x86-64 processor has.
#if defined(__x86_64__)
#define ROW_CODEC_SSE2 1
#define ROW_CODEC_SSSE3 0
#define ROW_CODEC_AVX2 0
#define ROW_CODEC_AVX512 0
#include "codec_pack.ipp"
#include "codec_unpack.ipp"
#include "codec_unpack_row.ipp"

namespace artfile {
extern const RowCodecKernels SSE2_ROW_CODEC{pack, count_packed, unpack};
}  // namespace artfile
#endif
