# Helpers shared by the subsystem folders.

# lantu_add_library(<folder> SOURCES ... [LINUX ...] [WINDOWS ...] [LIBS ...])
# Builds the static library lantu_<folder>. LINUX/WINDOWS list the platform
# implementation files (under platform/linux, platform/windows) this subsystem uses.
function(lantu_add_library folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINUX;WINDOWS;LIBS" ${ARGN})
    set(srcs ${ARG_SOURCES})
    if(WIN32)
        foreach(f ${ARG_WINDOWS})
            list(APPEND srcs ${PROJECT_SOURCE_DIR}/platform/windows/${f})
        endforeach()
    else()
        foreach(f ${ARG_LINUX})
            list(APPEND srcs ${PROJECT_SOURCE_DIR}/platform/linux/${f})
        endforeach()
    endif()
    add_library(lantu_${folder} STATIC ${srcs})
    target_include_directories(lantu_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(lantu_${folder} PUBLIC Qt6::Core ${ARG_LIBS})
endfunction()

# lantu_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# A QtTest suite in a folder of its own (build/tests/<name>/), so the settings
# file and data directory that live beside the executable are the suite's alone.
function(lantu_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${name})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANTU_SOURCE_DIR=${PROJECT_SOURCE_DIR};LANTU_BUILD_DIR=${CMAKE_BINARY_DIR}")
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()
