# Compiler settings shared by every build of zcal (host, ARM cross, NDK).
#
# The calibration arithmetic is bit-exact: single-precision floats,
# double-precision constants, every product rounded before it is added. So:
#  - never contract a*b+c into a fused multiply-add (-ffp-contract=off),
#  - never let the compiler reassociate or assume finite values (no -ffast-math),
#  - keep float arithmetic in float (checked in code through FLT_EVAL_METHOD).

set(ZCAL_WARNING_FLAGS -Wall -Wextra -Werror)
set(ZCAL_FP_FLAGS -ffp-contract=off -fno-fast-math)
# Excess precision (x87) is refused at compile time: the code asserts
# FLT_EVAL_METHOD == 0, which holds for SSE on x86-64 and VFP/NEON on ARM.

foreach(flag IN LISTS CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELWITHDEBINFO)
  if(flag MATCHES "fast-math|Ofast")
    message(FATAL_ERROR "zcal must not be built with -ffast-math or -Ofast: results are bit-exact")
  endif()
endforeach()

function(zcal_target_flags target)
  target_compile_options(${target} PRIVATE ${ZCAL_WARNING_FLAGS} ${ZCAL_FP_FLAGS})
  target_compile_features(${target} PUBLIC cxx_std_17)
endfunction()

# Optional sanitizer build: -DZCAL_SANITIZE=ON adds ASan and UBSan to everything.
option(ZCAL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZCAL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
