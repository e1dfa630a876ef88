# Lays out the self-contained Windows application folder the way windeployqt
# would: the Qt DLLs the program needs (followed through the import tables),
# the plugins and QML modules the client uses, MinGW's runtime DLLs, the rule-set
# files and singbox.dll beside lantu.exe. Run with cmake -P; file(COPY) skips
# what is already up to date, so a second run copies nothing.
#
# In: APP_DIR (holds lantu.exe and singbox.dll), QT_DIR, OBJDUMP, RUNTIME_DIRS
# (;-list), ASSETS_DIR, LIST_DIR (the NSIS install and uninstall lists written there).

cmake_minimum_required(VERSION 3.25)

set(plugins platforms/qwindows.dll platforms/qoffscreen.dll tls/qschannelbackend.dll
    tls/qcertonlybackend.dll imageformats/qsvg.dll imageformats/qico.dll
    imageformats/qjpeg.dll iconengines/qsvgicon.dll styles/qwindowsvistastyle.dll)
# QML modules the documents import, with what they pull in themselves.
set(qml_dirs QtQml QtQuick/Controls/Basic QtQuick/Controls/impl QtQuick/Templates
    QtQuick/Layouts QtQuick/Shapes QtQuick/Window)
set(qml_files QtQuick/qmldir QtQuick/plugins.qmltypes QtQuick/qtquick2plugin.dll
    QtQuick/Controls/qmldir QtQuick/Controls/plugins.qmltypes QtQuick/Controls/qtquickcontrols2plugin.dll)

set(roots ${APP_DIR}/lantu.exe ${APP_DIR}/singbox.dll)
foreach(p ${plugins})
    get_filename_component(sub ${p} DIRECTORY)
    file(COPY ${QT_DIR}/plugins/${p} DESTINATION ${APP_DIR}/${sub})
    list(APPEND roots ${APP_DIR}/${p})
endforeach()
foreach(d ${qml_dirs})
    get_filename_component(parent ${d} DIRECTORY)
    file(COPY ${QT_DIR}/qml/${d} DESTINATION ${APP_DIR}/qml/${parent})
    file(GLOB_RECURSE dlls ${APP_DIR}/qml/${d}/*.dll)
    list(APPEND roots ${dlls})
endforeach()
foreach(f ${qml_files})
    get_filename_component(parent ${f} DIRECTORY)
    file(COPY ${QT_DIR}/qml/${f} DESTINATION ${APP_DIR}/qml/${parent})
    if(f MATCHES "\\.dll$")
        list(APPEND roots ${APP_DIR}/qml/${f})
    endif()
endforeach()

# DLLs named in import tables, followed until nothing new turns up; system DLLs
# are not found in these folders and stay out.
set(search ${QT_DIR}/bin ${RUNTIME_DIRS})
set(done "")
set(queue ${roots})
while(queue)
    list(POP_FRONT queue file)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "objdump failed on ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
    foreach(line ${names})
        string(REPLACE "DLL Name: " "" dll "${line}")
        string(STRIP "${dll}" dll)
        if(dll IN_LIST done)
            continue()
        endif()
        list(APPEND done ${dll})
        foreach(dir ${search})
            if(EXISTS ${dir}/${dll})
                file(COPY ${dir}/${dll} DESTINATION ${APP_DIR})
                list(APPEND queue ${dir}/${dll})
                break()
            endif()
        endforeach()
    endforeach()
endwhile()

file(COPY ${ASSETS_DIR}/geoip-cn.srs ${ASSETS_DIR}/geosite-cn.srs DESTINATION ${APP_DIR})

# The uninstaller removes exactly what was installed: the top-level files and
# folders of this layout, nothing else (data/ and settings.ini stay).
file(GLOB entries RELATIVE ${APP_DIR} ${APP_DIR}/*)
set(lines "")
set(install "")
foreach(e ${entries})
    if(e STREQUAL "data" OR e STREQUAL "settings.ini" OR e MATCHES "^tst_|^lantu-wintest|\\.log$")
        continue()
    endif()
    string(REPLACE "/" "\\" native "${e}")
    if(IS_DIRECTORY ${APP_DIR}/${e})
        string(APPEND lines "  RMDir /r \"$INSTDIR\\${native}\"\n")
        string(APPEND install "  File /r \"${APP_DIR}/${e}\"\n")
    else()
        string(APPEND lines "  Delete \"$INSTDIR\\${native}\"\n")
        string(APPEND install "  File \"${APP_DIR}/${e}\"\n")
    endif()
endforeach()
foreach(pair "uninstall-files.nsh;${lines}" "install-files.nsh;${install}")
    list(POP_FRONT pair name)
    file(WRITE ${LIST_DIR}/${name}.new "${pair}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LIST_DIR}/${name}.new ${LIST_DIR}/${name})
endforeach()
