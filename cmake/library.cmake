# The shared library: the shell layer and all below it, exporting the functions that include/orx.h declares and no more.

set(header ${PROJECT_SOURCE_DIR}/include/orx.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
set(export_name "(appX|APP|DOWN_NTFY|UP_REQ)_[A-Za-z]+")
file(STRINGS ${header} declarations REGEX "^[A-Za-z].* ${export_name}\\(")
string(REGEX MATCHALL ${export_name} exports "${declarations}")

# CMake wants a source file in every library; all the code comes from the layers.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/liborx.c CONTENT "#include \"orx.h\"\n")
add_library(orx SHARED ${PROJECT_BINARY_DIR}/liborx.c)
target_include_directories(orx PUBLIC ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(orx PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,orx_shell>)

if(WIN32)
    list(JOIN exports "\n    " names)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/liborx.def CONTENT "LIBRARY liborx.dll\nEXPORTS\n    ${names}\n")
    target_sources(orx PRIVATE ${PROJECT_BINARY_DIR}/liborx.def ${PROJECT_SOURCE_DIR}/platform/windows/exit_handlers.c)
    target_link_options(orx PRIVATE LINKER:--wrap=_onexit LINKER:--gc-sections)

    enable_language(RC)
    configure_file(cmake/version.rc.in version.rc)
    target_sources(orx PRIVATE ${PROJECT_BINARY_DIR}/version.rc)

    # Symbols and line numbers are more than half of the DLL, so they go into a file that debuggers find beside it.
    add_custom_command(TARGET orx POST_BUILD BYPRODUCTS liborx.dll.debug
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug liborx.dll liborx.dll.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=liborx.dll.debug liborx.dll)
else()
    list(JOIN exports "; " names)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/liborx.map CONTENT "{ global: ${names}; local: *; };\n")
    set_target_properties(orx PROPERTIES LINK_DEPENDS ${PROJECT_BINARY_DIR}/liborx.map)
    target_link_options(orx PRIVATE LINKER:--version-script=${PROJECT_BINARY_DIR}/liborx.map LINKER:--no-undefined)
endif()
