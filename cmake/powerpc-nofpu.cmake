# 32-bit big-endian PowerPC programs without a single FPU instruction, so
# that they run alike on cores with an FPU (603, 7400, e300, 440) and on
# those without one (405, 8xx, e200/e500) whose kernel does not emulate it.
#
# Debian's cross compiler, but none of Debian's powerpc libraries: glibc,
# libgcc's float helpers, the unwinder and libstdc++ are all built for the
# FPU. Instead: musl and the soft-float helpers that
# scripts/nofpu-runtime.sh builds into NOFPU_RUNTIME, libstdc++'s headers
# only, and base/cxx_runtime.cpp for the little of the C++ library the
# programs use (operator new, the __throw_* handlers). Hence C++ without
# exceptions and RTTI: nothing here could unwind or name a type at run
# time. See cross-linux.cmake for what the cross toolchains share.
set(CROSS_TRIPLE powerpc-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)

set(NOFPU_RUNTIME "" CACHE PATH "Directory that scripts/nofpu-runtime.sh filled")
# The compiler checks run in projects of their own: they need the runtime too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NOFPU_RUNTIME)
if(NOT NOFPU_RUNTIME OR NOT EXISTS ${NOFPU_RUNTIME}/lib/libsoftfp.a)
  message(FATAL_ERROR "NOFPU_RUNTIME='${NOFPU_RUNTIME}' holds no runtime: "
                      "scripts/nofpu-runtime.sh DIR makes one, then -DNOFPU_RUNTIME=DIR")
endif()

# Told to the top-level CMakeLists.txt: compile our C++ runtime pieces in.
set(NOFPU_CXX_RUNTIME ON)

execute_process(COMMAND ${CROSS_TRIPLE}-gcc -print-file-name=include
                OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CROSS_TRIPLE}-gcc -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CROSS_TRIPLE}-gcc -dumpversion
                OUTPUT_VARIABLE gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE)
set(cxx_include /usr/${CROSS_TRIPLE}/include/c++/${gcc_major})

# -mlong-double-64 as musl was built: long double is double.
set(float_abi "-msoft-float -mlong-double-64")
# Only musl's headers and the compiler's own; for C++ first our correction
# of libstdc++'s glibc configuration (cmake/nofpu/bits/os_defines.h).
set(CMAKE_C_FLAGS_INIT
    "${float_abi} -nostdinc -isystem ${NOFPU_RUNTIME}/include -isystem ${gcc_include}")
set(CMAKE_CXX_FLAGS_INIT
    "${float_abi} -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc \
-isystem ${CMAKE_CURRENT_LIST_DIR}/nofpu -isystem ${cxx_include} \
-isystem ${cxx_include}/${CROSS_TRIPLE} -isystem ${cxx_include}/backward \
-isystem ${NOFPU_RUNTIME}/include -isystem ${gcc_include}")
# musl's start files around the program; then its C library, the
# soft-float helpers and libgcc's integer helpers, in a group since each
# may call the others.
# -L first: -lm (the engine asks for it) is musl's empty libm.a, never glibc's.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -nostdlib -L${NOFPU_RUNTIME}/lib ${NOFPU_RUNTIME}/lib/crt1.o ${NOFPU_RUNTIME}/lib/crti.o")
set(runtime_libraries
    "-Wl,--start-group ${NOFPU_RUNTIME}/lib/libc.a ${NOFPU_RUNTIME}/lib/libsoftfp.a \
${libgcc} -Wl,--end-group ${NOFPU_RUNTIME}/lib/crtn.o")
set(CMAKE_C_STANDARD_LIBRARIES "${runtime_libraries}")
set(CMAKE_CXX_STANDARD_LIBRARIES "${runtime_libraries}")
