// The row codec's dispatch: the first core whose instructions this processor runs, found once, and
// rle_encode, rle_packed_size and rle_decode passing to it.
#include <atomic>
#include <iterator>

#include "codec.hpp"
#include "codec_paths.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace artfile {

namespace {

#if defined(__x86_64__)
// What the cores need of the processor, and of the system: that it saves their registers.
constexpr unsigned SSSE3_AND_POPCNT = 1u << 0;
constexpr unsigned AVX2_AND_POPCNT = 1u << 1;
constexpr unsigned AVX512_AND_BMI2 = 1u << 2;  // AVX-512 F, BW, VL, VBMI and VBMI2, BMI2, AVX2 and POPCNT

// The state components the system saves (XCR0), by xgetbv; only where cpuid reports OSXSAVE.
// Volatile: else the compiler may run it before that check, and xgetbv faults without OSXSAVE.
unsigned saved_state_components() {
  unsigned low = 0;
  unsigned high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

// XCR0: the SSE and AVX registers (bits 1 and 2), and AVX-512's opmasks and upper halves of ZMM0
// to 15 and ZMM16 to 31 (bits 5 to 7).
constexpr unsigned AVX_STATE = 0x06;
constexpr unsigned AVX512_STATE = 0xE6;

// Leaf 7's bits, named here: not every compiler's cpuid.h has them all.
constexpr unsigned LEAF7_EBX_BMI2 = 1u << 8;
constexpr unsigned LEAF7_EBX_AVX512F = 1u << 16;
constexpr unsigned LEAF7_EBX_AVX512BW = 1u << 30;
constexpr unsigned LEAF7_EBX_AVX512VL = 1u << 31;
constexpr unsigned LEAF7_ECX_AVX512VBMI = 1u << 1;
constexpr unsigned LEAF7_ECX_AVX512VBMI2 = 1u << 6;

bool has_all(unsigned bits, unsigned wanted) { return (bits & wanted) == wanted; }

// Those of the cores' features (RowCodecPath::needs) that this processor and its system give,
// asked of the processor directly with three cpuid instructions, on Linux and Windows alike:
// libgcc's __builtin_cpu_supports runs a constructor at every start that asks it for a dozen
// leaves, and under a hypervisor each cpuid is a trip out of the virtual machine.
unsigned usable_features() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  const unsigned highest_leaf = eax;
  if (highest_leaf < 1) return 0;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool popcnt = (ecx & bit_POPCNT) != 0;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const unsigned saved = (ecx & bit_OSXSAVE) != 0 ? saved_state_components() : 0;
  const bool avx_usable = (ecx & bit_AVX) != 0 && has_all(saved, AVX_STATE);
  bool avx2 = false;
  bool avx512 = false;
  if (avx_usable && highest_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    avx2 = (ebx & bit_AVX2) != 0;
    avx512 = has_all(saved, AVX512_STATE) &&
             has_all(ebx, LEAF7_EBX_AVX512F | LEAF7_EBX_AVX512BW | LEAF7_EBX_AVX512VL | LEAF7_EBX_BMI2) &&
             has_all(ecx, LEAF7_ECX_AVX512VBMI | LEAF7_ECX_AVX512VBMI2);
  }
  return (ssse3 && popcnt ? SSSE3_AND_POPCNT : 0) | (avx2 && popcnt ? AVX2_AND_POPCNT : 0) |
         (avx2 && avx512 && popcnt ? AVX512_AND_BMI2 : 0);
}
#else
unsigned usable_features() { return 0; }
#endif

bool runs_with(unsigned needs, unsigned features) { return (needs & ~features) == 0; }

// To add a core: its file (as codec_ssse3.cpp), its flags in CMakeLists.txt, a row here.
constexpr RowCodecPath PATHS[] = {
#if defined(__x86_64__)
    {"avx512", AVX512_AND_BMI2, &AVX512_ROW_CODEC}, {"avx2", AVX2_AND_POPCNT, &AVX2_ROW_CODEC},
    {"ssse3", SSSE3_AND_POPCNT, &SSSE3_ROW_CODEC},  {"sse2", 0, &SSE2_ROW_CODEC},
#endif
    {"portable", 0, &PORTABLE_ROW_CODEC},
};

const RowCodecPath* first_path_that_runs_here() {
  const unsigned features = usable_features();
  for (const RowCodecPath& path : PATHS) {
    if (runs_with(path.needs, features)) return &path;
  }
  return &PATHS[std::size(PATHS) - 1];
}

// The chosen path, null until the first call. Relaxed: every thread that finds it null chooses
// the same path and stores the same pointer, to a table that is constant from the start. No
// function-local static: its guard would need the C++ runtime.
std::atomic<const RowCodecPath*> chosen{nullptr};

}  // namespace

bool RowCodecPath::runs_here() const { return runs_with(needs, usable_features()); }

std::span<const RowCodecPath> row_codec_paths() { return PATHS; }

const RowCodecPath& row_codec_chosen_path() {
  const RowCodecPath* path = chosen.load(std::memory_order_relaxed);
  if (path == nullptr) {
    path = first_path_that_runs_here();
    chosen.store(path, std::memory_order_relaxed);
  }
  return *path;
}

std::size_t rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  return row_codec_chosen_path().kernels->encode(row, length, packed);
}

std::size_t rle_packed_size(const std::uint8_t* row, std::size_t length) {
  return row_codec_chosen_path().kernels->packed_size(row, length);
}

std::size_t rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length) {
  return row_codec_chosen_path().kernels->decode(packed, packed_size, row, length);
}

}  // namespace artfile
