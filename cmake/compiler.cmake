# Language levels, warnings, sanitizers and the compiler cache.

set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

if(WIN32)
    set(ORX_SYSTEM windows)
    set(ORX_OTHER_SYSTEM linux)
    set(ORX_SYSTEM_LIBRARIES ws2_32 mswsock iphlpapi fwpuclnt rpcrt4 winmm)
    add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
    add_link_options(-static)
else()
    set(ORX_SYSTEM linux)
    set(ORX_OTHER_SYSTEM windows)
    set(ORX_SYSTEM_LIBRARIES ${CMAKE_DL_LIBS})
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_compile_options(-fno-semantic-interposition)
    # One unique symbol is enough to make dlclose leave the library loaded.
    add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
endif()

if(ORX_SANITIZERS)
    add_compile_options(-fsanitize=${ORX_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${ORX_SANITIZERS})
endif()

# Linked by our own targets only: the dependencies are compiled as they come.
add_library(orx_warnings INTERFACE)
target_compile_options(orx_warnings INTERFACE
    -Wall -Wextra -Werror
    # Designated initializers leave out the fields that keep their defaults.
    -Wno-missing-field-initializers
    # GCC 12 reports these inside the standard library's own string and vector code.
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread>)
if(ORX_SANITIZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Its flow analysis sees paths that only the instrumentation has.
    target_compile_options(orx_warnings INTERFACE -Wno-maybe-uninitialized -Wno-array-bounds)
endif()

find_program(ORX_CCACHE ccache)
if(ORX_CCACHE)
    # Paths are hashed relative to the checkout, so that checkouts share their results.
    set(launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${ORX_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
