# The build rules of tools/windows-syntax-only.cmake: each C++ file is compiled with
# -fsyntax-only and its object is an empty stamp, as are the libraries and executables made of
# them. CMake's own checks of the compiler (try_compile projects) keep the real rules.
if(NOT PROJECT_NAME STREQUAL "CMAKE_TRY_COMPILE")
    set(CMAKE_CXX_COMPILE_OBJECT
        "<CMAKE_CXX_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -fsyntax-only <SOURCE>"
        "${CMAKE_COMMAND} -E touch <OBJECT>")
    set(CMAKE_CXX_CREATE_STATIC_LIBRARY "${CMAKE_COMMAND} -E touch <TARGET>")
    set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_COMMAND} -E touch <TARGET>")
    set(CMAKE_CXX_CREATE_SHARED_MODULE "${CMAKE_COMMAND} -E touch <TARGET>")
    set(CMAKE_CXX_CREATE_SHARED_LIBRARY "${CMAKE_COMMAND} -E touch <TARGET>")
endif()

# Included after project() too: once the top folder is read, every shared library it imported
# (Qt's) gets an import library, which Windows' linking asks for and nothing here reads.
if(NOT PROJECT_NAME STREQUAL "CMAKE_TRY_COMPILE" AND NOT COMMAND quivrel_windows_import_libraries)
    function(quivrel_windows_import_libraries)
        get_directory_property(imported DIRECTORY ${CMAKE_SOURCE_DIR} IMPORTED_TARGETS)
        foreach(target IN LISTS imported)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "SHARED_LIBRARY")
                get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
                foreach(configuration IN LISTS configurations)
                    get_target_property(location ${target} IMPORTED_LOCATION_${configuration})
                    set_target_properties(${target} PROPERTIES IMPORTED_IMPLIB_${configuration} ${location})
                endforeach()
            endif()
        endforeach()
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quivrel_windows_import_libraries)
endif()
