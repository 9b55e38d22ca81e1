# Each layer is a static library that can include only its own headers and those of the layers below it.

# Sets `result` to the sources under `folder`, without those in the other system's subfolders.
function(orx_glob_sources result folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "(^|/)${ORX_OTHER_SYSTEM}/")
    list(TRANSFORM sources PREPEND ${folder}/)
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

# Lets `target` and its users include the headers of `folder` as "<last part of folder>/header.h". The folder's parent
# would show its siblings too, so the include path gets a folder that holds nothing but a link to this one.
function(orx_publish_headers target folder)
    cmake_path(GET folder FILENAME name)
    set(view ${PROJECT_BINARY_DIR}/include/${name})
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK ${folder} ${view}/${name} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${view})
endfunction()

# orx_add_layer(<name> <folder> [ABOVE <layer>...] [USES <library>...]) defines the target orx_<name>, appends the
# name to ORX_LAYERS, and sets ORX_LAYERS_OF_<name> to the layer and all below it.
function(orx_add_layer name folder)
    cmake_parse_arguments(arg "" "" "ABOVE;USES" ${ARGN})
    orx_glob_sources(sources ${PROJECT_SOURCE_DIR}/${folder})
    add_library(orx_${name} STATIC ${sources})
    orx_publish_headers(orx_${name} ${PROJECT_SOURCE_DIR}/${folder})
    target_include_directories(orx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(orx_${name} PUBLIC ${arg_USES} PRIVATE orx_warnings)

    set(visible ${name})
    foreach(lower IN LISTS arg_ABOVE)
        target_link_libraries(orx_${name} PUBLIC orx_${lower})
        list(APPEND visible ${ORX_LAYERS_OF_${lower}})
    endforeach()
    list(REMOVE_DUPLICATES visible)
    set(ORX_LAYERS_OF_${name} ${visible} PARENT_SCOPE)
    set(ORX_LAYERS ${ORX_LAYERS} ${name} PARENT_SCOPE)
endfunction()
