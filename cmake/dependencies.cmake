# The libraries we call. scripts/setup provides them; none of their code is in this repository.

if(DEFINED ENV{ORX_DEPS_DIR})
    set(deps $ENV{ORX_DEPS_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(deps $ENV{XDG_CACHE_HOME}/liborx)
else()
    set(deps $ENV{HOME}/.cache/liborx)
endif()
if(NOT EXISTS ${deps}/src/uthash OR (WIN32 AND NOT EXISTS ${deps}/openssl/${ORX_TRIPLET}))
    message(FATAL_ERROR "The dependencies are missing from ${deps}: run scripts/setup")
endif()

find_package(Threads REQUIRED)

if(WIN32)
    set(OPENSSL_ROOT_DIR ${deps}/openssl/${ORX_TRIPLET})
    set(OPENSSL_USE_STATIC_LIBS ON)
    list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
endif()
find_package(OpenSSL 3.0 REQUIRED)
if(WIN32)
    target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32)
endif()

add_library(uthash INTERFACE)
target_include_directories(uthash SYSTEM INTERFACE ${deps}/src/uthash)

add_library(cjson STATIC ${deps}/src/cjson/cJSON.c)
target_include_directories(cjson SYSTEM PUBLIC ${deps}/src/cjson ${deps}/src)
target_compile_definitions(cjson PUBLIC CJSON_HIDE_SYMBOLS)

set(lwip ${deps}/src/lwip/src)
file(GLOB_RECURSE lwip_sources ${lwip}/core/*.c)
add_library(lwip STATIC ${lwip_sources} ${lwip}/api/err.c ${lwip}/netif/ethernet.c)
target_include_directories(lwip SYSTEM PUBLIC ${lwip}/include ${PROJECT_SOURCE_DIR}/service/src/tunnel/lwip/port)
target_compile_options(lwip PRIVATE -fno-strict-aliasing)

set(googletest /usr/src/googletest)
add_library(gtest STATIC EXCLUDE_FROM_ALL
    ${googletest}/googletest/src/gtest-all.cc ${googletest}/googlemock/src/gmock-all.cc)
target_include_directories(gtest
    SYSTEM PUBLIC ${googletest}/googletest/include ${googletest}/googlemock/include
    PRIVATE ${googletest}/googletest ${googletest}/googlemock)
target_compile_options(gtest PRIVATE -O0)
target_link_libraries(gtest PUBLIC Threads::Threads)
add_library(gtest_main STATIC EXCLUDE_FROM_ALL ${googletest}/googletest/src/gtest_main.cc)
target_link_libraries(gtest_main PUBLIC gtest)
