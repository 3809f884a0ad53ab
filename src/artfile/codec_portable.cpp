// The row codec's core on 8-byte words, without vector instructions: for any processor.
#define ROW_CODEC_SSE2 0
#define ROW_CODEC_SSSE3 0
#define ROW_CODEC_AVX2 0
#define ROW_CODEC_AVX512 0
#include "codec_pack.ipp"
#include "codec_unpack.ipp"
#include "codec_unpack_row.ipp"

namespace artfile {
extern const RowCodecKernels PORTABLE_ROW_CODEC{pack, count_packed, unpack};
}  // namespace artfile
