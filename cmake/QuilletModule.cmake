# One place for the compile and link flags of every extension module, the package's and the
# test-only ones alike, so that all of them find the same pybind11 interpreter state and carry
# the same native error reporting.
include_guard(GLOBAL)

# Without "..": the compiler records the paths it is given, and the native traces show them.
get_filename_component(QUILLET_NATIVE_DIR "${CMAKE_CURRENT_LIST_DIR}/../native" ABSOLUTE)

option(QUILLET_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# quillet_sanitize(<target>): instruments the target when QUILLET_SANITIZE is on. The sanitizer
# runtimes stay shared libraries: the interpreter preloads them for the whole process. Null
# checks may recover, as only a report that may recover can be suppressed; the run still ends
# the process at any report that no suppression names.
function(quillet_sanitize target)
  if(QUILLET_SANITIZE)
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize-recover=null
        -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${flags})
    target_link_options(${target} PRIVATE ${flags})
  endif()
endfunction()

# The debug information of every native target: what the native traces read, line tables, and
# nothing more. The first trace of a process has libdw build the whole line table of each
# compile unit it touches; without the column numbers, statement frontiers and variable location
# views of -g those tables have a quarter of the rows, which halves that first trace's cost
# (and the files shrink four-fold). The code is the same, and so are the lines that traces name:
# only call sites on the cleanup paths of unwinding map to other lines, calls to _Unwind_Resume
# (which never returns) and a few calls of destructors that never throw, none of them a frame
# that is active at a throw.
set(QUILLET_DEBUG_INFO -g1 -gno-column-info CACHE STRING
    "Debug information flags of the native targets, after those of the build type")

function(quillet_debug_info target)
  target_compile_options(${target} PRIVATE ${QUILLET_DEBUG_INFO})
endfunction()

# quillet_add_module(<target> <source>...): a Python extension module named <target> whose only
# exported symbol is PyInit_<target>. It links the target quillet_first_chance: the package's
# own build defines it, test-only builds import the copy installed with the package.
function(quillet_add_module target)
  pybind11_add_module(${target} MODULE NO_EXTRAS ${ARGN})
  target_sources(${target} PRIVATE
    "${QUILLET_NATIVE_DIR}/error_report/native_trace.cpp"
    "${QUILLET_NATIVE_DIR}/error_report/native_trace_translator.cpp"
    "${QUILLET_NATIVE_DIR}/error_report/registration.cpp"
    "${QUILLET_NATIVE_DIR}/error_report/throw_hook.cpp")
  # Strict ISO C++: GNU mode would define the macro `unix`, a field name of TimeStamp.
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Modules live one folder below the package, beside which the first-chance layer lies.
    INSTALL_RPATH "$ORIGIN/..")
  target_include_directories(${target} PRIVATE "${QUILLET_NATIVE_DIR}")
  # pybind11 keys its interpreter-wide state (class registry, exception translators) by compiler
  # and C++ runtime, so that modules on different runtimes never share it. Ours is a private,
  # statically linked copy that pybind11 cannot tell from the system's: naming it in the key
  # keeps our modules' state to themselves, and every other pybind11 module's exceptions away
  # from our translator and our runtime.
  target_compile_definitions(${target} PRIVATE [[PYBIND11_COMPILER_TYPE="_quillet"]])
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  quillet_debug_info(${target})
  target_link_libraries(${target} PRIVATE quillet_first_chance)
  quillet_sanitize(${target})

  # The throw hook. The C++ runtime is linked in and kept local (--exclude-libs): a module bound
  # to a runtime loaded globally by someone else would throw through that one, past the hook.
  # The unwinder is the system's shared libgcc_s, the one every unwind in the process goes
  # through: CPython ends a daemon thread at exit with pthread_exit, whose forced unwind, driven
  # by libgcc_s, calls our frames' personality routine, and a static copy of the unwinder in the
  # module would then answer with register tables it never filled.
  target_link_options(${target} PRIVATE
    -static-libstdc++
    "LINKER:--exclude-libs,ALL"
    "LINKER:--wrap=__cxa_throw"
    "LINKER:--wrap=__cxa_rethrow"
    "LINKER:--wrap=_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE")

  set(exports "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
  file(GENERATE OUTPUT "${exports}" CONTENT "{ global: PyInit_${target}; local: *; };\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${exports}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")
endfunction()
