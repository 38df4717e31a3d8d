# How everything built here is compiled and linked, beyond the build type, as
# two interface targets. sumbrix_build_flags, which every target links: the
# warnings, the sanitizers where they are chosen, no path of the build machine
# in any output, and the hardening that Debian's dpkg-buildflags gives its
# packages. sumbrix_program_flags, which only the shipped program links: how
# it is linked. Included from the top-level CMakeLists.txt before any target.
# A builder's CXXFLAGS and LDFLAGS (CMake starts CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS from them) still reach every command line, first.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

add_library(sumbrix_build_flags INTERFACE)
add_library(sumbrix_program_flags INTERFACE)

if(SUMBRIX_FUZZ)
    # Coverage feedback for the fuzzer from all of the code under test.
    target_compile_options(sumbrix_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
target_compile_options(sumbrix_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wall> $<$<COMPILE_LANGUAGE:CXX>:-Wextra>)
# A warning fails the build of every target made after this (all of ours; the
# cross builds' GoogleTest turns it off, tests/CMakeLists.txt). A builder whose
# own flags draw warnings can pass --compile-no-warning-as-error to cmake.
set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
if(SUMBRIX_SANITIZE)
    target_compile_options(sumbrix_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                         -fno-sanitize-recover=all)
    target_link_options(sumbrix_build_flags INTERFACE -fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT SUMBRIX_FUZZ)
        # What clang checks beyond GCC's UndefinedBehaviorSanitizer: a double
        # cast to an integer that can't hold it, an implicit conversion that
        # changes a value (truncation, sign change), an index past a local
        # array, a null pointer where none may be. Unsigned overflow is not
        # among them: MD5's arithmetic wraps by design. Not in the fuzz
        # build, whose FuzzedDataProvider.h (clang's) changes signs on purpose.
        set(SUMBRIX_CLANG_CHECKS float-cast-overflow,implicit-conversion,local-bounds,nullability)
        target_compile_options(sumbrix_build_flags INTERFACE -fsanitize=${SUMBRIX_CLANG_CHECKS})
        target_link_options(sumbrix_build_flags INTERFACE -fsanitize=${SUMBRIX_CLANG_CHECKS})
    endif()
endif()

# Objects name their sources relative to the tree (__FILE__, debug info),
# so that a release built elsewhere comes out the same.
target_compile_options(sumbrix_build_flags INTERFACE -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                                                     -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

# The sanitized and fuzz builds bring checks of their own instead.
if(SUMBRIX_SANITIZE)
    return()
endif()

# The stack protector, named at link time too: where the C library has no
# support for it (mingw-w64), the compiler's driver then links its own,
# libssp, statically.
target_compile_options(sumbrix_build_flags INTERFACE -fstack-protector-strong)
target_link_options(sumbrix_build_flags INTERFACE -fstack-protector-strong)
# Checked string and memory calls work only where the compiler optimises (the
# C library warns otherwise). A level the builder chose stands: defining the
# macro twice draws a warning.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    target_compile_definitions(sumbrix_build_flags INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Stack probes, and CET's marks at branch targets, where the target has
    # them (x86-64 and i686 both, ARM and s390x probes only). Not for Windows:
    # every large frame there is probed page by page already (___chkstk_ms),
    # and CET is a property a 64-bit Windows program declares, not a code note.
    foreach(flag -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "SUMBRIX_HAVE${flag}" have_flag)
        check_cxx_compiler_flag(${flag} ${have_flag})
        if(${have_flag})
            target_compile_options(sumbrix_build_flags INTERFACE ${flag})
        endif()
    endforeach()

    # The program: relocations read-only after start (full RELRO), no
    # executable stack.
    target_link_options(sumbrix_program_flags INTERFACE -Wl,-z,relro,-z,now,-z,noexecstack)
    # How the program is linked, for the tests that read it (SUMBRIX_LINK):
    # static; c-library, dynamically to the C library only; or dynamic.
    set(SUMBRIX_LINK dynamic)
    if(SUMBRIX_STATIC AND NOT SUMBRIX_MEMCHECK)
        # Static, as a static program starts without the dynamic loader: most
        # of a run on a small file is start-up. Position independent too, so
        # that it is loaded at a random address. That needs the C library's
        # start file for it, rcrt1.o, which Debian 12's s390x and armhf cross
        # libraries lack (Debian 13's s390x one has it). There the program
        # is a PIE linked dynamically to the C library alone, as a
        # distribution's is, with the C++ runtime and libgcc linked in, so
        # that the C library is all it needs where it runs.
        set(CMAKE_REQUIRED_FLAGS -fPIE)
        set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
        check_cxx_source_compiles("int main() { return 0; }" SUMBRIX_HAVE_STATIC_PIE)
        unset(CMAKE_REQUIRED_FLAGS)
        unset(CMAKE_REQUIRED_LINK_OPTIONS)
        if(SUMBRIX_HAVE_STATIC_PIE)
            # Debian's compilers make position-independent code by default,
            # not every compiler does.
            target_compile_options(sumbrix_build_flags INTERFACE -fPIE)
            target_link_options(sumbrix_program_flags INTERFACE -static-pie)
            set(SUMBRIX_LINK static)
        else()
            target_link_options(sumbrix_program_flags INTERFACE -static-libstdc++ -static-libgcc)
            set(SUMBRIX_LINK c-library)
        endif()
    endif()
    if(NOT SUMBRIX_STATIC OR SUMBRIX_LINK STREQUAL "c-library")
        # Linked dynamically, as a distribution packages it (with SUMBRIX_STATIC
        # off, to the system's C++ runtime too): position independent, asked
        # for by name, as not every compiler makes it by default.
        target_compile_options(sumbrix_build_flags INTERFACE -fPIE)
        target_link_options(sumbrix_program_flags INTERFACE -pie)
    endif()
endif()
