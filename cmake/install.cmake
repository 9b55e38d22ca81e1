# What `cmake --install` gives to a host's author.

set(share share/liborx)

install(TARGETS orx RUNTIME DESTINATION bin LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)
install(FILES include/orx.h DESTINATION include)
install(FILES docs/embedding.md DESTINATION ${share})
install(FILES examples/orx-settings/settings.json DESTINATION ${share}/orx-settings)

function(orx_install_licence name file)
    install(FILES ${file} DESTINATION ${share}/licences RENAME ${name}.txt)
endfunction()

# Of all that is linked into the library.
orx_install_licence(cjson ${deps}/src/cjson/LICENSE)
orx_install_licence(lwip ${deps}/src/lwip/COPYING)
orx_install_licence(uthash /usr/share/doc/uthash-dev/copyright)
if(WIN32)
    orx_install_licence(openssl /usr/share/common-licenses/Apache-2.0)
    # The C runtime's start-up code, and the threads.
    orx_install_licence(mingw-w64 /usr/share/doc/mingw-w64-common/copyright)
    # libgcc and libstdc++: the runtime library exception, and the licence that it is an exception to.
    orx_install_licence(gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright)
    orx_install_licence(gpl-3 /usr/share/common-licenses/GPL-3)

    # Other toolchains make their own import library from this.
    install(FILES ${PROJECT_BINARY_DIR}/liborx.def DESTINATION lib)
endif()
