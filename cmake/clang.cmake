# Toolchain file for the native builds with Debian's clang 19: the sanitizers and the fuzzer.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
