# Compiles every public header on its own, as a host would include it: one translation unit per header
# that includes that header alone, with only include/ on the path, so that a header which leans on
# another it does not include, or on a private header, fails the build. C headers are compiled as C too.
# None may bring in <windows.h>, which would force the system's macros on every host.

file(GLOB_RECURSE vantrel_public_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/include/*.hpp ${PROJECT_SOURCE_DIR}/include/*.h)

set(header_check_dir ${PROJECT_BINARY_DIR}/header_check)
set(header_check_sources)
foreach(header IN LISTS vantrel_public_headers)
  string(MAKE_C_IDENTIFIER ${header} name)
  set(text "#include <${header}>\n\n#if defined(_WINDOWS_) || defined(_INC_WINDOWS)\n#error \"${header} includes <windows.h>\"\n#endif\n")
  set(languages cpp)
  if(header MATCHES "\\.h$")
    list(APPEND languages c)
  endif()
  foreach(language IN LISTS languages)
    set(source ${header_check_dir}/${name}.${language})
    # Written only when it changes, so that a new configure does not rebuild the check.
    file(CONFIGURE OUTPUT ${source} CONTENT "${text}" @ONLY)
    list(APPEND header_check_sources ${source})
  endforeach()
endforeach()

# Units of headers that are gone would otherwise linger in the folder.
file(GLOB stale_sources ${header_check_dir}/*)
list(REMOVE_ITEM stale_sources ${header_check_sources})
if(stale_sources)
  file(REMOVE ${stale_sources})
endif()

add_library(vantrel_header_check OBJECT ${header_check_sources})
target_include_directories(vantrel_header_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
