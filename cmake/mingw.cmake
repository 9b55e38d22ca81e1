# Toolchain for the Windows builds. The preset names the target in ORX_TRIPLET.

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORX_TRIPLET)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ORX_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORX_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORX_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)

if(ORX_TRIPLET MATCHES "^x86_64")
    cmake_path(SET CMAKE_CROSSCOMPILING_EMULATOR NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine)
else()
    cmake_path(SET CMAKE_CROSSCOMPILING_EMULATOR NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine32)
    # Doubles are computed as on the other targets, and a host's threads may align their stacks to four bytes only.
    set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
    set(CMAKE_CXX_FLAGS_INIT ${CMAKE_C_FLAGS_INIT})
endif()
