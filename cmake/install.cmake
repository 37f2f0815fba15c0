# What `cmake --install` gives a host: the DLL with the compiler's runtime DLLs that it loads, its import
# library, the public headers and a CMake package with the imported target Vantrel::vantrel. Tests, examples
# and benchmarks stay in the build.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

install(TARGETS vantrel EXPORT VantrelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
list(TRANSFORM VANTREL_RUNTIME_DLLS PREPEND ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ OUTPUT_VARIABLE runtime_dlls)
install(FILES ${runtime_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})
# The public headers include neither OpenSSL's nor anything private.
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
install(EXPORT VantrelTargets NAMESPACE Vantrel:: DESTINATION ${package_dir})
# A DLL serves the hosts built against its own major version and an earlier or equal minor one.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES cmake/VantrelConfig.cmake ${PROJECT_BINARY_DIR}/VantrelConfigVersion.cmake
  DESTINATION ${package_dir})
