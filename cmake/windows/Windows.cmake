# The Windows application folder and installer of a MinGW cross-build.
# LANTU_QT_WINDOWS_DIR is the unpacked Qt for Windows (scripts/windows passes it).
set(LANTU_UNINSTALL_ENTRY "澜途")
set(LANTU_INSTALLER_FILE ${CMAKE_BINARY_DIR}/澜途-Setup-v${PROJECT_VERSION}.exe)
set(LANTU_NSIS_LISTS ${CMAKE_BINARY_DIR}/nsis)

get_filename_component(lantu_mingw_bin ${CMAKE_CXX_COMPILER} DIRECTORY)
find_program(LANTU_OBJDUMP NAMES x86_64-w64-mingw32-objdump HINTS ${lantu_mingw_bin} REQUIRED)
find_program(LANTU_MAKENSIS makensis)
# MinGW's runtime DLLs: libgcc and libstdc++ of the posix compiler, winpthread.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE lantu_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(lantu_gcc_dir ${lantu_libgcc} DIRECTORY)
set(lantu_runtime_dirs ${lantu_gcc_dir} /usr/x86_64-w64-mingw32/lib)

if(NOT LANTU_QT_WINDOWS_DIR)
    get_filename_component(LANTU_QT_WINDOWS_DIR ${Qt6_DIR}/../../.. ABSOLUTE)
endif()

add_custom_target(lantu_deploy ALL
    COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${LANTU_APP_DIR} -DQT_DIR=${LANTU_QT_WINDOWS_DIR}
            -DOBJDUMP=${LANTU_OBJDUMP} "-DRUNTIME_DIRS=${lantu_runtime_dirs}"
            -DASSETS_DIR=${PROJECT_SOURCE_DIR}/assets -DLIST_DIR=${LANTU_NSIS_LISTS}
            -P ${CMAKE_CURRENT_LIST_DIR}/deploy.cmake
    COMMENT "Laying out the application folder"
    VERBATIM)
add_dependencies(lantu_deploy lantu)
if(TARGET lantu_core)
    add_dependencies(lantu_deploy lantu_core)
endif()

file(MAKE_DIRECTORY ${LANTU_NSIS_LISTS})
configure_file(${CMAKE_CURRENT_LIST_DIR}/installer.nsi.in ${LANTU_NSIS_LISTS}/installer.nsi @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/installer-path.txt ${LANTU_INSTALLER_FILE})
if(LANTU_MAKENSIS)
    # Compressing takes a minute or more: only when what it packs has changed.
    # The Qt files change only with a new Qt, which relinks lantu.exe as well.
    add_custom_command(OUTPUT ${LANTU_INSTALLER_FILE}
        COMMAND ${LANTU_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${LANTU_NSIS_LISTS}/installer.nsi
        DEPENDS ${LANTU_NSIS_LISTS}/installer.nsi ${LANTU_NSIS_LISTS}/install-files.nsh
                ${LANTU_NSIS_LISTS}/uninstall-files.nsh ${LANTU_APP_DIR}/lantu.exe ${LANTU_CORE_LIB_FILE}
                lantu_deploy
        COMMENT "Building ${LANTU_INSTALLER_FILE}"
        VERBATIM)
    add_custom_target(lantu_installer DEPENDS ${LANTU_INSTALLER_FILE})
endif()
