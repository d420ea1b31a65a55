// Compiles the kernel header named by VECTOR_KERNEL once for each level of
// vector instructions, in the level's namespace and target region, where
// `bytes` is that level's vector type (simd_avx2.h, simd_avx512.h, which
// the unit includes first). Included, once per kernel header, by the unit
// that owns it; deliberately without an include guard.
#if VECTOR_LEVELS_X86
namespace avx512_vbmi2
{
VECTOR_TARGET_BEGIN(VECTOR_FEATURES_AVX512_VBMI2)
using bytes = avx512_bytes;
#include VECTOR_KERNEL
VECTOR_TARGET_END
} // namespace avx512_vbmi2

namespace avx2
{
VECTOR_TARGET_BEGIN(VECTOR_FEATURES_AVX2)
using bytes = avx2_bytes;
#include VECTOR_KERNEL
VECTOR_TARGET_END
} // namespace avx2
#endif

#undef VECTOR_KERNEL
