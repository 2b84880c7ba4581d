# One place for the compile and link flags of every extension module, the package's and the
# test-only ones alike, so that all of them find the same pybind11 interpreter state.
include_guard(GLOBAL)

set(QUILLET_NATIVE_DIR "${CMAKE_CURRENT_LIST_DIR}/../native")

# quillet_add_module(<target> <source>...): a Python extension module named <target> whose only
# exported symbol is PyInit_<target>.
function(quillet_add_module target)
  pybind11_add_module(${target} MODULE NO_EXTRAS ${ARGN})
  # Strict ISO C++: GNU mode would define the macro `unix`, a field name of TimeStamp.
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE "${QUILLET_NATIVE_DIR}")
  target_compile_options(${target} PRIVATE -Wall -Wextra)

  set(exports "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
  file(GENERATE OUTPUT "${exports}" CONTENT "{ global: PyInit_${target}; local: *; };\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${exports}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")
endfunction()
