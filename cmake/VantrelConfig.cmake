# The installed Vantrel: `find_package(Vantrel)` gives the target Vantrel::vantrel, which carries the headers,
# the import library, vantrel.dll and the C++20 that the headers need. At run time the DLL needs the three
# runtime DLLs of the compiler that sit beside it in bin/.
include(${CMAKE_CURRENT_LIST_DIR}/VantrelTargets.cmake)
