# Sourced by test.sh and fuzz.sh: the CMake arguments of the fuzz tree, built with clang for
# libFuzzer, with the address and undefined-behaviour sanitizers (fuzz/).
# shellcheck disable=SC2034
fuzz_tree_arguments=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DSDQ_SANITIZE=address,undefined -DSDQ_FUZZ=ON -DSDQ_BUILD_TESTS=OFF -DSDQ_BUILD_TOOLS=OFF)
fuzz_tree_packages=(clang libclang-rt-14-dev)
