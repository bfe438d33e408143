# The installed library: headers, static and shared libraries, a CMake
# config package (find_package(tovra CONFIG): tovra::tovra, the shared
# library where it is built, and tovra::tovra_static) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(TOVRA_LIBRARY_TARGETS tovra_static)
if(TARGET tovra_shared)
  list(APPEND TOVRA_LIBRARY_TARGETS tovra_shared)
endif()
install(TARGETS ${TOVRA_LIBRARY_TARGETS} EXPORT tovraTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES lib/tovra.h lib/tovra.hpp ${TOVRA_GENERATED_INCLUDE}/tovra_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TOVRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tovra)
install(EXPORT tovraTargets NAMESPACE tovra:: DESTINATION ${TOVRA_CMAKE_DIR})
configure_package_config_file(cmake/tovraConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/tovraConfig.cmake
                              INSTALL_DESTINATION ${TOVRA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tovraConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tovraConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tovraConfigVersion.cmake
        DESTINATION ${TOVRA_CMAKE_DIR})

# The prefix is found from where the file lies, so that an installation can
# be moved. The static library needs the C++ run-time libraries when linked
# by a C program (pkg-config --static).
file(RELATIVE_PATH TOVRA_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
set(TOVRA_PC_PRIVATE_LIBS "")
foreach(runtime IN LISTS TOVRA_CXX_RUNTIME)
  if(IS_ABSOLUTE "${runtime}" OR runtime MATCHES "^-")
    string(APPEND TOVRA_PC_PRIVATE_LIBS "${runtime} ")
  else()
    string(APPEND TOVRA_PC_PRIVATE_LIBS "-l${runtime} ")
  endif()
endforeach()
string(APPEND TOVRA_PC_PRIVATE_LIBS "-pthread")
configure_file(cmake/tovra.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tovra.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tovra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
