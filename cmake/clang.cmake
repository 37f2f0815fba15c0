# Toolchain file for the native builds that use Debian's Clang 19 and its sanitizers.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
